// Helpers of the disk families' fuzz targets: a device on the fake transport
// whose reads the input scripts, a caller's buffer with a guard behind it,
// senders whose waits end soon, and the sectors the sector disks answer,
// built well-formed by the test disk's encoders (fake_disk.h) or left raw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/device/DevAPI.h"
#include "COSAPI/fingerprint/FPAPI.h"
#include "COSAPI/secondary/AuthAPI.h"
#include "COSAPI/secondary/DiskAPI.h"
#include "fake_disk.h"
#include "fake_transport.h"
#include "fuzz_support.h"

namespace qvfuzz {

// Ends the run when a property of the code under test does not hold.
inline void Require(bool holds) {
    if (!holds) abort();
}

// How a scripted answer meets the read that takes it.
enum class Fit : uint8_t {
    Whole,  // as given: longer than the read asks is the transport's BUFFER_TOO_SMALL
    Cut,    // cut to the bytes the read asks for, the rest dropped
    Peek,   // cut to the read, and kept for the next read unless taken whole
};

// A device on the fake transport whose reads take the scripted answers in
// order; a read with none left times out. Writes succeed; a transfer
// without data either way goes to the request hook when there is one.
class ReadScript {
public:
    using Transfer = qvtest::FakeTransport::Transfer;
    using RequestHook = std::function<uint32_t(const Transfer&)>;

    explicit ReadScript(_DEV_DEVTYPE devType) : m_fake(devType, {"fuzz0"}) {
        m_fake.SetResponder([this](const Transfer& t, Bytes& reply) { return Respond(t, reply); });
        const _DEVIO_ENUM_ELEMENT e = m_fake.Element("fuzz0");
        Require(DeviceIo_Connect_Ex(&e, nullptr, &m_handle) == DevIoRet::OK);
    }
    ~ReadScript() {
        if (m_handle != nullptr) (void)DeviceIo_DisConnect_Ex(m_handle, nullptr);
    }
    ReadScript(const ReadScript&) = delete;
    ReadScript& operator=(const ReadScript&) = delete;

    void* handle() const { return m_handle; }
    // Drops what came before: answers not read, the hook, the transfer log.
    void Start() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers.clear();
        m_hook = nullptr;
        m_fake.ClearTransfers();
    }
    void Add(Bytes answer, Fit fit = Fit::Cut) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers.emplace_back(std::move(answer), fit);
    }
    void OnRequest(RequestHook hook) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hook = std::move(hook);
    }

private:
    uint32_t Respond(const Transfer& t, Bytes& reply) {
        RequestHook hook;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (t.recvCapacity > 0) return Read(t.recvCapacity, reply);
            if (t.sent.empty()) hook = m_hook;
        }
        return hook ? hook(t) : uint32_t(DevIoRet::OK);
    }
    uint32_t Read(size_t capacity, Bytes& reply) {
        if (m_answers.empty()) return DevIoRet::TIMEOUT;
        auto& front = m_answers.front();
        reply = front.first;
        const bool whole = reply.size() <= capacity;
        if (front.second != Fit::Whole && !whole) reply.resize(capacity);
        if (whole || front.second != Fit::Peek) m_answers.pop_front();
        return DevIoRet::OK;
    }

    qvtest::FakeTransport m_fake;
    void* m_handle = nullptr;
    std::mutex m_mutex;
    std::deque<std::pair<Bytes, Fit>> m_answers;
    RequestHook m_hook;
};

// A caller's buffer of n bytes with a guard behind it that nothing may touch.
class Room {
public:
    explicit Room(size_t n) : m_size(n), m_bytes(n + kGuard, kFill) {}

    template <class T = unsigned char>
    T* as() {
        return reinterpret_cast<T*>(m_bytes.data());
    }
    size_t size() const { return m_size; }
    bool Intact() const {
        for (size_t i = m_size; i < m_bytes.size(); ++i)
            if (m_bytes[i] != kFill) return false;
        return true;
    }

private:
    static constexpr size_t kGuard = 16;
    static constexpr uint8_t kFill = 0xEE;
    size_t m_size;
    std::vector<uint8_t> m_bytes;
};

// An output by the two-call rule into a Room of n bytes, or none when
// sizing: call(buffer, &length) with length the room's size. The guard must
// stay whole and what is handed out must fit; the length handed out goes to
// *handed when given.
template <class Length, class Call>
uint32_t HandOut(size_t n, bool sizing, Call call, Length* handed = nullptr) {
    Room room(n);
    Length length = room.size();
    const uint32_t ret = call(sizing ? nullptr : room.as(), &length);
    Require(room.Intact());
    Require(ret != COSRet::OK || sizing || length <= room.size());
    if (handed != nullptr) *handed = length;
    return ret;
}

// Runs the input's operations, at most 12: for each a byte that picks it, a
// byte for its arguments, then what answers(in) scripts for it; run(pick,
// arg) runs it. Answers an operation leaves unread go before the next.
template <class Answers, class Run>
void RunOperations(Input& in, ReadScript& script, Answers answers, Run run) {
    for (int i = 0; i < 12 && !in.empty(); ++i) {
        const uint8_t pick = in.byte();
        const uint8_t arg = in.byte();
        script.Start();
        answers(in);
        run(pick, arg);
    }
    script.Start();
}

// How long the senders below wait for a busy or silent device (on the fuzz
// build's clock, which moves on by every pause skipped).
constexpr uint64_t kShortWaitMs = 30;

// A sector sender whose busy disk is read again for kShortWaitMs.
template <class Sender>
class QuickSector : public Sender {
public:
    QuickSector() { this->m_busyBoundMs = kShortWaitMs; }
};

// A disk object that does not pause after a control write.
template <class Disk>
class Unpaused : public Disk {
public:
    template <class... Args>
    explicit Unpaused(Args&&... args) : Disk(std::forward<Args>(args)...) {
        this->m_sleep = [](int) -> uint32_t { return 0; };
    }
};

// One answer of a sector disk, read from the input: a head byte whose bits
// 0-2 pick the kind and bit 3 sends it plain instead of under key, then
// what the kind reads:
//   0 reply sector: command, status, field (run)
//   1 data sectors: a run zero-filled to whole sectors
//   2 busy sector
//   3 raw bytes (run), handed over whole
//   4 reply sector whose CRC is off by one: command, status, field
//   5 APDU reply sector: status word (u16), data (run)
//   6 reply sector whose LEN is 0xFFFF: command, status, field
//   7 data bytes (run) as they are, cut to the read
inline void AddSectorAnswer(Input& in, const Bytes& key, ReadScript& script) {
    namespace disk = qvtest::disk;
    // Header, field and CRC before the trailer.
    constexpr size_t kMaxField = disk::kSector - 4 - 10;
    const uint8_t head = in.byte();
    const Bytes& k = (head & 0x08) != 0 ? Bytes() : key;
    switch (head & 0x07) {
    case 0:
    case 4:
    case 6: {
        const uint8_t cmd = in.byte();
        const uint8_t status = in.byte();
        const Bytes field = in.run(kMaxField);
        Bytes sector = disk::ReplySector(cmd, status, field, (head & 0x07) == 4 ? 1 : 0);
        if ((head & 0x07) == 6) sector[6] = sector[7] = 0xFF;
        script.Add(disk::Encrypt(k, sector));
        break;
    }
    case 1: {
        Bytes data = in.run();
        data.resize((data.size() / disk::kSector + 1) * disk::kSector, 0);
        script.Add(disk::Encrypt(k, data));
        break;
    }
    case 2: script.Add(disk::Encrypt(k, disk::BusySector())); break;
    case 3: script.Add(in.run(), Fit::Whole); break;
    case 5: {
        const uint16_t sw = in.u16();
        Bytes field = in.run(kMaxField - 2);
        field.push_back(static_cast<uint8_t>(sw >> 8));
        field.push_back(static_cast<uint8_t>(sw));
        script.Add(disk::Encrypt(k, disk::ReplySector(0x00, 0x00, field)));
        break;
    }
    default: script.Add(in.run()); break;
    }
}

// Up to max answers of a sector disk: their count (a byte), then each.
inline void AddSectorAnswers(Input& in, const Bytes& key, ReadScript& script, size_t max) {
    const size_t n = in.byte() % (max + 1);
    for (size_t i = 0; i < n && !in.empty(); ++i) AddSectorAnswer(in, key, script);
}

// The operations of the interfaces on a family's objects, one per call: op
// picks it, arg shapes its arguments. Every output goes to a Room, whose
// guard must stay whole, and what an operation hands out must fit it.

inline _COSAPI_FPRecord IndexRecord(uint64_t index) {
    _COSAPI_FPRecord r{};
    r.type = COSAPI_FPDATA_INDEX;
    r.index = index;
    return r;
}

inline void RunFPOperation(FPAPI& fp, void* h, uint8_t op, uint8_t arg) {
    const uint64_t capacity = arg % 40;
    switch (op % 11) {
    case 0: {
        _COSAPI_EnrollFPMessage message{};
        message.record = IndexRecord(arg & 0x7F);
        (void)fp.enrollFP(h, nullptr, (arg & 0x80) != 0 ? nullptr : &message);
        break;
    }
    case 1: {
        _COSAPI_FPRecord record{};
        (void)fp.getEnrollFPState(h, nullptr, nullptr, &record);
        break;
    }
    case 2: (void)fp.verifyFP(h, nullptr, nullptr); break;
    case 3:
    case 4: {
        Room room(capacity * ((op % 11) == 3 ? sizeof(_COSAPI_VerifyFPResult) : sizeof(_COSAPI_FPRecord)));
        const bool counting = (arg & 0x80) != 0;
        uint64_t count = capacity;
        const uint32_t ret = (op % 11) == 3
                                 ? fp.getVerifyFPState(h, nullptr, nullptr,
                                                       counting ? nullptr : room.as<_COSAPI_VerifyFPResult>(), &count)
                                 : fp.getFPList(h, nullptr, counting ? nullptr : room.as<_COSAPI_FPRecord>(), &count);
        Require(room.Intact());
        Require(ret != COSRet::OK || counting || count <= capacity);
        break;
    }
    case 5: {
        const _COSAPI_FPRecord record = IndexRecord(arg & 0x7F);
        (void)fp.deleteFP(h, nullptr, (arg & 0x80) != 0 ? nullptr : &record, 1);
        break;
    }
    case 6: {
        const _COSAPI_FPRecord record = IndexRecord(arg & 0x0F);
        Room room(arg >> 3);
        uint64_t length = room.size();
        const uint32_t ret = fp.readFPName(h, nullptr, &record, room.as<char>(), &length);
        Require(room.Intact());
        Require(ret != COSRet::OK || (length >= 1 && length <= room.size() && room.as<char>()[length - 1] == '\0'));
        break;
    }
    case 7: {
        const _COSAPI_FPRecord record = IndexRecord(arg);
        (void)fp.writeFPName(h, nullptr, &record, "finger");
        break;
    }
    case 8: {
        const _COSAPI_FPRecord record = IndexRecord(arg & 0x1F);
        uint8_t state = 0xEE;
        if (fp.getFPVerifyState(h, nullptr, &record, &state) == COSRet::OK) Require(state <= 1);
        break;
    }
    case 9: (void)fp.abortFP(h, nullptr); break;
    default: (void)fp.calibrateFP(h, nullptr); break;
    }
}

inline void RunAuthOperation(AuthAPI& auth, void* h, uint8_t op, uint8_t arg) {
    static const unsigned char kPin[40] = "0123456789abcdef0123456789ABCDEF0123456";
    const uint8_t type = arg & 0x1F;
    const uint64_t pinLen = arg % 36;
    switch (op % 8) {
    case 0: (void)auth.verifyPIN(h, nullptr, type, kPin, pinLen); break;
    case 1: (void)auth.changePIN(h, nullptr, type, kPin, pinLen, kPin + 1, 16); break;
    case 2: (void)auth.reloadPIN(h, nullptr, 0, kPin, 8, type, kPin, pinLen); break;
    case 3: (void)auth.initPIN(h, nullptr, type, kPin, pinLen); break;
    case 4: (void)auth.clearPINState(h, nullptr, type); break;
    case 5: {
        uint64_t count = 0;
        (void)auth.getRetryCount(h, nullptr, type, &count);
        break;
    }
    case 6: {
        // Some cards hand out their own state byte.
        uint8_t state = 0;
        (void)auth.getPINInitState(h, nullptr, type, &state);
        break;
    }
    default: {
        uint8_t state = 0xEE;
        if (auth.getPINVerifyState(h, nullptr, type, &state) == COSRet::OK) Require(state <= 1);
        break;
    }
    }
}

// The device information of the flags among those the family supports that
// arg picks (bit i: the i-th supported flag); the texts must end within
// their fields.
inline void RunDevInfo(DevAPI& dev, void* h, uint8_t arg) {
    unsigned int supported = 0;
    if (dev.getSupportedDevInfo(&supported) != COSRet::OK) return;
    unsigned int flags = 0;
    int i = 0;
    for (unsigned int bit = 1; bit != 0; bit <<= 1) {
        if ((supported & bit) == 0) continue;
        if ((arg >> (i++ % 8) & 1) != 0) flags |= bit;
    }
    _COSAPI_DevInfo info;
    memset(&info, 0x5A, sizeof(info));
    if (dev.getDeviceInfo(h, nullptr, flags, &info) != COSRet::OK) return;
    if ((flags & COSAPI_DEVINFO_MODULEVERSION) != 0)
        Require(memchr(info.szModuleVersion, 0, sizeof(info.szModuleVersion)) != nullptr);
    if ((flags & COSAPI_DEVINFO_DEVICETEXT) != 0)
        Require(memchr(info.szDeviceText, 0, sizeof(info.szDeviceText)) != nullptr);
}

// The challenge (by the two-call rule when arg's high bit is set) and the
// ISO sectors.
inline void RunDevOperation(DevAPI& dev, void* h, uint8_t op, uint8_t arg) {
    switch (op % 3) {
    case 0: RunDevInfo(dev, h, arg); break;
    case 1:
        (void)HandOut<unsigned long>(arg % 72, (arg & 0x80) != 0, [&](unsigned char* out, unsigned long* length) {
            return dev.getChallenge(h, nullptr, out, length);
        });
        break;
    default: {
        Room room(1 + static_cast<size_t>(arg) * 9);
        unsigned long length = room.size();
        const unsigned long offset = (arg & 0x03) * 512UL;
        (void)dev.readISO(h, nullptr, offset, room.as(), &length);
        Require(room.Intact());
        break;
    }
    }
}

// unit: the bytes of one block of the block reads and writes (1: the disk
// counts bytes, and takes 0 to 200 of them).
inline void RunDiskOperation(DiskAPI& disk, void* h, uint8_t op, uint8_t arg, size_t unit) {
    const uint64_t amount = unit == 1 ? (arg % 3) * 100 : arg % 3;
    switch (op % 6) {
    case 0: {
        const uint64_t capacity = arg % 8;
        Room room(capacity * sizeof(_COSAPI_LunInfo));
        uint64_t count = capacity;
        const bool counting = (arg & 0x80) != 0;
        const uint32_t ret = disk.getPartitionInfo(h, nullptr, counting ? nullptr : room.as<_COSAPI_LunInfo>(), &count);
        Require(room.Intact());
        Require(ret != COSRet::OK || counting || count <= capacity);
        break;
    }
    case 1: {
        uint8_t status = 0xEE;
        if (disk.getLockStatus(h, nullptr, arg % 3, &status) == COSRet::OK) Require(status <= 1);
        break;
    }
    case 2:
        (void)((arg & 1) != 0 ? disk.lockDisk(h, nullptr, arg >> 1 & 3) : disk.unlockDisk(h, nullptr, arg >> 1 & 3));
        break;
    case 3: {
        uint64_t size = 0;
        (void)disk.getSectorSize(h, nullptr, &size);
        break;
    }
    case 4: {
        Room room(amount * unit);
        (void)disk.readBlockData(h, nullptr, arg >> 2, room.as(), amount);
        Require(room.Intact());
        break;
    }
    default: {
        static const unsigned char kBlocks[1024] = {};
        (void)((arg & 0x80) != 0 ? disk.formatDisk(h, nullptr, 0)
                                 : disk.writeBlockData(h, nullptr, arg >> 2 & 0x1F, kBlocks, amount));
        break;
    }
    }
}

}  // namespace qvfuzz
