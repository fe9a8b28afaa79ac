/*
 * Writes arriving through the fake's responder are unpacked into one request as the device's
 * options say, recorded, and handed to that device's model. The answer is packed back the same way
 * into the device's reply queue. Reads wait on m_cv until a reply, a lost result or an idle model
 * lets them finish, for at most kAnswerWaitMs. All per-device state lives in m_devices under
 * m_mutex. The model is called with the lock released, so a request in flight is tracked by the
 * answering counter. ModuleModel decodes one module frame per request and answers it from its
 * SimModule command table.
 */
#include "module_peer.h"

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace qvtest {

namespace {
// Longest a read waits for a reply that its model is still working out.
constexpr int kAnswerWaitMs = 5000;
}  // namespace

PeerModel::~PeerModel() = default;

// Only the first complete frame in the request is used; bytes before its sync are skipped by the
// decoder, and a frame with a bad CRC still reaches the table.
PeerAnswer ModuleModel::Answer(const Bytes& request) {
    FrameDecoder decoder;
    decoder.Feed(request);
    Frame frame;
    if (!decoder.Next(&frame)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The mutex is needed because BadRequests may be read from the test thread while the
        // transport thread answers.
        m_bad++;
        return PeerAnswer::Silent();
    }
    sim::SimModule::Outgoing out;
    // A frame the table declines to answer gets silence, but unlike a missing frame it is not
    // counted as bad.
    if (!m_table.Answer(frame, &out)) return PeerAnswer::Silent();
    return PeerAnswer::Of(std::move(out.bytes));
}

size_t ModuleModel::BadRequests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bad;
}

// The responder captures this, so the peer must outlive every transfer routed through the fake;
// the destructor clears the responder.
ModulePeer::ModulePeer(FakeTransport& fake) : m_fake(fake) {
    m_fake.SetResponder(
        [this](const FakeTransport::Transfer& t, std::vector<uint8_t>& reply) { return Respond(t, reply); });
}

ModulePeer::~ModulePeer() {
    m_fake.SetResponder(nullptr);
}

// operator[] creates the entry, and assigning Device() discards earlier requests, queued replies,
// counters and half-joined packets, so replacing a model starts the connection afresh.
void ModulePeer::SetModel(const std::string& device, std::shared_ptr<PeerModel> model, Options options) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Device& d = m_devices[device];
    d = Device();
    d.model = std::move(model);
    d.options = options;
    // The joiner exists only with hidReports, and Write dereferences it only in that branch.
    if (options.hidReports) d.joiner = std::make_shared<hid::HostReportJoiner>(options.hidFormat);
}

std::shared_ptr<ModuleModel> ModulePeer::AddModule(const std::string& device, Options options) {
    auto model = std::make_shared<ModuleModel>();
    SetModel(device, model, options);
    return model;
}

std::vector<Bytes> ModulePeer::Requests(const std::string& device) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_devices.find(device);
    // An unknown device yields an empty list without creating an entry.
    return it != m_devices.end() ? it->second.requests : std::vector<Bytes>();
}

size_t ModulePeer::BadPackets(const std::string& device) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_devices.find(device);
    return it != m_devices.end() ? it->second.bad : 0;
}

size_t ModulePeer::InterruptWaits(const std::string& device) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_devices.find(device);
    return it != m_devices.end() ? it->second.waits : 0;
}

size_t ModulePeer::PendingReads(const std::string& device) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_devices.find(device);
    return it != m_devices.end() ? it->second.replies.size() : 0;
}

// Transfers of other kinds return OK and have no effect; an interrupt transfer is only counted,
// and only for a known device.
uint32_t ModulePeer::Respond(const FakeTransport::Transfer& t, std::vector<uint8_t>& reply) {
    if (t.kind != FakeTransport::Kind::Send) return DevIoRet::OK;
    switch (t.direction) {
    case DEVIO_DIRECTION_WRITE: return Write(t.device, t.sent);
    case DEVIO_DIRECTION_READ: return Read(t.device, reply);
    case DEVIO_DIRECTION_INTERRUPT: {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_devices.find(t.device);
        if (it != m_devices.end()) it->second.waits++;
        return DevIoRet::OK;
    }
    default: return DevIoRet::OK;
    }
}

// The first matching option decides the unpacking: HID, then untagged, then cascade, then a single
// tagged frame. Untagged example: writePrefix 31 on a 40-byte write leaves 9 request bytes, and a
// prefix longer than the write leaves an empty request.
uint32_t ModulePeer::Write(const std::string& device, const Bytes& sent) {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto it = m_devices.find(device);
    if (it == m_devices.end() || !it->second.model) return DevIoRet::OK;
    Device& d = it->second;
    Bytes request;
    if (d.options.hidReports) {
        hid::HostReportJoiner::Result r = d.joiner->Feed(sent, &request);
        if (r == hid::HostReportJoiner::Bad) d.bad++;
        // A partial report sequence returns OK and records nothing until it is complete.
        if (r != hid::HostReportJoiner::Complete) return DevIoRet::OK;
    } else if (!d.options.tagged) {
        request.assign(sent.begin() + static_cast<std::ptrdiff_t>(std::min(d.options.writePrefix, sent.size())),
                       sent.end());
    } else if (d.options.cascade) {
        wbf::Reassembler::Result r = d.reassembler.Feed(sent, &request);
        if (r == wbf::Reassembler::Bad) d.bad++;
        if (r != wbf::Reassembler::Complete) return DevIoRet::OK;
    } else {
        uint8_t type = 0;
        // Without cascade, only a tagged frame of type kTypeLast is accepted as a whole request;
        // any other type counts as bad.
        if (!wbf::ParseTagged(sent, &type, &request) || type != wbf::kTypeLast) {
            d.bad++;
            return DevIoRet::OK;
        }
    }
    d.requests.push_back(request);
    // The counter goes up before the unlock, so a read arriving while the model works keeps
    // waiting instead of timing out at once.
    d.answering++;
    std::shared_ptr<PeerModel> model = d.model;
    const Options options = d.options;

    // The model and options were copied first, because SetModel may replace the entry while the
    // model runs unlocked.
    lock.unlock();
    PeerAnswer answer = model->Answer(request);
    lock.lock();

    Device& now = m_devices[device];
    // The guard matters when SetModel reset the entry during the call, which leaves answering at
    // zero.
    if (now.answering > 0) now.answering--;
    if (answer.answered) {
        // A lost result drops the payload; the next read fails with this code once.
        if (answer.readResult != DevIoRet::OK) {
            now.lostResult = answer.readResult;
        } else if (options.hidReports) {
            for (Bytes& r : hid::DeviceReports(options.hidFormat, answer.payload)) now.replies.push_back(std::move(r));
            // One filler report is queued after the reply's reports for the sender's trailing
            // read.
            if (options.trailingReport) now.replies.push_back(hid::ForeignReport(options.hidFormat, 0x00));
        } else if (!options.tagged) {
            now.replies.push_back(std::move(answer.payload));
        } else if (options.cascade) {
            for (Bytes& p : wbf::Cascade(answer.payload)) now.replies.push_back(std::move(p));
        } else {
            now.replies.push_back(wbf::Tagged(answer.payload));
        }
    }
    // Readers are woken even for a silent answer, since answering dropped to zero and a waiting
    // read can now return TIMEOUT.
    m_cv.notify_all();
    return DevIoRet::OK;
}

// The wait ends early when the device is unknown, a reply or lost result is present, or nothing is
// in flight, so a read with no pending request fails at once. A lost result is reported before any
// queued reply.
uint32_t ModulePeer::Read(const std::string& device, std::vector<uint8_t>& reply) {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto ready = [&] {
        auto it = m_devices.find(device);
        if (it == m_devices.end()) return true;
        const Device& d = it->second;
        return !d.replies.empty() || d.lostResult != DevIoRet::OK || d.answering == 0;
    };
    m_cv.wait_for(lock, std::chrono::milliseconds(kAnswerWaitMs), ready);
    auto it = m_devices.find(device);
    if (it == m_devices.end()) return DevIoRet::TIMEOUT;
    Device& d = it->second;
    if (d.lostResult != DevIoRet::OK) {
        uint32_t result = d.lostResult;
        d.lostResult = DevIoRet::OK;
        return result;
    }
    if (d.replies.empty()) return DevIoRet::TIMEOUT;
    // Replies go out one per read, oldest first, whole, whatever the read's capacity.
    reply = std::move(d.replies.front());
    d.replies.erase(d.replies.begin());
    return DevIoRet::OK;
}

}  // namespace qvtest
