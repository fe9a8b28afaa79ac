/*
 * Plays a script of Steps against the transfers a FakeTransport makes for the one device kDevice.
 * Each write must match the next step, reads are answered from read steps, and waits take Wait
 * steps. In Packets mode a read gets one whole reply; in Stream mode replies join a byte stream
 * cut to each read's size, while late bytes are held back until a read comes up short. The first
 * transfer that leaves the script breaks it, and later transfers are only counted. Once the script
 * runs out, queued replies answer reads and the optional Peer sees each write and may push
 * replies. Done, also run by the destructor, reports problems and unplayed steps, then resets the
 * script.
 */
#include "scripted_exchange.h"

#include <algorithm>
#include <cstdio>

namespace qvtest {

namespace {

const char kDevice[] = "scripted0";
constexpr size_t kHexMax = 40;    // bytes shown of a frame
constexpr size_t kListedMax = 8;  // problems listed before they are only counted

// At most kHexMax bytes are shown from from on, with "... " in front when from is past 0. Example:
// a 100-byte frame from 0 shows 40 bytes and then "... (100 bytes)". An empty frame always reads
// "(none)".
std::string FrameHex(const Bytes& b, size_t from = 0) {
    std::string out = from > 0 ? "... " : "";
    const size_t end = std::min(b.size(), from + kHexMax);
    // Four chars hold two hex digits, a space and the terminator; a uint8_t never needs more
    // digits.
    char byte[4];
    for (size_t i = from; i < end; i++) {
        std::snprintf(byte, sizeof(byte), "%02X ", b[i]);
        out += byte;
    }
    if (end < b.size()) out += "... (" + std::to_string(b.size()) + " bytes)";
    if (b.empty()) out = "(none)";
    return out;
}

std::string Code(uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", code);
    return text;
}

std::string Describe(const Step& s) {
    switch (s.kind) {
    case Step::Kind::Write: return s.matches ? "write matching " + s.what : "write " + FrameHex(s.bytes);
    case Step::Kind::Read:
        return s.result != DevIoRet::OK ? "read failing with " + Code(s.result)
                                        : std::string(s.late ? "late " : "") + "read of " + FrameHex(s.bytes);
    case Step::Kind::Wait: return "wait";
    }
    return "?";
}

std::string Describe(const FakeTransport::Transfer& t) {
    switch (t.direction) {
    case DEVIO_DIRECTION_WRITE: return "write " + FrameHex(t.sent);
    case DEVIO_DIRECTION_READ: return "read into " + std::to_string(t.recvCapacity) + " bytes";
    case DEVIO_DIRECTION_INTERRUPT: return "wait";
    }
    return "transfer in direction " + std::to_string(t.direction);
}

// Both frames from a little before their first difference.
std::string Diff(const Bytes& want, const Bytes& got) {
    size_t at = 0;
    while (at < want.size() && at < got.size() && want[at] == got[at]) at++;
    // Both frames are shown from 8 bytes before the first difference. Example: a difference at
    // byte 20 shows both from byte 12. When one frame is a prefix of the other, the difference
    // lies at the shorter length.
    const size_t from = at > 8 ? at - 8 : 0;
    return "\n    want " + FrameHex(want, from) + "\n    got  " + FrameHex(got, from) + "\n    first difference at byte " +
           std::to_string(at);
}

}  // namespace

Step Write(Bytes expected) {
    Step s;
    s.kind = Step::Kind::Write;
    s.bytes = std::move(expected);
    return s;
}

Step WriteMatching(std::string what, std::function<bool(const Bytes&)> matches) {
    Step s;
    s.kind = Step::Kind::Write;
    s.what = std::move(what);
    s.matches = std::move(matches);
    return s;
}

Step Read(Bytes reply) {
    Step s;
    s.kind = Step::Kind::Read;
    s.bytes = std::move(reply);
    return s;
}

Step ReadFails(uint32_t code) {
    return Read({}).Answer(code);
}

Step Wait(uint32_t code) {
    Step s;
    s.kind = Step::Kind::Wait;
    s.result = code;
    return s;
}

// A failed registration is a non-fatal expectation, so the test goes on and reports it.
ScriptedExchange::ScriptedExchange(_DEV_DEVTYPE devType, Mode mode) : m_fake(devType, {kDevice}), m_mode(mode) {
    EXPECT_EQ(m_fake.registerResult(), DevIoRet::OK) << "device type " << devType;
    m_fake.SetResponder([this](const FakeTransport::Transfer& t, Bytes& reply) { return Respond(t, reply); });
}

ScriptedExchange::~ScriptedExchange() {
    // Disconnecting first means any transfers the disconnect makes are played before the final
    // report.
    if (m_handle != nullptr) (void)DeviceIo_DisConnect_Ex(m_handle, nullptr);
    const ::testing::AssertionResult done = Done();
    // A test that already called Done leaves nothing to report here, because Done clears the
    // problems and the script.
    if (!done) ADD_FAILURE() << done.message();
}

void* ScriptedExchange::handle() {
    // The connection is made once, on first use; a failed connect is recorded as an expectation
    // and the null handle is returned.
    if (m_handle == nullptr) {
        const _DEVIO_ENUM_ELEMENT e = Element();
        EXPECT_EQ(DeviceIo_Connect_Ex(&e, nullptr, &m_handle), DevIoRet::OK);
    }
    return m_handle;
}

_DEVIO_ENUM_ELEMENT ScriptedExchange::Element() const {
    return m_fake.Element(kDevice);
}

void ScriptedExchange::Play(std::vector<Step> steps) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Steps are appended, so later Play calls continue the same script, with numbering carried on
    // through m_next.
    for (Step& s : steps) m_steps.push_back(std::move(s));
}

void ScriptedExchange::SetPeer(Peer peer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_peer = std::move(peer);
}

void ScriptedExchange::Push(const Bytes& reply) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // In Stream mode the bytes join the line at once; in Packets mode each push is one reply
    // packet.
    if (m_mode == Mode::Stream) m_stream.insert(m_stream.end(), reply.begin(), reply.end());
    else m_packets.push_back(reply);
}

void ScriptedExchange::PushLate(const Bytes& reply) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Late bytes are delivered only by a stream read that finds too few bytes on the line.
    m_late.insert(m_late.end(), reply.begin(), reply.end());
}

std::vector<Bytes> ScriptedExchange::Writes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writes;
}

std::vector<size_t> ScriptedExchange::ReadSizes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_readSizes;
}

size_t ScriptedExchange::Pending() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mode == Mode::Stream ? m_stream.size() + m_late.size() : m_packets.size();
}

::testing::AssertionResult ScriptedExchange::Done() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The report is taken before the reset; writes, read sizes, queued replies and the peer are
    // kept.
    const std::string report = Report();
    m_steps.clear();
    m_next = 0;
    m_broken = false;
    m_number = 0;
    m_afterBreak = 0;
    m_problems.clear();
    if (report.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "scripted exchange on device type " << m_fake.devType() << ":" << report;
}

std::string ScriptedExchange::Report() const {
    std::string out;
    // Example: 11 problems list 8 and end with "and 3 more".
    for (size_t i = 0; i < m_problems.size() && i < kListedMax; i++) out += "\n  " + m_problems[i];
    if (m_problems.size() > kListedMax) out += "\n  and " + std::to_string(m_problems.size() - kListedMax) + " more";
    if (m_afterBreak > 0) out += "\n  " + std::to_string(m_afterBreak) + " more transfers after the script broke off";
    // Every step from m_next on is unplayed, including all steps after a break.
    for (size_t i = m_next; i < m_steps.size(); i++)
        out += "\n  step " + std::to_string(i + 1) + " never played: " + Describe(m_steps[i]);
    return out;
}

uint32_t ScriptedExchange::Respond(const FakeTransport::Transfer& t, Bytes& reply) {
    // Other kinds do not advance the transfer count.
    if (t.kind != FakeTransport::Kind::Send) return DevIoRet::OK;  // resets are not scripted
    Peer peer;
    // A transfer in an unknown direction returns this value after being reported as unexpected.
    uint32_t ret = DevIoRet::ARGUMENTBAD;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_number++;
        switch (t.direction) {
        case DEVIO_DIRECTION_WRITE: ret = OnWrite(t, &peer); break;
        case DEVIO_DIRECTION_READ:
            m_readSizes.push_back(t.recvCapacity);
            ret = m_mode == Mode::Stream ? OnStreamRead(t, reply) : OnPacketRead(t, reply);
            break;
        case DEVIO_DIRECTION_INTERRUPT: ret = OnWait(t); break;
        default: Unexpected(t); break;
        }
    }
    // The peer runs after the lock is released so it can call Push and the accessors on this
    // exchange.
    if (peer) peer(t.sent, *this);
    return ret;
}

const Step* ScriptedExchange::Next() const {
    // A broken script looks exhausted, so later transfers take the unexpected path.
    return !m_broken && m_next < m_steps.size() ? &m_steps[m_next] : nullptr;
}

// Plays the next step on t: checks the context fields it names.
const Step& ScriptedExchange::Take(const FakeTransport::Transfer& t) {
    // m_next advances first, so the label carries the 1-based number of this step.
    const Step& s = m_steps[m_next++];
    const std::string at = "transfer " + std::to_string(m_number) + " (step " + std::to_string(m_next) + "): ";
    if (s.requestCode && t.requestCode != *s.requestCode)
        m_problems.push_back(at + "request code " + Code(t.requestCode) + ", expected " + Code(*s.requestCode));
    // A step naming a time-out fails when the transfer has its time-out flag off or a different
    // value.
    if (s.timeoutMs && (t.timeoutFlag == 0 || t.timeoutMs != *s.timeoutMs))
        m_problems.push_back(at + "time-out " + (t.timeoutFlag ? std::to_string(t.timeoutMs) + " ms" : "off") +
                             ", expected " + std::to_string(*s.timeoutMs) + " ms");
    if (s.capacity && t.recvCapacity != *s.capacity)
        m_problems.push_back(at + "read into " + std::to_string(t.recvCapacity) + " bytes, expected " +
                             std::to_string(*s.capacity));
    return s;
}

void ScriptedExchange::Diverge(const FakeTransport::Transfer& t, const std::string& why) {
    m_problems.push_back("transfer " + std::to_string(m_number) + " (" + Describe(t) + "): " + why);
    // From now on Next yields null, so every later transfer is only counted.
    m_broken = true;
}

void ScriptedExchange::Unexpected(const FakeTransport::Transfer& t) {
    if (m_broken) m_afterBreak++;
    else m_problems.push_back("transfer " + std::to_string(m_number) + " unexpected: " + Describe(t));
}

uint32_t ScriptedExchange::OnWrite(const FakeTransport::Transfer& t, Peer* peer) {
    m_writes.push_back(t.sent);
    // Read steps ahead of this write are moved onto the line (late ones into m_late) in script
    // order; a failing read there means the sender skipped it, which breaks the script.
    if (m_mode == Mode::Stream) {
        // Replies scripted before this write are on the line by now; a failing
        // read scripted there never happened.
        for (const Step* s = Next(); s != nullptr && s->kind == Step::Kind::Read; s = Next()) {
            if (s->result != DevIoRet::OK) {
                Diverge(t, "step " + std::to_string(m_next + 1) + " (" + Describe(*s) + ") expected before it");
                return DevIoRet::OK;
            }
            std::deque<uint8_t>& to = s->late ? m_late : m_stream;
            to.insert(to.end(), s->bytes.begin(), s->bytes.end());
            m_next++;
        }
    }
    const Step* s = Next();
    if (s == nullptr) {
        // With the script used up, a write goes to the peer only while the script is intact.
        if (m_peer && !m_broken) *peer = m_peer;
        else Unexpected(t);
        return DevIoRet::OK;
    }
    const std::string step = "step " + std::to_string(m_next + 1);
    if (s->kind != Step::Kind::Write) {
        Diverge(t, step + " expects a " + Describe(*s));
        return DevIoRet::OK;
    }
    // A matcher, when given, decides alone; otherwise the bytes must be equal.
    if (s->matches ? !s->matches(t.sent) : s->bytes != t.sent) {
        Diverge(t, step + (s->matches ? " expects a write matching " + s->what : " differs:" + Diff(s->bytes, t.sent)));
        return DevIoRet::OK;
    }
    // The write returns the step's scripted result.
    return Take(t).result;
}

uint32_t ScriptedExchange::OnPacketRead(const FakeTransport::Transfer& t, Bytes& reply) {
    const Step* s = Next();
    // With the script used up, queued packets are returned in push order; with none a read times
    // out, and it is flagged only without a peer or after a break.
    if (s == nullptr) {
        if (!m_packets.empty()) {
            reply = std::move(m_packets.front());
            m_packets.pop_front();
            return DevIoRet::OK;
        }
        if (!m_peer || m_broken) Unexpected(t);
        return DevIoRet::TIMEOUT;
    }
    if (s->kind != Step::Kind::Read) {
        Diverge(t, "step " + std::to_string(m_next + 1) + " expects a " + Describe(*s));
        return DevIoRet::TIMEOUT;
    }
    // The step's bytes are returned whole; a size is checked only when the step names one.
    const Step& played = Take(t);
    reply = played.bytes;
    return played.result;
}

uint32_t ScriptedExchange::OnStreamRead(const FakeTransport::Transfer& t, Bytes& reply) {
    const size_t want = t.recvCapacity;
    // Plain read steps are appended until the line holds want bytes, stopping at a non-read, late
    // or failing step. Example: a 10-byte read over steps of 4 and 8 bytes takes both, returns 10
    // bytes and leaves 2 on the line.
    for (const Step* s = Next(); m_stream.size() < want && s != nullptr; s = Next()) {
        if (s->kind != Step::Kind::Read || s->late || s->result != DevIoRet::OK) break;
        const Step& played = Take(t);
        m_stream.insert(m_stream.end(), played.bytes.begin(), played.bytes.end());
    }
    // A read of zero bytes never succeeds; it falls through to the short path.
    if (want > 0 && m_stream.size() >= want) {
        reply.assign(m_stream.begin(), m_stream.begin() + static_cast<long>(want));
        m_stream.erase(m_stream.begin(), m_stream.begin() + static_cast<long>(want));
        return DevIoRet::OK;
    }
    // Too little on the line: the read fails and takes what was there; late
    // replies arrive now.
    uint32_t ret = DevIoRet::TIMEOUT;
    const Step* s = Next();
    // A short read fails with the code of a failing read step next in line, else TIMEOUT; the
    // bytes on the line are discarded and late bytes, plus the late steps that follow, become the
    // new line.
    if (s != nullptr && s->kind == Step::Kind::Read && s->result != DevIoRet::OK) ret = Take(t).result;
    m_stream.clear();
    m_stream.swap(m_late);
    for (s = Next(); s != nullptr && s->kind == Step::Kind::Read && s->late && s->result == DevIoRet::OK; s = Next()) {
        const Step& played = Take(t);
        m_stream.insert(m_stream.end(), played.bytes.begin(), played.bytes.end());
    }
    return ret;
}

uint32_t ScriptedExchange::OnWait(const FakeTransport::Transfer& t) {
    const Step* s = Next();
    if (s != nullptr && s->kind == Step::Kind::Wait) return Take(t).result;
    if (s != nullptr) {
        Diverge(t, "step " + std::to_string(m_next + 1) + " expects a " + Describe(*s));
        return DevIoRet::TIMEOUT;
    }
    // m_late does not count as pending; an idle wait is flagged only in Packets mode without a
    // peer or after a break.
    const bool pending = !m_stream.empty() || !m_packets.empty();
    if (!pending && m_mode == Mode::Packets && (!m_peer || m_broken)) Unexpected(t);
    return pending ? DevIoRet::OK : DevIoRet::TIMEOUT;
}

}  // namespace qvtest
