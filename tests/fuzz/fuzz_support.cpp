/*
 * Helpers shared by the fuzz targets. Input turns the fuzzer's bytes into fields, reading zeros
 * and short runs once it is used up, so any input length still parses. The encoders build module
 * frames, lock packets and damaged variants of replies from those fields. QueuedLine and
 * ScriptedLine connect a device handle to a fake transport; ScriptedLine answers each write by
 * queuing the next scripted reply, or the standing answer, for later reads to drain. The remaining
 * helpers prepare reply objects for the framer's unwrap and manage a scratch folder that is
 * removed at exit.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "fake_transport.h"
#include "module_frame_codec.h"

namespace qvfuzz {

// Past the end this yields 0 and does not advance, so a short input reads as trailing zeros.
uint8_t Input::byte() {
    return m_pos < m_size ? m_data[m_pos++] : 0;
}

// Little-endian: the low byte is read in its own statement, so it is always consumed first; the
// bytes 34 12 give 0x1234.
uint16_t Input::u16() {
    const uint16_t lo = byte();
    return static_cast<uint16_t>(lo | (byte() << 8));
}

uint32_t Input::u32() {
    const uint32_t lo = u16();
    return lo | (static_cast<uint32_t>(u16()) << 16);
}

// The count is clipped to what is left: asking for 10 with 4 remaining returns those 4 bytes.
Bytes Input::bytes(size_t n) {
    n = std::min(n, remaining());
    Bytes out(m_data + m_pos, m_data + m_pos + n);
    m_pos += n;
    return out;
}

// A run is a little-endian 16-bit length, then that many bytes, capped by max and by the input; a
// prefix claiming 500 with max 300 takes 300, and the next field starts right after them.
Bytes Input::run(size_t max) {
    return bytes(std::min<size_t>(u16(), max));
}

Bytes Input::rest() {
    return bytes(remaining());
}

// At most max bytes are copied; an empty source leaves the destination untouched.
void CopyTo(void* to, const Bytes& from, size_t max) {
    if (!from.empty()) memcpy(to, from.data(), std::min(from.size(), max));
}

const Bytes kSm4Key = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
const Bytes kSm4Iv = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};

Bytes ModuleFrame(const Bytes& body, uint8_t flag) {
    return qvtest::EncodeFrame(body, flag);
}

// Layout: EF 01, the four address bytes, the id, a big-endian length counting the content plus the
// two check bytes (3 content bytes give 5), the content, then a big-endian check.
Bytes LockPacket(const uint8_t address[4], uint8_t id, const Bytes& content, bool crc) {
    const size_t p = content.size() + 2;
    Bytes b = {0xEF,
               0x01,
               address[0],
               address[1],
               address[2],
               address[3],
               id,
               static_cast<uint8_t>(p >> 8),
               static_cast<uint8_t>(p)};
    b.insert(b.end(), content.begin(), content.end());
    uint16_t check = 0;
    if (crc) {
        check = qvtest::Crc16Kermit(content);
    } else {
        // Without CRC, the check is a 16-bit sum from index 6 (the id, both length bytes and the
        // content); with CRC it covers the content alone.
        for (size_t i = 6; i < b.size(); ++i) check = static_cast<uint16_t>(check + b[i]);
    }
    b.push_back(static_cast<uint8_t>(check >> 8));
    b.push_back(static_cast<uint8_t>(check));
    return b;
}

Bytes EncodeReply(ReplyKind kind, const Bytes& body, uint8_t param) {
    static const uint8_t kStray[] = {0xEF, 0x01, 0xFF, 0x55};
    static const uint8_t kModuleAddress[4] = {0xFF, 0xFF, 0x00, 0x00};
    switch (kind) {
    case ReplyKind::Framed: return ModuleFrame(body);
    case ReplyKind::Raw: return body;
    case ReplyKind::Noisy: {
        Bytes out;
        // param + 1 stray bytes cycle through kStray ahead of the frame; param 5 gives EF 01 FF 55
        // EF 01.
        for (uint8_t i = 0; i <= param; ++i) out.push_back(kStray[i % sizeof(kStray)]);
        const Bytes frame = ModuleFrame(body);
        out.insert(out.end(), frame.begin(), frame.end());
        return out;
    }
    case ReplyKind::BadCrc: {
        Bytes frame = ModuleFrame(body);
        frame.back() ^= 0x01;
        return frame;
    }
    case ReplyKind::LengthFFFF: {
        Bytes frame = ModuleFrame(body);
        frame[6] = 0xFF;
        frame[7] = 0xFF;
        return frame;
    }
    case ReplyKind::Encrypted: {
        // SM4-CBC under the fixed key and IV, framed with flag 1; an empty cipher result gives an
        // empty reply.
        const Bytes cipher = qvtest::Sm4CbcEncrypt(body, kSm4Key, kSm4Iv);
        if (cipher.empty()) return {};
        return ModuleFrame(cipher, 0x01);
    }
    case ReplyKind::Truncated: {
        Bytes frame = ModuleFrame(body);
        // Keeps param/16 of the frame: a 20-byte frame with param 8 keeps 10 bytes, param 0 keeps
        // none, and since param is at most 15 the frame is always cut.
        frame.resize(frame.size() * param / 16);
        return frame;
    }
    case ReplyKind::Silent: return {};
    case ReplyKind::LockPacket: return LockPacket(kModuleAddress, 0x00, body, true);
    case ReplyKind::Count: break;
    }
    return {};
}

Bytes NextReply(Input& in) {
    const uint8_t head = in.byte();
    // The low nibble modulo Count picks the kind, so every head byte maps to some kind; the high
    // nibble becomes param.
    const auto kind = static_cast<ReplyKind>((head & 0x0F) % static_cast<uint8_t>(ReplyKind::Count));
    return EncodeReply(kind, in.run(), static_cast<uint8_t>(head >> 4));
}

Bytes Tagged(const Bytes& payload) {
    // 'KWOD', C0, then the payload size as a big-endian 16-bit value (only its low 16 bits), then
    // the payload.
    Bytes out = {
        'K', 'W', 'O', 'D', 0xC0, static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

QueuedLine::QueuedLine(_DEV_DEVTYPE devType) : m_fake(new qvtest::FakeTransport(devType, {"fuzz0"})) {
    const _DEVIO_ENUM_ELEMENT e = m_fake->Element("fuzz0");
    // Unlike ScriptedLine, a failed connect aborts here; reads with nothing scripted time out.
    if (DeviceIo_Connect_Ex(&e, nullptr, &m_handle) != DevIoRet::OK) abort();
    m_fake->SetUnscriptedReadResult(DevIoRet::TIMEOUT);
}

QueuedLine::~QueuedLine() {
    if (m_handle != nullptr) (void)DeviceIo_DisConnect_Ex(m_handle, nullptr);
}

void QueuedLine::Reset() {
    m_fake->DropReplies();
    m_fake->ClearTransfers();
}

ScriptedLine::ScriptedLine(_DEV_DEVTYPE devType) : m_fake(new qvtest::FakeTransport(devType, {"fuzz0"})) {
    m_fake->SetResponder([this](const qvtest::FakeTransport::Transfer& t, std::vector<uint8_t>& reply) {
        return Respond(t.direction, t.recvCapacity, reply);
    });
    const _DEVIO_ENUM_ELEMENT e = m_fake->Element("fuzz0");
    if (DeviceIo_Connect_Ex(&e, nullptr, &m_handle) != DevIoRet::OK) m_handle = nullptr;
}

ScriptedLine::~ScriptedLine() {
    if (m_handle != nullptr) (void)DeviceIo_DisConnect_Ex(m_handle, nullptr);
}

// The standing answer is cleared as well, so AnswerAlways must be called after Script.
void ScriptedLine::Script(std::deque<Bytes> replies) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replies = std::move(replies);
    m_always.clear();
    m_line.clear();
    m_fake->ClearTransfers();
}

void ScriptedLine::AnswerAlways(Bytes reply) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_always = std::move(reply);
}

// A write queues the front scripted reply, consuming it, or else a copy of the standing answer,
// which stays; the write's own bytes are ignored.
uint32_t ScriptedLine::Respond(uint32_t direction, size_t capacity, std::vector<uint8_t>& out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (direction == DEVIO_DIRECTION_WRITE) {
        // The fake keeps a record of every transfer; one input's worth is enough.
        m_fake->ClearTransfers();
        const Bytes* next = &m_always;
        if (!m_replies.empty()) next = &m_replies.front();
        m_line.insert(m_line.end(), next->begin(), next->end());
        if (!m_replies.empty()) m_replies.pop_front();
        return DevIoRet::OK;
    }
    if (direction != DEVIO_DIRECTION_READ || capacity == 0) return DevIoRet::ARGUMENTBAD;
    // A read needs its full capacity buffered; with 5 bytes queued, a read of 8 times out and
    // drops those 5, so replies are never read in part.
    if (m_line.size() < capacity) {
        m_line.clear();
        return DevIoRet::TIMEOUT;
    }
    out.assign(m_line.begin(), m_line.begin() + static_cast<std::ptrdiff_t>(capacity));
    m_line.erase(m_line.begin(), m_line.begin() + static_cast<std::ptrdiff_t>(capacity));
    return DevIoRet::OK;
}

namespace {

std::string* g_scratch = nullptr;

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    return remove(path);
}

void RemoveScratch() {
    // FTW_DEPTH visits a folder's entries before the folder, so each folder is empty when removed;
    // FTW_PHYS keeps links from being followed.
    if (g_scratch != nullptr) nftw(g_scratch->c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

int RemoveEntryBelow(const char* path, const struct stat* st, int type, struct FTW* at) {
    // Level 0 is the scratch folder itself, skipped so ClearScratch empties it but keeps it.
    return at->level == 0 ? 0 : RemoveEntry(path, st, type, at);
}

}  // namespace

std::deque<Bytes> NextReplies(Input& in, size_t max) {
    std::deque<Bytes> replies;
    while (!in.empty() && replies.size() < max) replies.push_back(NextReply(in));
    return replies;
}

std::vector<std::pair<uint8_t, uint8_t>> Operations(Input& in, size_t max) {
    // Between 1 and max operations, each read as a selector byte then an argument byte; a byte of
    // 7 with max 4 gives 4. max must not be zero.
    const size_t count = 1 + in.byte() % max;
    std::vector<std::pair<uint8_t, uint8_t>> ops;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t which = in.byte();
        ops.emplace_back(which, in.byte());
    }
    return ops;
}

_cosDeviceContext TimedContext(uint32_t ms) {
    _cosDeviceContext dc;
    memset(&dc, 0, sizeof(dc));
    dc.timeoutFlag = 1;
    dc.timeoutMs = ms;
    return dc;
}

KeyBlock::KeyBlock(_CmdCryptAlgID alg, const Bytes& key, const Bytes& iv) {
    (void)crypt.setSymmKey(alg, CMDCRYPT_MODE_CBC, key.data(), key.size(), iv.data(), iv.size());
}

bool PrepareReply(CmdSet& reply, uint8_t selector, const UnwrapBits& bits) {
    // With the no-buffer bit the reply keeps the buffer it was built with; otherwise it is reset,
    // and the one-byte bit shrinks its room to 1. A failed reset skips the unwrap.
    if ((selector & bits.noBuffer) != 0) return true;
    if (reply.resetInData() != 0) return false;
    if ((selector & bits.oneByte) != 0) reply.m_inDataLen = 1;
    return true;
}

void UnwrapSelected(CmdProtocal& framer, ProtocalParam* param, const KeyBlock& keys, const UnwrapBits& bits,
                    const uint8_t* data, size_t size, std::unique_ptr<CmdSet> reply) {
    // data[0] is read unchecked: callers must pass at least one byte, as the targets do.
    const uint8_t selector = data[0];
    if (!PrepareReply(*reply, selector, bits)) return;
    const CmdCryptParam* crypt = (selector & bits.keyBlock) != 0 ? &keys.crypt : nullptr;
    (void)framer.unwrapCmd(crypt, param, data + 1, size - 1, reply.get());
}

void SealOstrelExCrc(Bytes& in) {
    const size_t from = 7;
    // The 8-byte header starts at offset 7, and its last two bytes give the big-endian body length
    // n. With n = 4 the CRC covers bytes 7 to 18 and lands big-endian in bytes 19 and 20, so at
    // least 21 bytes are needed or nothing changes.
    if (in.size() < from + 8) return;
    const size_t n = (static_cast<size_t>(in[from + 6]) << 8) | in[from + 7];
    if (from + 8 + n + 2 > in.size()) return;
    const uint16_t crc = CmdProtocal::crc16_calc(in.data() + from, 8 + n);
    in[from + 8 + n] = static_cast<uint8_t>(crc >> 8);
    in[from + 9 + n] = static_cast<uint8_t>(crc);
}

Bytes UnwrapMassAnswer(CmdProtocal& framer, ProtocalParam* param, std::unique_ptr<CmdSet> (*newReply)(unsigned),
                       const uint8_t* data, size_t size) {
    // Mode bits: low two pick the reply kind, bit 2 reseals the CRC, bit 3 keeps the reply's
    // constructed buffer, bit 4 sets its room to 16 when it has one. The bytes handed to the
    // framer are returned.
    const uint8_t mode = data[0];
    Bytes in(data + 1, data + size);
    if ((mode & 0x04) != 0) SealOstrelExCrc(in);
    std::unique_ptr<CmdSet> reply = newReply(mode & 3);
    if ((mode & 0x08) == 0) reply->resetInData();
    if ((mode & 0x10) != 0 && reply->m_inData != nullptr) reply->m_inDataLen = 16;
    // An empty input is passed as a pointer to a zero byte with length 0, so the framer never gets
    // null.
    const unsigned char none = 0;
    (void)framer.unwrapCmd(nullptr, param, in.empty() ? &none : in.data(), in.size(), reply.get());
    return in;
}

const std::string& ScratchDir() {
    // Built once: /dev/shm is tried before /tmp, and the first folder made is recorded for removal
    // at exit; if both fail the path is empty and ClearScratch does nothing.
    static const std::string dir = [] {
        for (const char* base : {"/dev/shm", "/tmp"}) {
            std::string pattern = std::string(base) + "/qvfuzz.XXXXXX";
            if (mkdtemp(&pattern[0]) != nullptr) {
                g_scratch = new std::string(pattern);
                atexit(RemoveScratch);
                return pattern;
            }
        }
        return std::string();
    }();
    return dir;
}

void ClearScratch() {
    const std::string& dir = ScratchDir();
    if (!dir.empty()) nftw(dir.c_str(), RemoveEntryBelow, 16, FTW_DEPTH | FTW_PHYS);
}

bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    // Created or truncated with mode 0600; partial writes are retried, a failed or zero-byte write
    // stops the loop, and true means every byte went out.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    return done == size;
}

}  // namespace qvfuzz
