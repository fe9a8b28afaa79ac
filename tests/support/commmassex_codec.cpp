/*
 * Builds and parses the mass-storage transfers, bodies, status blocks and answers as plain byte
 * vectors, and plays the device in CommMassExPeer. A sender hands 0x10-prefixed CDB transfers to a
 * FakeTransport, and the peer's Respond decodes each one with DecodeTransfer. For a write, Respond
 * records the blocks, passes them to the handler and keeps the answer; it then serves status polls
 * and a single data read for that answer. Handlers take write blocks apart with the Decode
 * functions and build their replies with the answer builders.
 */
#include "commmassex_codec.h"

#include <algorithm>

#include "module_frame_codec.h"

namespace qvtest {
namespace massex {

const Bytes kMagic = {'K', 'W', 'O', 'D', 0xC0};

namespace {

void PutMassBe16(Bytes& b, size_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

// The CRC-16 KERMIT is taken over b from index from to its end and appended high byte first.
void PutCrc(Bytes& b, size_t from) {
    const uint16_t crc = Crc16Kermit(b.data() + from, b.size() - from);
    PutMassBe16(b, crc);
}

bool Fail(std::string* why, const std::string& w) {
    if (why != nullptr) *why = w;
    return false;
}

bool LeadsWith(const Bytes& b, const Bytes& magic) {
    return b.size() >= magic.size() && std::equal(magic.begin(), magic.end(), b.begin());
}

}  // namespace

Bytes Cdb(Mode mode, uint16_t blocks) {
    Bytes cdb(kCdbLen, 0);
    cdb[0] = 0xFF;
    // Any mode other than Write and Status, Unknown included, gets head byte 03.
    cdb[1] = mode == Mode::Write ? 0x01 : mode == Mode::Status ? 0x02 : 0x03;
    // Status CDBs keep the count bytes zero, which DecodeTransfer demands.
    if (mode != Mode::Status) {
        cdb[7] = static_cast<uint8_t>(blocks >> 8);
        cdb[8] = static_cast<uint8_t>(blocks);
    }
    return cdb;
}

Bytes Transfer(Mode mode, const Bytes& body) {
    // The body is rounded up to whole blocks: a 600-byte body gives 2 blocks and a 1 + 16 + 1024 =
    // 1041-byte transfer, while an empty body gives 0 blocks and only the 17 header bytes.
    const size_t blocks = (body.size() + kBlock - 1) / kBlock;
    Bytes t = {0x10};
    const Bytes cdb = Cdb(mode, static_cast<uint16_t>(blocks));
    t.insert(t.end(), cdb.begin(), cdb.end());
    if (mode == Mode::Write) {
        t.insert(t.end(), body.begin(), body.end());
        t.resize(1 + kCdbLen + blocks * kBlock, 0);
    }
    return t;
}

Bytes DataTransfer(uint16_t blocks) {
    Bytes t = {0x10};
    const Bytes cdb = Cdb(Mode::Data, blocks);
    t.insert(t.end(), cdb.begin(), cdb.end());
    return t;
}

bool DecodeTransfer(const Bytes& sent, Request* out, std::string* why) {
    // The leading byte must equal kCdbLen, the 0x10 that Transfer puts first.
    if (sent.size() < 1 + kCdbLen || sent[0] != kCdbLen) return Fail(why, "no 16-byte CDB");
    out->cdb.assign(sent.begin() + 1, sent.begin() + 1 + kCdbLen);
    const Bytes& c = out->cdb;
    out->blocks = static_cast<uint16_t>(c[7] << 8 | c[8]);
    // Every CDB byte from index 2 on must be zero, except the block count at 7 and 8.
    for (size_t i = 2; i < kCdbLen; i++)
        if (i != 7 && i != 8 && c[i] != 0) return Fail(why, "CDB byte " + std::to_string(i) + " not zero");
    if (c[0] != 0xFF) return Fail(why, "CDB head");
    out->mode = c[1] == 0x01 ? Mode::Write : c[1] == 0x02 ? Mode::Status : c[1] == 0x03 ? Mode::Data : Mode::Unknown;
    if (out->mode == Mode::Unknown) return Fail(why, "CDB head");
    // Everything after the CDB is payload; only a write may carry any, and it must fill exactly
    // blocks × 512 bytes.
    out->payload.assign(sent.begin() + 1 + kCdbLen, sent.end());
    if (out->mode == Mode::Status && out->blocks != 0) return Fail(why, "status CDB with a block count");
    if (out->mode != Mode::Write && !out->payload.empty()) return Fail(why, "read carrying data");
    if (out->mode == Mode::Write && out->payload.size() != out->blocks * kBlock)
        return Fail(why, std::to_string(out->payload.size()) + " bytes for " + std::to_string(out->blocks) + " blocks");
    return true;
}

Bytes OstrelExBody(uint8_t c1, uint8_t c2, uint8_t c3, const Bytes& data, const Bytes& magic) {
    Bytes b = magic;
    b.push_back(0x00);
    b.push_back(0x00);
    // The CRC-covered region starts here, at the 55 byte after the two zeros.
    const size_t from = b.size();
    b.insert(b.end(), {0x55, 0xAA, 0x00, c1, c2, c3});
    PutMassBe16(b, data.size());
    b.insert(b.end(), data.begin(), data.end());
    PutCrc(b, from);
    return b;
}

Bytes LengthBody(const Bytes& run, const Bytes& magic) {
    Bytes b = magic;
    PutMassBe16(b, run.size());
    b.insert(b.end(), run.begin(), run.end());
    return b;
}

bool DecodeOstrelEx(const Bytes& blocks, OstrelExCommand* out, std::string* why, const Bytes& magic) {
    const size_t m = magic.size();
    if (!LeadsWith(blocks, magic)) return Fail(why, "no magic");
    // The 12 bytes are 00 00, 55 AA 00, three command bytes, the 2-byte n and the 2-byte CRC, so
    // with n data bytes the body needs m + 12 + n bytes.
    if (blocks.size() < m + 12) return Fail(why, "short body");
    const uint8_t* b = blocks.data() + m;
    if (b[0] != 0 || b[1] != 0) return Fail(why, "no 00 00 after the magic");
    if (b[2] != 0x55 || b[3] != 0xAA || b[4] != 0) return Fail(why, "no 55 AA 00");
    const size_t n = static_cast<size_t>(b[8]) << 8 | b[9];
    if (blocks.size() < m + 12 + n) return Fail(why, "data past the blocks");
    // The CRC covers b[2] through the data: the 8 header bytes from 55 up to n, plus the n data
    // bytes.
    const uint16_t crc = Crc16Kermit(b + 2, 8 + n);
    if (b[10 + n] != static_cast<uint8_t>(crc >> 8) || b[11 + n] != static_cast<uint8_t>(crc))
        return Fail(why, "bad CRC");
    // Past the CRC, only the zero fill of the last block may follow.
    for (size_t i = m + 12 + n; i < blocks.size(); i++)
        if (blocks[i] != 0) return Fail(why, "fill byte at " + std::to_string(i));
    out->c1 = b[5];
    out->c2 = b[6];
    out->c3 = b[7];
    out->data.assign(b + 10, b + 10 + n);
    return true;
}

bool DecodeLengthBody(const Bytes& blocks, Bytes* run, std::string* why, const Bytes& magic) {
    const size_t m = magic.size();
    if (!LeadsWith(blocks, magic)) return Fail(why, "no magic");
    if (blocks.size() < m + 2) return Fail(why, "short body");
    // n counts the run alone; bytes past it, such as the zero fill, are ignored rather than
    // checked.
    const size_t n = static_cast<size_t>(blocks[m]) << 8 | blocks[m + 1];
    if (blocks.size() < m + 2 + n) return Fail(why, "run past the blocks");
    run->assign(blocks.begin() + static_cast<long>(m + 2), blocks.begin() + static_cast<long>(m + 2 + n));
    return true;
}

Bytes StatusBlock(uint8_t state, uint32_t length) {
    Bytes s(kStatusLen, 0);
    s[0] = state;
    // L is stored high byte first in bytes 1 to 4, so 0x210 gives 00 00 02 10.
    for (int i = 0; i < 4; i++) s[1 + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
    return s;
}

Bytes OstrelExAnswer(uint8_t cls, uint8_t status, const Bytes& payload, int crcDelta, uint8_t zeroByte,
                     const Bytes& magic) {
    Bytes b = magic;
    // LEN counts everything after itself: six header bytes, the 2-byte n, the payload and the
    // 2-byte CRC.
    PutMassBe16(b, 10 + payload.size());
    const size_t from = b.size();
    b.insert(b.end(), {0x55, 0xAA, 0x00, cls, zeroByte, status});
    PutMassBe16(b, payload.size());
    b.insert(b.end(), payload.begin(), payload.end());
    // crcDelta is added after the CRC is taken and the sum wraps to 16 bits, so any delta that is
    // not a multiple of 65536 gives a CRC that does not match.
    const uint16_t crc = static_cast<uint16_t>(Crc16Kermit(b.data() + from, b.size() - from) + crcDelta);
    PutMassBe16(b, crc);
    return b;
}

Bytes ApduAnswer(const Bytes& data, uint16_t sw, const Bytes& magic) {
    Bytes b = magic;
    // The length counts the data plus the 2-byte SW.
    PutMassBe16(b, data.size() + 2);
    b.insert(b.end(), data.begin(), data.end());
    PutMassBe16(b, sw);
    return b;
}

Bytes StreamAnswer(const Bytes& data, const Bytes& magic) {
    Bytes b = magic;
    PutMassBe16(b, data.size());
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

}  // namespace massex

CommMassExPeer::CommMassExPeer(FakeTransport& transport) : m_transport(transport) {
    // The responder lambda captures this, which is why the destructor clears it again.
    m_transport.SetResponder(
        [this](const FakeTransport::Transfer& t, std::vector<uint8_t>& reply) { return Respond(t, reply); });
}

CommMassExPeer::~CommMassExPeer() {
    m_transport.SetResponder(nullptr);
}

void CommMassExPeer::SetHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = std::move(handler);
}

void CommMassExPeer::SetNotReadyPolls(size_t n) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_notReadyPolls = n;
}

std::vector<CommMassExPeer::Bytes> CommMassExPeer::Writes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writes;
}

size_t CommMassExPeer::StatusReads() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_statusReads;
}

std::vector<std::string> CommMassExPeer::Errors() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_errors;
}

uint32_t CommMassExPeer::Respond(const FakeTransport::Transfer& t, Bytes& reply) {
    // Only Send transfers are checked; any other kind returns OK and leaves reply untouched.
    if (t.kind != FakeTransport::Kind::Send) return DevIoRet::OK;
    Handler handler;
    massex::Request req;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string why;
        if (!massex::DecodeTransfer(t.sent, &req, &why)) {
            m_errors.push_back("transfer: " + why);
            return DevIoRet::COMMUNICATE_FAIL;
        }
        // A write-direction transfer must carry a write CDB, and a write CDB must use the write
        // direction.
        const bool write = t.direction == DEVIO_DIRECTION_WRITE;
        if (write != (req.mode == massex::Mode::Write)) {
            m_errors.push_back("direction " + std::to_string(t.direction) + " for the CDB's mode");
            return DevIoRet::COMMUNICATE_FAIL;
        }
        if (req.mode == massex::Mode::Status) {
            m_statusReads++;
            // A status read into the wrong capacity is logged in Errors but still answered.
            if (t.recvCapacity != massex::kStatusLen)
                m_errors.push_back("status read into " + std::to_string(t.recvCapacity) + " bytes");
            // The state stays not ready (00) while nothing is pending or polls remain, then turns
            // ready (01) with the answer's length. With SetNotReadyPolls(2), the first two polls
            // after a write answer 00 and the third answers 01.
            if (!m_havePending) {
                reply = massex::StatusBlock(0x00, 0);
            } else if (m_pollsLeft > 0) {
                m_pollsLeft--;
                reply = massex::StatusBlock(0x00, 0);
            } else {
                reply = massex::StatusBlock(0x01, static_cast<uint32_t>(m_pending.size()));
            }
            return DevIoRet::OK;
        }
        if (req.mode == massex::Mode::Data) {
            if (!m_havePending) {
                m_errors.push_back("data read without an answer");
                return DevIoRet::COMMUNICATE_FAIL;
            }
            // A capacity mismatch is logged but the read is still served.
            if (t.recvCapacity != req.blocks * massex::kBlock)
                m_errors.push_back("data read of " + std::to_string(req.blocks) + " blocks into " +
                                   std::to_string(t.recvCapacity) + " bytes");
            reply = m_pending;
            // The answer is zero-padded to the requested blocks, or cut if the read asks for
            // fewer. It is served only once, because pending is cleared.
            reply.resize(req.blocks * massex::kBlock, 0);
            m_havePending = false;
            return DevIoRet::OK;
        }
        m_writes.push_back(req.payload);
        // The handler is copied and then called after the lock is released, so it may call this
        // peer's methods without deadlocking on m_mutex.
        handler = m_handler;
    }
    const Bytes answer = handler ? handler(req.payload) : Bytes();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending = answer;
    // An empty answer leaves nothing pending, so later status reads answer not ready; each write
    // restarts the not-ready countdown.
    m_havePending = !answer.empty();
    m_pollsLeft = m_notReadyPolls;
    return DevIoRet::OK;
}

}  // namespace qvtest
