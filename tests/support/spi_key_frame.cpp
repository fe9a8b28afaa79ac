/*
 * Codec and fake device for SPI keys. A frame is kHeader, a big-endian 16-bit length and the
 * payload, where the payload is an extended-length APDU or a reply of data plus status word.
 * Device takes over the FakeTransport responder: each write runs the handler, whose output joins a
 * queue that reads drain up to their capacity, and a read that meets a kGap entry uses it up and
 * returns OK with no bytes. AnswerApdus wraps a per-APDU handler in the frame and APDU codecs and
 * records each parsed APDU.
 */
#include "spi_key_frame.h"

#include <algorithm>
#include <cstring>

namespace qvtest {
namespace spikey {

namespace {
// The fixed header followed by the two length bytes.
constexpr size_t kLead = sizeof(kHeader) + 2;

uint16_t ReadBe16(const Bytes& in, size_t at) {
    return static_cast<uint16_t>((in[at] << 8) | in[at + 1]);
}

// Only the low 16 bits of v are written, so values above 65535 wrap.
void PutFrameBe16(Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}
}  // namespace

Bytes Frame(const Bytes& payload) {
    Bytes out(kHeader, kHeader + sizeof(kHeader));
    PutFrameBe16(out, static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

bool ParseFrame(const Bytes& in, Bytes* payload) {
    if (in.size() < kLead || memcmp(in.data(), kHeader, sizeof(kHeader)) != 0) return false;
    // The length must match the frame exactly, so trailing bytes are rejected.
    if (in.size() != kLead + ReadBe16(in, sizeof(kHeader))) return false;
    payload->assign(in.begin() + kLead, in.end());
    return true;
}

Bytes ApduBytes(const Apdu& apdu) {
    Bytes out = {apdu.cla, apdu.ins, apdu.p1, apdu.p2};
    // Extended form is a 00 byte, then a 2-byte Lc with its data, and/or a 2-byte Le; for example,
    // 8 data bytes with Le 0 give header, 00 00 08, the data, then 00 00.
    if (apdu.hasLc || apdu.hasLe) out.push_back(0x00);
    if (apdu.hasLc) {
        PutFrameBe16(out, static_cast<uint32_t>(apdu.data.size()));
        out.insert(out.end(), apdu.data.begin(), apdu.data.end());
    }
    if (apdu.hasLe) PutFrameBe16(out, apdu.le);
    return out;
}

bool ParseApdu(const Bytes& in, Apdu* apdu) {
    if (in.size() < 4) return false;
    *apdu = Apdu();
    apdu->cla = in[0];
    apdu->ins = in[1];
    apdu->p1 = in[2];
    apdu->p2 = in[3];
    if (in.size() == 4) return true;
    // Any body after the header must start with 00 and make the APDU at least 7 bytes long.
    if (in.size() < 7 || in[4] != 0x00) return false;
    const size_t n = ReadBe16(in, 5);
    // Exactly 7 bytes means Le only, with no data.
    if (in.size() == 7) {
        apdu->hasLe = true;
        apdu->le = n;
        return true;
    }
    // With data, n is Lc and must be non-zero; the total is 7 + n without Le or 9 + n with Le
    // after the data.
    if (n == 0 || (in.size() != 7 + n && in.size() != 9 + n)) return false;
    apdu->hasLc = true;
    apdu->data.assign(in.begin() + 7, in.begin() + 7 + static_cast<long>(n));
    if (in.size() == 9 + n) {
        apdu->hasLe = true;
        apdu->le = ReadBe16(in, 7 + n);
    }
    return true;
}

Bytes Request(const Apdu& apdu) {
    return Frame(ApduBytes(apdu));
}

bool ParseRequest(const Bytes& frame, Apdu* apdu) {
    Bytes payload;
    return ParseFrame(frame, &payload) && ParseApdu(payload, apdu);
}

Bytes Reply(const Bytes& data, uint16_t sw) {
    Bytes payload = data;
    PutFrameBe16(payload, sw);
    return Frame(payload);
}

// m_start is the zero point for the times that ReadTimes reports.
Device::Device(FakeTransport& fake) : m_fake(fake), m_start(std::chrono::steady_clock::now()) {
    m_fake.SetResponder(
        [this](const FakeTransport::Transfer& t, std::vector<uint8_t>& reply) { return Respond(t, reply); });
}

Device::~Device() {
    m_fake.SetResponder(nullptr);
}

void Device::SetHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = std::move(handler);
}

void Device::AnswerApdus(ApduHandler handler) {
    SetHandler([this, handler](const Bytes& written) {
        Apdu apdu;
        if (!ParseRequest(written, &apdu)) {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A write that does not parse is counted and answered with nothing.
            m_bad++;
            return Bytes();
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_apdus.push_back(apdu);
        }
        // The handler runs outside the lock, so it may call the device's queries.
        const Answer a = handler(apdu);
        return Reply(a.data, a.sw);
    });
}

void Device::Push(const Bytes& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_line.insert(m_line.end(), bytes.begin(), bytes.end());
}

void Device::PushGap(size_t n) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_line.insert(m_line.end(), n, kGap);
}

void Device::SetIdleResult(uint32_t devIoCode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_idleResult = devIoCode;
}

std::vector<Bytes> Device::Writes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writes;
}

std::vector<Apdu> Device::Apdus() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_apdus;
}

size_t Device::BadRequests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bad;
}

std::vector<size_t> Device::ReadSizes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_readSizes;
}

std::vector<std::chrono::milliseconds> Device::ReadTimes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_readTimes;
}

size_t Device::Pending() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_line.size();
}

uint32_t Device::Respond(const FakeTransport::Transfer& t, std::vector<uint8_t>& reply) {
    if (t.direction == DEVIO_DIRECTION_WRITE) {
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_writes.push_back(t.sent);
            handler = m_handler;
        }
        // Outside the lock: the handler may use the device's queries.
        const Bytes out = handler ? handler(t.sent) : Bytes();
        Push(out);
        return DevIoRet::OK;
    }
    if (t.direction != DEVIO_DIRECTION_READ) return DevIoRet::OK;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readSizes.push_back(t.recvCapacity);
    m_readTimes.push_back(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start));
    // An empty queue returns the code set by SetIdleResult.
    if (m_line.empty()) return m_idleResult;
    if (m_line.front() == kGap) {
        m_line.pop_front();
        return DevIoRet::OK;
    }
    // Stops at capacity or just before a gap, so a gap splits pushed bytes into separate reads.
    while (reply.size() < t.recvCapacity && !m_line.empty() && m_line.front() != kGap) {
        reply.push_back(static_cast<uint8_t>(m_line.front()));
        m_line.pop_front();
    }
    return DevIoRet::OK;
}

}  // namespace spikey
}  // namespace qvtest
