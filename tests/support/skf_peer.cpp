/*
 * Implements the in-process smart key. SKFPeer registers itself as the FakeTransport responder and
 * hands each host write to its SKFLink, which takes the APDU out of that transport's frame.
 * OnWrite matches the APDU against the scripted rows and the standing rows. Queue then appends the
 * status word and lets the link wrap the answer, storing it either as one byte stream or as
 * separate packets that OnRead hands out. All script state is guarded by m_mutex, and m_answered
 * wakes reads that wait for answers. The file also holds the 4202 block frame codec and OpenSSL
 * helpers for SM4, SHA-1, SM3 and PIN keys.
 */
#include "skf_peer.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "COSAPI/DeviceIo/CommUtility/crypto/crypto_test_util.h"
#include "commmassex_codec.h"
#include "module_frame_codec.h"
#include "spi_key_frame.h"
#include "wbf_packet.h"

namespace qvtest {

namespace {

using cryptotest::ToHex;

// The payload is one whole module frame with a good CRC, nothing around it.
bool OneModuleFrame(const Bytes& payload, Frame* frame) {
    FrameDecoder decoder;
    decoder.Feed(payload);
    // Fails when no frame is found, the CRC is bad, bytes were skipped before the frame, or bytes
    // remain after it, so a payload that merely contains a frame is not taken as one.
    return decoder.Next(frame) && frame->crcOk && frame->skipped == 0 && decoder.Pending() == 0;
}

// Module commands (a plain module frame around the command) ride the same
// frame as APDUs on the HID and USB packet keys; their answers come back in a
// module frame as well.
class ModuleCommands {
public:
    // The command inside payload: the frame's body, or the APDU itself.
    void Take(const Bytes& payload, Bytes* command) {
        Frame frame;
        // Only a whole good frame with flag 0 counts as a module command; anything else is passed
        // on as a bare APDU, and m_module keeps the choice for Answer.
        m_module = OneModuleFrame(payload, &frame) && frame.flag == 0;
        *command = m_module ? frame.body : payload;
    }
    // Must follow the Take of the same command, since the answer is wrapped in a module frame only
    // when that command came in one.
    Bytes Answer(const Bytes& answer) const { return m_module ? EncodeFrame(answer) : answer; }

private:
    bool m_module = false;
};

// Module frames on a byte stream.
class SerialLink : public SKFLink {
public:
    SerialLink(Bytes key, Bytes iv) : m_key(std::move(key)), m_iv(std::move(iv)) {}

    bool Take(const Bytes& written, Bytes* apdu, bool* encrypted) override {
        // The decoder keeps partial bytes across writes, so a command split over several writes is
        // taken when its last part arrives; only one frame is taken per write, and any further
        // frame stays in the decoder until the next write.
        m_decoder.Feed(written);
        Frame frame;
        if (!m_decoder.Next(&frame)) return false;
        *encrypted = frame.flag == 1;
        // A bad CRC, a flag above 1 or a failed decryption counts as a bad write and yields no
        // command.
        if (!frame.crcOk || frame.flag > 1 || (*encrypted && !Sm4CbcDecrypt(frame.body, m_key, m_iv, apdu))) {
            m_bad++;
            return false;
        }
        // Encrypted bodies were already written into apdu by the decryption.
        if (!*encrypted) *apdu = frame.body;
        return true;
    }
    std::vector<Bytes> Give(const Bytes& answer, bool encrypted) override {
        // The answer is encrypted only when the command was, so the reply keeps the command's
        // mode.
        return {encrypted ? EncryptedFrame(answer, m_key, m_iv) : EncodeFrame(answer)};
    }
    bool Stream() const override { return true; }

private:
    Bytes m_key;
    Bytes m_iv;
    FrameDecoder m_decoder;
};

class HidLink : public SKFLink {
public:
    HidLink(hid::ReportFormat format, bool trailing) : m_format(format), m_joiner(format), m_trailing(trailing) {}

    bool Take(const Bytes& written, Bytes* apdu, bool* encrypted) override {
        *encrypted = false;
        Bytes payload;
        // The joiner keeps partial reports across writes; only Complete yields a command, and
        // other results just wait for more reports.
        const hid::HostReportJoiner::Result r = m_joiner.Feed(written, &payload);
        if (r == hid::HostReportJoiner::Bad) m_bad++;
        if (r != hid::HostReportJoiner::Complete) return false;
        m_module.Take(payload, apdu);
        return true;
    }
    std::vector<Bytes> Give(const Bytes& answer, bool) override {
        std::vector<Bytes> reports = hid::DeviceReports(m_format, m_module.Answer(answer));
        // The extra empty report answers the host's read that follows a reply.
        if (m_trailing) reports.push_back(Bytes());
        return reports;
    }

private:
    hid::ReportFormat m_format;
    hid::HostReportJoiner m_joiner;
    bool m_trailing;
    ModuleCommands m_module;
};

class WbfLink : public SKFLink {
public:
    bool Take(const Bytes& written, Bytes* apdu, bool* encrypted) override {
        *encrypted = false;
        uint8_t type = 0;
        Bytes payload;
        // Each write must be one whole tagged frame of type kTypeLast; any other write counts as
        // bad, and nothing is joined across writes.
        if (!wbf::ParseTagged(written, &type, &payload) || type != wbf::kTypeLast) {
            m_bad++;
            return false;
        }
        m_module.Take(payload, apdu);
        return true;
    }
    std::vector<Bytes> Give(const Bytes& answer, bool) override { return {wbf::Tagged(m_module.Answer(answer))}; }

private:
    ModuleCommands m_module;
};

class UartLink : public SKFLink {
public:
    bool Take(const Bytes& written, Bytes* apdu, bool* encrypted) override {
        Bytes payload;
        // The reassembler collects cascade packets across writes until a whole payload is in.
        const wbf::Reassembler::Result r = m_packets.Feed(written, &payload);
        if (r == wbf::Reassembler::Bad) m_bad++;
        if (r != wbf::Reassembler::Complete) return false;
        Frame frame;
        if (!OneModuleFrame(payload, &frame)) {
            m_bad++;
            return false;
        }
        *encrypted = frame.flag != 0;
        *apdu = frame.body;
        return true;
    }
    std::vector<Bytes> Give(const Bytes& answer, bool) override { return wbf::Cascade(EncodeFrame(answer)); }

private:
    wbf::Reassembler m_packets;
};

// 4202 block devices: a command frame in whole blocks; each read gets the
// device's current answer from its start.
class DravelLink : public SKFLink {
public:
    DravelLink(uint16_t busyBlocks, uint8_t kind) : m_busyBlocks(busyBlocks), m_kind(kind) {}
    bool Take(const Bytes& written, Bytes* apdu, bool* encrypted) override {
        *encrypted = false;
        uint8_t kind = 0;
        // The frame's kind must match the kind the link was made for (4 by default); otherwise the
        // write is bad.
        if (!dravel::ParseCommand(written, &m_id, &kind, apdu) || kind != m_kind) {
            m_bad++;
            return false;
        }
        // m_id keeps the last command's id, which Give echoes in every answer block.
        m_ids.push_back(m_id);
        return true;
    }
    std::vector<Bytes> Give(const Bytes& answer, bool) override {
        // busyBlocks answers with status 4 and no payload come first, then the real answer with
        // status 0. Because Reread is on, OnRead drops the front packet only while another waits
        // behind it. For example, busyBlocks 2 gives three packets, and the reads see busy, busy,
        // then the answer on every later read.
        std::vector<Bytes> out(m_busyBlocks, dravel::Answer(m_id, 4, {}));
        out.push_back(dravel::Answer(m_id, 0, answer));
        return out;
    }
    bool Reread() const override { return true; }
    std::vector<uint16_t> Ids() const override { return m_ids; }

private:
    uint16_t m_busyBlocks;
    uint8_t m_kind;
    uint16_t m_id = 0;
    std::vector<uint16_t> m_ids;
};

class QX206Link : public SKFLink {
public:
    bool Take(const Bytes& written, Bytes* apdu, bool* encrypted) override {
        *encrypted = false;
        std::string why;
        // The write must be a non-empty whole number of massex::kBlock blocks and must decode as a
        // length and a body.
        if (written.empty() || written.size() % massex::kBlock != 0 || !massex::DecodeLengthBody(written, apdu, &why)) {
            m_bad++;
            return false;
        }
        return true;
    }
    std::vector<Bytes> Give(const Bytes& answer, bool) override { return {massex::StreamAnswer(answer)}; }
    bool Reread() const override { return true; }
};

// SPI keys: one tagged frame each way, on a byte stream.
class SpiLink : public SKFLink {
public:
    bool Take(const Bytes& written, Bytes* apdu, bool* encrypted) override {
        *encrypted = false;
        if (spikey::ParseFrame(written, apdu)) return true;
        m_bad++;
        return false;
    }
    std::vector<Bytes> Give(const Bytes& answer, bool) override { return {spikey::Frame(answer)}; }
    bool Stream() const override { return true; }
};

// Mass-storage keys: the status block, then the answer in whole blocks.
class MassExLink : public SKFLink {
public:
    bool Take(const Bytes& written, Bytes* apdu, bool* encrypted) override {
        *encrypted = false;
        massex::Request req;
        std::string why;
        // Only Write transfers carry a command; a read request or a bad body counts as a bad
        // write.
        if (massex::DecodeTransfer(written, &req, &why) && req.mode == massex::Mode::Write &&
            massex::DecodeLengthBody(req.payload, apdu, &why))
            return true;
        m_bad++;
        return false;
    }
    std::vector<Bytes> Give(const Bytes& answer, bool) override {
        Bytes data = massex::StreamAnswer(answer);
        // The status block carries the unpadded data length, while the data read gets the data
        // padded to whole blocks.
        const Bytes status = massex::StatusBlock(0x01, static_cast<uint32_t>(data.size()));
        // Rounds up to whole blocks; for example, with a 512-byte block a 70-byte answer becomes
        // 512 bytes.
        data.resize((data.size() + massex::kBlock - 1) / massex::kBlock * massex::kBlock, 0);
        return {status, data};
    }
};

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Runs one OpenSSL cipher with padding off, so in must suit the mode (whole 16-byte blocks for ECB
// and CBC). A key or a given IV that is not 16 bytes, or any OpenSSL failure, yields an empty
// result.
Bytes RunCipher(const EVP_CIPHER* cipher, const Bytes& key, const Bytes* iv, const Bytes& in, bool encrypt) {
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || key.size() != 16 || (iv != nullptr && iv->size() != 16) ||
        EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv ? iv->data() : nullptr, encrypt ? 1 : 0) != 1)
        return {};
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // The 16 spare bytes leave room for what Final may write; the result is then cut to n1 + n2.
    Bytes out(in.size() + 16);
    int n1 = 0, n2 = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &n1, in.data(), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n1, &n2) != 1)
        return {};
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

}  // namespace

SKFLink::~SKFLink() = default;

std::unique_ptr<SKFLink> SerialSKFLink(Bytes key, Bytes iv) {
    return std::make_unique<SerialLink>(std::move(key), std::move(iv));
}
std::unique_ptr<SKFLink> HidSKFLink(hid::ReportFormat format, bool trailingReport) {
    return std::make_unique<HidLink>(std::move(format), trailingReport);
}
std::unique_ptr<SKFLink> WbfSKFLink() {
    return std::make_unique<WbfLink>();
}
std::unique_ptr<SKFLink> UartSKFLink() {
    return std::make_unique<UartLink>();
}
std::unique_ptr<SKFLink> DravelSKFLink(uint16_t busyBlocks, uint8_t kind) {
    return std::make_unique<DravelLink>(busyBlocks, kind);
}

std::unique_ptr<SKFLink> SpiSKFLink() {
    return std::make_unique<SpiLink>();
}

std::unique_ptr<SKFLink> MassExSKFLink() {
    return std::make_unique<MassExLink>();
}

std::unique_ptr<SKFLink> QX206SKFLink() {
    return std::make_unique<QX206Link>();
}

// Links without transaction ids report none; among the links here only DravelLink overrides this.
std::vector<uint16_t> SKFLink::Ids() const {
    return {};
}

namespace dravel {

// Bytes 10 and 11 hold the checksum itself and are left out, so the sum is the same before and
// after it is written; length is clamped to the frame. Example: the bytes 1, 2, 3 sum to 6, and
// the complement gives 0xFFF9.
uint16_t Checksum(const Bytes& frame, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i < length && i < frame.size(); ++i)
        if (i != 10 && i != 11) sum += frame[i];
    return static_cast<uint16_t>(~sum);
}

Bytes Answer(uint16_t id, uint16_t status, const Bytes& payload, bool pad) {
    // Header layout is the magic EFAS, then the id, the status and the payload length, each
    // big-endian, then two checksum bytes that stay zero until computed.
    Bytes f = {'E',
               'F',
               'A',
               'S',
               uint8_t(id >> 8),
               uint8_t(id),
               uint8_t(status >> 8),
               uint8_t(status),
               uint8_t(payload.size() >> 8),
               uint8_t(payload.size()),
               0,
               0};
    const size_t head = f.size();
    f.resize(head + payload.size());
    std::copy(payload.begin(), payload.end(), f.begin() + head);
    // The checksum covers the header and payload before padding; zero padding would not change it
    // anyway.
    const uint16_t sum = Checksum(f, f.size());
    f[10] = uint8_t(sum >> 8);
    f[11] = uint8_t(sum);
    // For example, a 12-byte header plus a 2-byte payload is 14 bytes, which is padded to 512.
    if (pad) f.resize((f.size() + 511) / 512 * 512, 0);
    return f;
}

bool ParseCommand(const Bytes& frame, uint16_t* id, uint8_t* kind, Bytes* payload) {
    // Needs whole 512-byte blocks, the SAFE magic and the type byte 0x70 at offset 6.
    if (frame.size() < 12 || frame.size() % 512 != 0 ||
        Bytes(frame.begin(), frame.begin() + 4) != Bytes{'S', 'A', 'F', 'E'} || frame[6] != 0x70)
        return false;
    const size_t n = size_t(frame[8]) << 8 | frame[9];
    // The declared payload length must fit inside the frame.
    if (12 + n > frame.size()) return false;
    if (Checksum(frame, 12 + n) != (uint16_t(frame[10] << 8) | frame[11])) return false;
    // Every byte after the payload must be zero padding.
    for (size_t i = 12 + n; i < frame.size(); ++i)
        if (frame[i] != 0) return false;
    *id = uint16_t(frame[4] << 8 | frame[5]);
    *kind = frame[7];
    payload->assign(frame.begin() + 12, frame.begin() + 12 + static_cast<std::ptrdiff_t>(n));
    return true;
}

}  // namespace dravel

SKFPeer::SKFPeer(FakeTransport& fake, std::unique_ptr<SKFLink> link) : m_fake(fake), m_link(std::move(link)) {
    // The responder captures this, so the peer must outlive every transfer of the fake; the
    // destructor clears the responder.
    m_fake.SetResponder(
        [this](const FakeTransport::Transfer& t, std::vector<uint8_t>& reply) { return Respond(t, reply); });
}

SKFPeer::~SKFPeer() {
    m_fake.SetResponder(nullptr);
}

void SKFPeer::Expect(Bytes apdu, Bytes data, uint16_t sw) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rows.push_back(Row{false, std::move(apdu), std::move(data), sw});
}

void SKFPeer::Answer(Bytes data, uint16_t sw) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rows.push_back(Row{true, {}, std::move(data), sw});
}

void SKFPeer::Standing(Bytes apdu, Bytes data, uint16_t sw) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // An existing row with the same apdu is replaced rather than duplicated, so a lookup in
    // OnWrite finds at most one.
    for (Row& r : m_standing) {
        if (r.apdu == apdu) {
            r.data = std::move(data);
            r.sw = sw;
            return;
        }
    }
    m_standing.push_back(Row{false, std::move(apdu), std::move(data), sw});
}

void SKFPeer::Report(Bytes data, uint16_t sw) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Goes through the link like any answer and is never encrypted.
    Queue(data, sw, false);
}

void SKFPeer::RawReport(Bytes packet) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Bypasses the link and always lands in m_packets, so on a Stream link a read never sees it;
    // it still wakes waiting reads.
    m_packets.push_back(std::move(packet));
    m_answered.notify_all();
}

void SKFPeer::StandingReport(Bytes data, uint16_t sw) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replaces any earlier standing report.
    m_standingReport = std::make_unique<Row>(Row{true, {}, std::move(data), sw});
}

void SKFPeer::WaitForAnswers(uint32_t ms) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waitMs = ms;
}

// Callers hold m_mutex. The status word follows the data high byte first; for example, 0x9000
// appends 90 00.
void SKFPeer::Queue(const Bytes& data, uint16_t sw, bool encrypted) {
    Bytes answer = data;
    answer.push_back(static_cast<uint8_t>(sw >> 8));
    answer.push_back(static_cast<uint8_t>(sw));
    // Stream links join every piece into one byte queue; other links keep each piece as a separate
    // read.
    for (Bytes& b : m_link->Give(answer, encrypted)) {
        if (m_link->Stream()) m_stream.insert(m_stream.end(), b.begin(), b.end());
        else m_packets.push_back(std::move(b));
    }
    m_answered.notify_all();
}

std::vector<Bytes> SKFPeer::Commands() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

std::vector<uint16_t> SKFPeer::Ids() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Read under the lock because OnWrite changes the link's ids.
    return m_link->Ids();
}

std::vector<bool> SKFPeer::Encrypted() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_encrypted;
}

::testing::AssertionResult SKFPeer::Done() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Problems gathered during the run come first, then one entry for each row that was never
    // played.
    std::vector<std::string> problems = m_problems;
    for (const Row& r : m_rows) problems.push_back("never sent: " + (r.any ? std::string("(any)") : ToHex(r.apdu)));
    // The link's bad count is never cleared, so bad writes show up in every later Done.
    if (m_link->Bad() > 0) problems.push_back(std::to_string(m_link->Bad()) + " writes outside the frame");
    // Script state is cleared whether or not the run passed; queued answers in m_packets and
    // m_stream and the wait time are kept.
    m_rows.clear();
    m_standing.clear();
    m_standingReport.reset();
    m_problems.clear();
    m_commands.clear();
    m_encrypted.clear();
    if (problems.empty()) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    for (const std::string& p : problems) failure << "\n  " << p;
    return failure;
}

uint32_t SKFPeer::Respond(const FakeTransport::Transfer& t, std::vector<uint8_t>& reply) {
    // Only Send transfers reach the script; other kinds succeed without a reply.
    if (t.kind != FakeTransport::Kind::Send) return DevIoRet::OK;
    if (t.direction == DEVIO_DIRECTION_WRITE) {
        OnWrite(t.sent);
        return DevIoRet::OK;
    }
    if (t.direction == DEVIO_DIRECTION_READ) return OnRead(t.recvCapacity, reply);
    return DevIoRet::OK;
}

void SKFPeer::OnWrite(const Bytes& sent) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Bytes apdu;
    bool encrypted = false;
    // A write that completes no command (part of a frame, or a bad write) is acknowledged with
    // nothing queued.
    if (!m_link->Take(sent, &apdu, &encrypted)) return;
    m_commands.push_back(apdu);
    m_encrypted.push_back(encrypted);
    // Reread links drop the previous command's answers so that reads see only the new one.
    if (m_link->Reread()) m_packets.clear();
    // When the next row expects this apdu or is an Answer row, the script takes the command even
    // if a standing row has the same apdu.
    const bool scripted = !m_rows.empty() && (m_rows.front().any || m_rows.front().apdu == apdu);
    if (!scripted) {
        for (const Row& r : m_standing) {
            if (r.apdu == apdu) {
                Queue(r.data, r.sw, encrypted);
                return;
            }
        }
    }
    if (m_rows.empty()) {
        m_problems.push_back("unexpected command " + ToHex(apdu));
        // An unexpected command is logged and answered with 6D00, so the host still gets a reply.
        Queue({}, 0x6D00, encrypted);
        return;
    }
    Row row = std::move(m_rows.front());
    m_rows.pop_front();
    // A mismatched command still uses up the row and gets its answer, so the run goes on and Done
    // reports the mismatch.
    if (!row.any && row.apdu != apdu)
        m_problems.push_back("command " + ToHex(apdu) + "\n    expected " + ToHex(row.apdu));
    Queue(row.data, row.sw, encrypted);
}

uint32_t SKFPeer::OnRead(size_t capacity, std::vector<uint8_t>& reply) {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto pending = [this] { return m_link->Stream() ? !m_stream.empty() : !m_packets.empty(); };
    // A standing report is queued only when nothing is pending, so scripted answers are read
    // first.
    if (m_standingReport && !pending()) Queue(m_standingReport->data, m_standingReport->sw, false);
    // Waits up to m_waitMs for Queue or RawReport to make something pending; wait_for releases the
    // lock meanwhile, so writes from other threads can get through.
    if (m_waitMs > 0) m_answered.wait_for(lock, std::chrono::milliseconds(m_waitMs), pending);
    if (m_link->Stream()) {
        if (m_stream.empty()) return DevIoRet::TIMEOUT;
        // A stream read takes at most capacity bytes, and the rest stays for the next read.
        const size_t n = capacity < m_stream.size() ? capacity : m_stream.size();
        reply.assign(m_stream.begin(), m_stream.begin() + static_cast<std::ptrdiff_t>(n));
        m_stream.erase(m_stream.begin(), m_stream.begin() + static_cast<std::ptrdiff_t>(n));
        return DevIoRet::OK;
    }
    if (m_packets.empty()) return DevIoRet::TIMEOUT;
    if (m_link->Reread()) {
        // The current answer from its start; the last one stays.
        const Bytes& b = m_packets.front();
        reply.assign(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(capacity < b.size() ? capacity : b.size()));
        // The last packet is kept so that later reads see it again.
        if (m_packets.size() > 1) m_packets.pop_front();
        return DevIoRet::OK;
    }
    // Non-Reread packets are handed out whole, whatever the read's capacity.
    reply = std::move(m_packets.front());
    m_packets.pop_front();
    return DevIoRet::OK;
}

ssize_t CountingRandomSource(void* buffer, size_t length, unsigned int) {
    // The counter is static, so it is shared by every call in the process; after 255 it wraps, and
    // the next draw fills with 0. The flags argument is ignored.
    static uint8_t draw = 0;
    ++draw;
    memset(buffer, draw, length);
    return static_cast<ssize_t>(length);
}

Bytes Sm4Raw(Sm4Mode mode, const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt) {
    switch (mode) {
    // ECB uses no IV, so iv is ignored here.
    case Sm4Mode::Ecb: return RunCipher(EVP_sm4_ecb(), key, nullptr, in, encrypt);
    case Sm4Mode::Cbc: return RunCipher(EVP_sm4_cbc(), key, &iv, in, encrypt);
    case Sm4Mode::Cfb: return RunCipher(EVP_sm4_cfb128(), key, &iv, in, encrypt);
    case Sm4Mode::Ofb: return RunCipher(EVP_sm4_ofb(), key, &iv, in, encrypt);
    }
    return {};
}

Bytes Sha1(const Bytes& data) {
    Bytes out(SHA_DIGEST_LENGTH);
    SHA1(data.data(), data.size(), out.data());
    return out;
}

Bytes Sm3Digest(const Bytes& data) {
    // The buffer is sized for any digest and then cut to the length EVP_Digest reports.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sm3(), nullptr) != 1) return {};
    out.resize(length);
    return out;
}

Bytes PinKey(PinDigest digest, const Bytes& pin) {
    Bytes field = pin;
    // A PIN longer than 16 bytes is cut to 16 by the resize, and a shorter one is zero-filled.
    field.resize(16, 0);
    const Bytes hash = digest == PinDigest::Sha1 ? Sha1(field) : Sm3Digest(field);
    // SHA-1 and SM3 digests both exceed 16 bytes, so this check only catches a failed SM3 digest,
    // which comes back empty.
    if (hash.size() < 16) return {};
    return Bytes(hash.begin(), hash.begin() + 16);
}

}  // namespace qvtest
