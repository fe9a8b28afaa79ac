/*
 * Simulates a vendor disk for tests, answering the transfers a FakeTransport delivers to it. The
 * free helpers frame request and reply sectors (length field, body, CRC-16/Kermit, zero fill,
 * fixed trailer) and run raw AES-256-ECB under a key, where an empty key means no encryption.
 * FakeDisk splits each transfer into its length-prefixed CDB and payload, matches the CDB against
 * a table of vendor blocks, then applies writes to its state or builds the answer to reads. A
 * Command write queues one reply sector that the next ReplyRead returns. Every accepted transfer
 * is logged as an Event, and protocol mismatches are collected as Errors, all under one recursive
 * mutex.
 */
#include "fake_disk.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "COSAPI/device/FPDiskDefaults.h"
#include "module_frame_codec.h"

namespace qvtest {
namespace disk {

namespace {
// The 32 characters of each text, without the terminator, become the AES-256 keys kKeyA and kKeyB
// below.
const char kKeyAText[] = "MOVRATGLUNBEPKIZCHOWDYQS4815739J";
const char kKeyBText[] = "TUGHWOLPNAKYJEMB5207384619ZSXQIV";
const uint8_t kTrailer[4] = {0xF6, 0x28, 0x55, 0xAA};
// Offset of the four trailer bytes. Request, reply and serial sectors all carry them there, and
// DecodeRequest requires zeros from the end of the CRC up to this offset.
constexpr size_t kTrailerAt = 508;

void PutTrailer(Bytes& sector) {
    memcpy(sector.data() + kTrailerAt, kTrailer, sizeof(kTrailer));
}
}  // namespace

const Bytes kKeyA(kKeyAText, kKeyAText + 32);
const Bytes kKeyB(kKeyBText, kKeyBText + 32);

// Builds a zeroed sector with the marker text from byte 0, the marker byte at 32 and the firm text
// from byte 33.
Bytes TulmMarker() {
    Bytes m(kSector, 0);
    const std::string text = QV_TULM_MARKER_TEXT;
    const std::string firm = QV_TULM_MARKER_FIRM;
    std::copy(text.begin(), text.end(), m.begin());
    m[32] = QV_TULM_MARKER_BYTE;
    std::copy(firm.begin(), firm.end(), m.begin() + 33);
    return m;
}

// Returns false on a key shorter than 32 bytes, an input that is not whole 16-byte blocks, or any
// OpenSSL failure. With padding off, the output is as long as the input.
bool Aes256Ecb(const Bytes& key, const Bytes& in, bool encrypt, Bytes* out) {
    if (key.size() < 32 || in.size() % 16 != 0 || out == nullptr) return false;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx) return false;
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1)
        return false;
    // Padding stays off so that a multiple-of-16 input maps to the same length and decryption
    // never strips bytes.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // The extra 16 bytes are room EVP may use; the resize below trims to what was actually
    // written.
    out->assign(in.size() + 16, 0);
    int n = 0;
    int tail = 0;
    // An empty input skips the update call, so it yields an empty output after the final call.
    if (!in.empty() && EVP_CipherUpdate(ctx.get(), out->data(), &n, in.data(), static_cast<int>(in.size())) != 1)
        return false;
    if (EVP_CipherFinal_ex(ctx.get(), out->data() + n, &tail) != 1) return false;
    out->resize(static_cast<size_t>(n + tail));
    return true;
}

// An empty key passes data through unchanged, and a failed cipher yields an empty vector. The same
// holds for Decrypt, so callers detect failure by the length.
Bytes Encrypt(const Bytes& key, const Bytes& plain) {
    if (key.empty()) return plain;
    Bytes out;
    return Aes256Ecb(key, plain, true, &out) ? out : Bytes();
}

Bytes Decrypt(const Bytes& key, const Bytes& cipher) {
    if (key.empty()) return cipher;
    Bytes out;
    return Aes256Ecb(key, cipher, false, &out) ? out : Bytes();
}

// Builds a transfer as Respond parses it: one byte holding the CDB length, the CDB, then the
// payload.
Bytes Transfer(const Bytes& cdb, const Bytes& payload) {
    Bytes t;
    t.push_back(static_cast<uint8_t>(cdb.size()));
    t.insert(t.end(), cdb.begin(), cdb.end());
    t.insert(t.end(), payload.begin(), payload.end());
    return t;
}

// The total length counts its own two bytes. For example, a 10-byte body gives 00 0C, the body in
// bytes 2..11, and the CRC high byte first in 12 and 13, followed by zeros up to the trailer.
Bytes BodySector(const Bytes& body) {
    Bytes s(kSector, 0);
    const size_t t = body.size() + 2;
    s[0] = static_cast<uint8_t>(t >> 8);
    s[1] = static_cast<uint8_t>(t);
    std::copy(body.begin(), body.end(), s.begin() + 2);
    const uint16_t crc = Crc16Kermit(body);
    s[2 + body.size()] = static_cast<uint8_t>(crc >> 8);
    s[3 + body.size()] = static_cast<uint8_t>(crc);
    PutTrailer(s);
    return s;
}

// The 8-byte header is 55 AA 00 cmd 00 00 and the data length high byte first. DecodeRequest
// recognises a command by exactly this pattern.
Bytes CommandSector(uint8_t cmd, const Bytes& data) {
    Bytes body = {
        0x55, 0xAA, 0x00, cmd, 0x00, 0x00, static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
    body.insert(body.end(), data.begin(), data.end());
    return BodySector(body);
}

Bytes ApduSector(const Bytes& apdu) {
    return CommandSector(0x00, apdu);
}

// A stream body has no header. It decodes as a Stream unless its first bytes happen to form a
// valid command header.
Bytes StreamSector(const Bytes& stream) {
    return BodySector(stream);
}

// Unlike request sectors, a reply starts with its header at byte 0 and has no total-length field.
// Its CRC covers the header and field together.
Bytes ReplySector(uint8_t cmd, uint8_t status, const Bytes& field, int crcDelta) {
    Bytes s(kSector, 0);
    const uint8_t head[8] = {0x55,
                             0xAA,
                             0x00,
                             cmd,
                             0x00,
                             status,
                             static_cast<uint8_t>(field.size() >> 8),
                             static_cast<uint8_t>(field.size())};
    memcpy(s.data(), head, sizeof(head));
    std::copy(field.begin(), field.end(), s.begin() + 8);
    // A nonzero crcDelta shifts the stored CRC to produce a corrupt reply; for example, 1 stores
    // the correct value plus one, modulo 0x10000.
    const uint16_t crc = static_cast<uint16_t>(Crc16Kermit(s.data(), 8 + field.size()) + crcDelta);
    s[8 + field.size()] = static_cast<uint8_t>(crc >> 8);
    s[9 + field.size()] = static_cast<uint8_t>(crc);
    PutTrailer(s);
    return s;
}

// Only bytes 1 and 3 are set; there is no CRC or trailer, so it is not a framed reply.
Bytes BusySector() {
    Bytes s(kSector, 0);
    s[1] = 0xD0;
    s[3] = 0x01;
    return s;
}

// Checks, in order, the size, the total length, the CRC, the zero fill and the trailer. On the
// first failure it stores a reason in why when why is given, and leaves out untouched.
bool DecodeRequest(const Bytes& s, Request* out, std::string* why) {
    auto fail = [why](const std::string& w) {
        if (why != nullptr) *why = w;
        return false;
    };
    if (s.size() != kSector) return fail("sector of " + std::to_string(s.size()) + " bytes");
    const size_t t = (static_cast<size_t>(s[0]) << 8) | s[1];
    // The body runs from byte 2 to t-1 and the CRC sits at t and t+1, so t+2 may not pass the
    // trailer offset.
    if (t < 2 || 2 + t > kTrailerAt) return fail("total length " + std::to_string(t));
    const Bytes body(s.begin() + 2, s.begin() + static_cast<long>(t));
    const uint16_t crc = Crc16Kermit(body);
    if (s[t] != static_cast<uint8_t>(crc >> 8) || s[t + 1] != static_cast<uint8_t>(crc)) return fail("bad CRC");
    for (size_t i = t + 2; i < kTrailerAt; i++)
        if (s[i] != 0) return fail("fill byte at " + std::to_string(i));
    if (memcmp(s.data() + kTrailerAt, kTrailer, sizeof(kTrailer)) != 0) return fail("no trailer");
    // The length in bytes 6..7 must equal the data actually present. A 5-byte body, or one whose
    // length field disagrees, is treated as a stream with its whole body as data.
    const bool command = body.size() >= 8 && body[0] == 0x55 && body[1] == 0xAA && body[2] == 0 && body[4] == 0 &&
                         body[5] == 0 && ((static_cast<size_t>(body[6]) << 8) | body[7]) == body.size() - 8;
    if (command) {
        out->kind = Request::Command;
        out->cmd = body[3];
        out->data.assign(body.begin() + 8, body.end());
    } else {
        out->kind = Request::Stream;
        out->cmd = 0;
        out->data = body;
    }
    return true;
}

}  // namespace disk

namespace {

using disk::Bytes;
using Kind = FakeDisk::Event::Kind;

// A vendor block: its bytes, which of them vary (bit i: byte i), direction
// and whether its payload travels under the command key.
struct Block {
    Kind kind;
    bool write;
    uint8_t bytes[disk::kCdbLen];
    uint16_t variable;
    bool commandKey;
};

// Bit i of a mask frees CDB byte i from matching. 0x07F8 sets bits 3..10, the little-endian first
// sector and count.
constexpr uint16_t kSectorFields = 0x07F8;  // bytes 3..10: first sector and count
constexpr uint16_t kKeyIndex = 0x0008;      // byte 3
constexpr uint16_t kSelector = 0x0040;      // byte 6

// The first entry whose fixed bytes all match wins, so order matters where patterns could overlap.
// Two CDB forms map to PartitionRead.
const Block kBlocks[] = {
    {Kind::Command, true, {0x3B, 0x02, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x4F, 0}, 0, true},
    {Kind::ReplyRead, false, {0x3C, 0x01, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x4F, 0}, 0, true},
    {Kind::VendorMode, true, {0x3B, 0x03, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x4F, 0}, 0, true},
    {Kind::BootRom, true, {0x3B, 0x01}, 0, true},
    {Kind::ExternalAuth, true, {0x3B, 0x07, 0x01}, kKeyIndex, true},
    {Kind::IsoWrite, true, {0x3B, 0x05}, kSectorFields, false},
    {Kind::SerialWrite, true, {0x3B, 0x04}, 0, false},
    {Kind::SerialRead, false, {0x3C, 0x03}, 0, false},
    {Kind::VersionRead, false, {0x3C, 0x05, 0x01}, 0, false},
    {Kind::ChallengeRead, false, {0x3C, 0x06, 0x01}, 0, false},
    {Kind::IsoRead, false, {0x3C, 0x02}, kSectorFields, false},
    {Kind::StatusRead, false, {0x3C, 0x04, 0x05, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0}, kSelector, true},
    {Kind::ControlWrite, true, {0x3B, 0x09, 0x03, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0}, 0, true},
    {Kind::PartitionRead, false, {0x3C, 0x04, 0x02}, 0, true},
    {Kind::PartitionRead, false, {0x3C, 0x04, 0x02, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0}, 0, true},
    {Kind::PartitionWrite, true, {0x3B, 0x08}, 0, true},
    {Kind::SectorRead, false, {0x3C, 0x02, 0x05}, kSectorFields, false},
    {Kind::SectorWrite, true, {0x3B, 0x05, 0x05}, kSectorFields, false},
    {Kind::RandomRead, false, {0x3C, 0x06, 0x01, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0}, 0, false},
    {Kind::DeviceAuth, true, {0x3B, 0x07, 0x01, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0}, 0, false},
    {Kind::DiskInfoRead, false, {0x3C, 0x05, 0x01, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0}, 0, true},
};

// Accepts only CDBs of exactly kCdbLen bytes. Returns null when no entry matches.
const Block* FindBlock(const Bytes& cdb) {
    if (cdb.size() != disk::kCdbLen) return nullptr;
    for (const Block& b : kBlocks) {
        bool match = true;
        for (size_t i = 0; i < disk::kCdbLen && match; i++)
            if (!(b.variable & (1u << i)) && cdb[i] != b.bytes[i]) match = false;
        if (match) return &b;
    }
    return nullptr;
}

// Reads four bytes low first; for example, 01 02 00 00 gives 513.
uint32_t LittleEndian32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// The range is clipped to the vector's size, so an empty or out-of-range span counts as zero.
bool ZeroFrom(const Bytes& b, size_t from, size_t to) {
    for (size_t i = from; i < to && i < b.size(); i++)
        if (b[i] != 0) return false;
    return true;
}

}  // namespace

// Default challenge bytes are C0..DF, random bytes 40, 43, 46, and so on in steps of 3, and the
// version is 01 02 03 04. The disk then installs itself as the transport's responder.
FakeDisk::FakeDisk(FakeTransport& transport) : m_transport(transport) {
    m_challenge.assign(32, 0);
    for (size_t i = 0; i < 32; i++) m_challenge[i] = static_cast<uint8_t>(0xC0 + i);
    m_version = {0x01, 0x02, 0x03, 0x04};
    m_random.assign(32, 0);
    for (size_t i = 0; i < 32; i++) m_random[i] = static_cast<uint8_t>(0x40 + 3 * i);
    m_transport.SetResponder(
        [this](const FakeTransport::Transfer& t, std::vector<uint8_t>& reply) { return Respond(t, reply); });
}

// Unhooks the responder so the transport keeps no callback into a destroyed disk.
FakeDisk::~FakeDisk() {
    m_transport.SetResponder(nullptr);
}

void FakeDisk::SetCommandKey(const Bytes& key) {
    Store(m_key, key);
}

void FakeDisk::SetHostKeys(const Bytes& key0, const Bytes& key1) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_hostKeys[0] = key0;
    m_hostKeys[1] = key1;
}

void FakeDisk::SetChallenge(const Bytes& challenge32) {
    Store(m_challenge, challenge32);
}

void FakeDisk::SetSerial(const Bytes& serial) {
    Store(m_serial, serial);
}

void FakeDisk::SetSerialLengthByte(int lengthByte) {
    Store(m_serialLengthByte, lengthByte);
}

void FakeDisk::SetVersion(const Bytes& version4) {
    Store(m_version, version4);
}

void FakeDisk::SetDeviceText(const std::string& text) {
    Store(m_deviceText, text);
}

void FakeDisk::SetModuleText(const Bytes& text) {
    Store(m_moduleText, text);
}

void FakeDisk::SetExtInfo(const Bytes& ext) {
    Store(m_extInfo, ext);
}

// Shorter input is zero-padded and longer input is cut to one sector.
void FakeDisk::SetIsoSector(uint32_t sector, const Bytes& bytes512) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Bytes s = bytes512;
    s.resize(disk::kSector, 0);
    m_iso[sector] = s;
}

// Sectors never written read as zeros.
FakeDisk::Bytes FakeDisk::IsoSector(uint32_t sector) const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = m_iso.find(sector);
    return it == m_iso.end() ? Bytes(disk::kSector, 0) : it->second;
}

void FakeDisk::SetLoaderGuard(const Bytes& guard) {
    Store(m_loaderGuard, guard);
}

// StatusRead copies these two bytes to the start of the answer for a CDB whose byte 6 equals the
// selector.
void FakeDisk::SetLockState(uint8_t selector, uint8_t first, uint8_t second) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_lockState[selector] = Bytes{first, second};
}

void FakeDisk::SetPartitionSector(const Bytes& sector) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_partition = sector;
    m_partition.resize(disk::kSector, 0);
}

FakeDisk::Bytes FakeDisk::PartitionSector() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_partition.empty() ? Bytes(disk::kSector, 0) : m_partition;
}

void FakeDisk::SetDataSector(uint32_t sector, const Bytes& bytes512) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Bytes s = bytes512;
    s.resize(disk::kSector, 0);
    m_dataSectors[sector] = s;
}

FakeDisk::Bytes FakeDisk::DataSector(uint32_t sector) const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = m_dataSectors.find(sector);
    return it == m_dataSectors.end() ? Bytes(disk::kSector, 0) : it->second;
}

void FakeDisk::SetRandom(const Bytes& random32) {
    Store(m_random, random32);
}

void FakeDisk::SetMarker(const Bytes& marker512) {
    Store(m_marker, marker512);
}

void FakeDisk::SetDiskInfo(const Bytes& info) {
    Store(m_diskInfo, info);
}

// After the event is logged, a transfer of this kind gets an empty reply and this code, although
// its effects on state have already happened.
void FakeDisk::SetFailure(Event::Kind kind, uint32_t code) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_failures[kind] = code;
}

// This many ReplyReads get the busy sector before the pending reply. SIZE_MAX keeps the disk busy
// for good.
void FakeDisk::SetBusyReads(size_t n) {
    Store(m_busyReads, n);
}

// A handler for a command number takes precedence over the built-in answers to that number.
void FakeDisk::SetCommandHandler(uint8_t cmd, CommandHandler handler) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_handlers[cmd] = std::move(handler);
}

void FakeDisk::SetStreamHandler(CommandHandler handler) {
    Store(m_streamHandler, handler);
}

void FakeDisk::SetBlockHandler(BlockHandler handler) {
    Store(m_blockHandler, handler);
}

bool FakeDisk::VendorMode() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_vendorMode;
}

FakeDisk::Bytes FakeDisk::Serial() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_serial;
}

std::vector<FakeDisk::Event> FakeDisk::Events() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_events;
}

std::vector<FakeDisk::Event> FakeDisk::EventsOf(Event::Kind kind) const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<Event> out;
    for (const Event& e : m_events)
        if (e.kind == kind) out.push_back(e);
    return out;
}

std::vector<std::string> FakeDisk::Errors() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_errors;
}

void FakeDisk::ClearEvents() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_events.clear();
    m_errors.clear();
}

// Takes no lock itself; its callers run under m_mutex.
void FakeDisk::Error(const std::string& what) {
    m_errors.push_back(what);
}

// Runs under the recursive mutex, which lets OnRead call DataSector and IsoSector, and those lock
// again.
uint32_t FakeDisk::Respond(const FakeTransport::Transfer& t, Bytes& reply) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const Bytes& sent = t.sent;
    Event e;
    e.write = t.direction == DEVIO_DIRECTION_WRITE;
    if (t.direction != DEVIO_DIRECTION_WRITE && t.direction != DEVIO_DIRECTION_READ) {
        Error("transfer direction " + std::to_string(t.direction));
        return DevIoRet::COMMUNICATE_FAIL;
    }
    // The first byte is the CDB length, so the transfer must hold at least that many bytes after
    // it. Failures here log no event.
    if (sent.empty() || sent.size() < 1u + sent[0]) {
        Error("transfer of " + std::to_string(sent.size()) + " bytes without its CDB");
        return DevIoRet::COMMUNICATE_FAIL;
    }
    e.cdb.assign(sent.begin() + 1, sent.begin() + 1 + sent[0]);
    const Bytes payload(sent.begin() + 1 + sent[0], sent.end());
    // A read carrying payload is logged as an error but still answered.
    if (!e.write && !payload.empty()) Error("read carrying " + std::to_string(payload.size()) + " payload bytes");
    e.recvCapacity = e.write ? 0 : t.recvCapacity;

    uint32_t result = DevIoRet::OK;
    Bytes answer;
    // A block handler that returns true takes the transfer over completely. The event is then
    // Other and records the payload for a write or the answer for a read.
    if (m_blockHandler && m_blockHandler(e.cdb, e.write, payload, &answer)) {
        e.kind = Kind::Other;
        e.data = e.write ? payload : answer;
    } else if (e.write) {
        OnWrite(e.cdb, payload, e);
    } else {
        result = OnRead(e.cdb, t.recvCapacity, e, answer);
    }
    if (!e.write) {
        // Answers longer than the caller's buffer are cut to its capacity.
        if (answer.size() > t.recvCapacity) answer.resize(t.recvCapacity);
        reply = answer;
    }
    m_events.push_back(e);
    // Looked up after logging, so injected failures still appear in Events with their kind.
    auto failure = m_failures.find(e.kind);
    if (failure != m_failures.end()) {
        reply.clear();
        return failure->second;
    }
    return result;
}

// The payload must be exactly one sector and decrypt under m_key, or under no key when m_key is
// empty. On failure it returns a sector of 0xFF, so callers can index it without checks, and
// e.data stays as it was.
FakeDisk::Bytes FakeDisk::CommandPayload(const Bytes& payload, Event& e) {
    if (payload.size() != disk::kSector) {
        Error("block payload of " + std::to_string(payload.size()) + " bytes");
        return Bytes(disk::kSector, 0xFF);
    }
    Bytes plain = disk::Decrypt(m_key, payload);
    if (plain.size() != disk::kSector) {
        Error("payload does not decrypt");
        return Bytes(disk::kSector, 0xFF);
    }
    e.data = plain;
    return plain;
}

void FakeDisk::OnWrite(const Bytes& cdb, const Bytes& payload, Event& e) {
    const Block* b = FindBlock(cdb);
    if (b == nullptr || !b->write) {
        e.kind = Kind::Other;
        e.data = payload;
        // Writes whose CDB starts with 0xFC are logged as Other without an error.
        if (cdb.empty() || cdb[0] != 0xFC) Error("unknown write block");
        return;
    }
    e.kind = b->kind;
    switch (b->kind) {
    case Kind::Command: {
        // Cleared first so that a request that fails to decode leaves no stale reply; the next
        // ReplyRead then fails instead.
        m_havePending = false;
        Bytes plain = CommandPayload(payload, e);
        disk::Request req;
        std::string why;
        if (!disk::DecodeRequest(plain, &req, &why)) {
            Error("request sector: " + why);
            return;
        }
        e.cmd = req.cmd;
        e.stream = req.kind == disk::Request::Stream;
        e.data = req.data;
        Reply r;
        uint8_t replyCmd = req.cmd;
        if (e.stream) {
            // A stream's reply carries byte 3 of the stream data as its command, or 0 when there
            // are 3 bytes or fewer.
            replyCmd = req.data.size() > 3 ? req.data[3] : 0;
            if (m_streamHandler) r = m_streamHandler(req);
        } else if (m_handlers.count(req.cmd) != 0) {
            r = m_handlers[req.cmd](req);
        } else if (req.cmd == 0x7F) {
            r.field = m_moduleText;
        } else if (req.cmd == 0x7E) {
            r.field = m_extInfo;
        } else if (req.cmd == 0x55) {
            r.status = 0;
        } else if (req.cmd == 0x7A) {
            // With no guard set any data passes; otherwise the data must equal the guard exactly,
            // else status 0x0E.
            r.status = (m_loaderGuard.empty() || req.data == m_loaderGuard) ? 0x00 : 0x0E;
        } else {
            Error("unknown command " + std::to_string(req.cmd));
            r.status = 0x0E;
        }
        // The reply waits in m_pending until one ReplyRead takes it.
        m_pending = disk::ReplySector(replyCmd, r.status, r.field);
        m_havePending = true;
        return;
    }
    // The payload is AA 55 to open vendor mode or 55 AA to close it, and zeros after that.
    case Kind::VendorMode: {
        Bytes p = CommandPayload(payload, e);
        if (!ZeroFrom(p, 2, p.size())) Error("vendor-mode payload not zero-filled");
        if (p[0] == 0xAA && p[1] == 0x55) m_vendorMode = true;
        else if (p[0] == 0x55 && p[1] == 0xAA) m_vendorMode = false;
        else Error("vendor-mode payload neither open nor close");
        return;
    }
    case Kind::BootRom: {
        Bytes p = CommandPayload(payload, e);
        if (memcmp(p.data(), "BOOTROM", 7) != 0 || !ZeroFrom(p, 7, p.size())) Error("boot ROM payload");
        return;
    }
    case Kind::ExternalAuth: {
        // The key index comes from CDB byte 3, the one byte FindBlock leaves free for this block.
        e.keyIndex = cdb[3];
        Bytes p = CommandPayload(payload, e);
        if (!ZeroFrom(p, 64, p.size())) Error("authentication payload not zero-filled");
        if (e.keyIndex > 1) {
            Error("authentication with key index " + std::to_string(e.keyIndex));
            return;
        }
        const Bytes r(p.begin(), p.begin() + 32);
        const Bytes enc(p.begin() + 32, p.begin() + 64);
        Bytes x;
        // A host key shorter than 32 bytes, including an unset one, fails here and counts as a
        // missing key.
        if (!disk::Aes256Ecb(m_hostKeys[e.keyIndex], enc, false, &x)) {
            Error("no host key " + std::to_string(e.keyIndex));
            return;
        }
        bool ok = m_challenge.size() == 32;
        // Succeeds when the decrypted second half XOR the first half gives the challenge; for
        // example, with challenge byte C0 and r[0] = 0F, x[0] must be CF.
        for (size_t i = 0; ok && i < 32; i++) ok = (x[i] ^ r[i]) == m_challenge[i];
        e.authOk = ok;
        return;
    }
    case Kind::IsoWrite: {
        e.sector = LittleEndian32(cdb, 3);
        e.count = LittleEndian32(cdb, 7);
        e.data = payload;
        if (!ZeroFrom(cdb, 11, cdb.size())) Error("ISO write block tail");
        // The payload must hold exactly count sectors; a mismatch stores nothing. A count of 0
        // with an empty payload passes and stores nothing.
        if (payload.size() != static_cast<size_t>(e.count) * disk::kSector) {
            Error("ISO write of " + std::to_string(payload.size()) + " bytes for " + std::to_string(e.count) +
                  " sectors");
            return;
        }
        for (uint32_t i = 0; i < e.count; i++)
            m_iso[e.sector + i] = Bytes(payload.begin() + i * disk::kSector, payload.begin() + (i + 1) * disk::kSector);
        return;
    }
    case Kind::SerialWrite: {
        e.data = payload;
        if (payload.size() != disk::kSector) {
            Error("serial block of " + std::to_string(payload.size()) + " bytes");
            return;
        }
        // The layout is byte 0 holding the length n, the serial in bytes 1..n, zeros up to 508,
        // and the trailer bytes at 508. For example, n = 8 puts the serial in 1..8.
        const size_t n = payload[0];
        if (1 + n > disk::kSector - 4 || !ZeroFrom(payload, 1 + n, 508) ||
            memcmp(payload.data() + 508, "\xF6\x28\x55\xAA", 4) != 0) {
            Error("serial block layout");
            return;
        }
        m_serial.assign(payload.begin() + 1, payload.begin() + 1 + n);
        return;
    }
    case Kind::DeviceAuth: {
        e.data = payload;
        // The key is m_random with its byte order reversed. With the default random it starts 9D
        // and ends 40. A random shorter than 32 bytes makes the decryption fail.
        Bytes key(m_random.rbegin(), m_random.rend());
        Bytes plain;
        if (payload.size() != disk::kSector || !disk::Aes256Ecb(key, payload, false, &plain)) {
            Error("device authentication block of " + std::to_string(payload.size()) + " bytes");
            return;
        }
        e.data = plain;
        // With no marker set, any payload that decrypts is accepted.
        e.authOk = m_marker.empty() || plain == m_marker;
        return;
    }
    case Kind::ControlWrite: {
        Bytes p = CommandPayload(payload, e);
        // Byte 0 must be FE; byte 1 is free and bytes 2..507 must be zero.
        if (p[0] != 0xFE || !ZeroFrom(p, 2, 508)) Error("control block layout");
        return;
    }
    case Kind::PartitionWrite: {
        // A payload that fails CommandPayload stores its 0xFF-filled sector as the partition.
        m_partition = CommandPayload(payload, e);
        return;
    }
    case Kind::SectorWrite: {
        e.sector = LittleEndian32(cdb, 3);
        e.count = LittleEndian32(cdb, 7);
        e.data = payload;
        if (!ZeroFrom(cdb, 11, cdb.size())) Error("sector write block tail");
        if (payload.size() != static_cast<size_t>(e.count) * disk::kSector) {
            Error("sector write of " + std::to_string(payload.size()) + " bytes for " + std::to_string(e.count) +
                  " sectors");
            return;
        }
        for (uint32_t i = 0; i < e.count; i++)
            m_dataSectors[e.sector + i] =
                Bytes(payload.begin() + i * disk::kSector, payload.begin() + (i + 1) * disk::kSector);
        return;
    }
    default: return;
    }
}

// Read blocks answer in plain form unless a case encrypts under m_key. Cases that encrypt return
// early so that e.data keeps the plain sector instead of the ciphertext recorded at the end.
uint32_t FakeDisk::OnRead(const Bytes& cdb, size_t capacity, Event& e, Bytes& answer) {
    const Block* b = FindBlock(cdb);
    if (b == nullptr || b->write) {
        e.kind = Kind::Other;
        Error("unknown read block");
        return DevIoRet::COMMUNICATE_FAIL;
    }
    e.kind = b->kind;
    switch (b->kind) {
    case Kind::ReplyRead:
        // A busy answer leaves the pending reply in place for a later read.
        if (m_busyReads > 0) {
            if (m_busyReads != SIZE_MAX) m_busyReads--;
            answer = disk::Encrypt(m_key, disk::BusySector());
            e.data = disk::BusySector();
            return DevIoRet::OK;
        }
        if (!m_havePending) {
            Error("reply read without a command");
            return DevIoRet::COMMUNICATE_FAIL;
        }
        e.data = m_pending;
        answer = disk::Encrypt(m_key, m_pending);
        m_havePending = false;
        return DevIoRet::OK;
    case Kind::SerialRead:
        answer.assign(disk::kSector, 0);
        // A nonnegative m_serialLengthByte overrides the real length, letting the length byte
        // disagree with the serial bytes that follow.
        answer[0] = static_cast<uint8_t>(m_serialLengthByte >= 0 ? m_serialLengthByte : m_serial.size());
        std::copy(m_serial.begin(), m_serial.begin() + std::min<size_t>(m_serial.size(), disk::kSector - 1),
                  answer.begin() + 1);
        break;
    case Kind::VersionRead:
        answer.assign(disk::kSector, 0);
        std::copy(m_version.begin(), m_version.begin() + std::min<size_t>(m_version.size(), 4), answer.begin());
        // Up to 24 characters of the device text go to the even offsets 4, 6, 8 and so on, with
        // zeros between them.
        for (size_t i = 0; i < m_deviceText.size() && i < 24; i++)
            answer[4 + 2 * i] = static_cast<uint8_t>(m_deviceText[i]);
        break;
    case Kind::ChallengeRead:
        answer.assign(disk::kSector, 0);
        // The challenge occupies bytes 32..63 of the answer and the rest stays zero.
        std::copy(m_challenge.begin(), m_challenge.begin() + std::min<size_t>(m_challenge.size(), 32),
                  answer.begin() + 32);
        break;
    case Kind::RandomRead:
        answer.assign(disk::kSector, 0);
        // The random bytes occupy bytes 2..33 of the answer.
        std::copy(m_random.begin(), m_random.begin() + std::min<size_t>(m_random.size(), 32), answer.begin() + 2);
        break;
    case Kind::DiskInfoRead: {
        e.data = m_diskInfo;
        e.data.resize(disk::kSector, 0);
        answer = disk::Encrypt(m_key, e.data);
        return DevIoRet::OK;
    }
    case Kind::StatusRead: {
        e.selector = cdb[6];
        Bytes plain(disk::kSector, 0);
        // An unset selector answers an all-zero sector.
        auto it = m_lockState.find(e.selector);
        if (it != m_lockState.end()) std::copy(it->second.begin(), it->second.end(), plain.begin());
        e.data = plain;
        answer = disk::Encrypt(m_key, plain);
        return DevIoRet::OK;
    }
    case Kind::PartitionRead: {
        e.data = m_partition.empty() ? Bytes(disk::kSector, 0) : m_partition;
        answer = disk::Encrypt(m_key, e.data);
        return DevIoRet::OK;
    }
    case Kind::SectorRead: {
        e.sector = LittleEndian32(cdb, 3);
        e.count = LittleEndian32(cdb, 7);
        if (!ZeroFrom(cdb, 11, cdb.size())) Error("sector read block tail");
        // The capacity must equal exactly count sectors. Otherwise an error is logged, and the
        // loop stops once the answer reaches capacity. For example, count 3 into two sectors of
        // room reads two sectors.
        if (static_cast<uint64_t>(e.count) * disk::kSector != capacity)
            Error("sector read of " + std::to_string(e.count) + " sectors into " + std::to_string(capacity) + " bytes");
        for (uint32_t i = 0; i < e.count && answer.size() < capacity; i++) {
            Bytes s = DataSector(e.sector + i);
            answer.insert(answer.end(), s.begin(), s.end());
        }
        break;
    }
    case Kind::IsoRead: {
        e.sector = LittleEndian32(cdb, 3);
        e.count = LittleEndian32(cdb, 7);
        // Unlike SectorRead, only a request larger than the capacity is an error here.
        if (static_cast<uint64_t>(e.count) * disk::kSector > capacity)
            Error("ISO read of " + std::to_string(e.count) + " sectors into " + std::to_string(capacity) + " bytes");
        for (uint32_t i = 0; i < e.count && answer.size() < capacity; i++) {
            Bytes s = IsoSector(e.sector + i);
            answer.insert(answer.end(), s.begin(), s.end());
        }
        break;
    }
    default: break;
    }
    e.data = answer;
    return DevIoRet::OK;
}

// m_disk attaches itself to m_transport in its constructor, so m_transport must be constructed
// before it.
FakeDiskDevice::FakeDiskDevice(_DEV_DEVTYPE devType, const std::string& name)
    : m_name(name), m_transport(devType, {name}), m_disk(m_transport) {}

FakeDiskDevice::~FakeDiskDevice() {
    // Disconnects only when handle() connected, and ignores the result.
    if (m_handle != nullptr) (void)DeviceIo_DisConnect_Ex(m_handle, nullptr);
}

// Connects on the first call. A failed connect leaves the handle null, so the next call tries
// again.
void* FakeDiskDevice::handle() {
    if (m_handle == nullptr) {
        const _DEVIO_ENUM_ELEMENT e = Element();
        if (DeviceIo_Connect_Ex(&e, nullptr, &m_handle) != DevIoRet::OK) m_handle = nullptr;
    }
    return m_handle;
}

}  // namespace qvtest
