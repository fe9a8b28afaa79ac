// Helpers of the fuzz targets that drive family objects over the fake
// transport: a line whose every exchange takes the next scripted reply, cut
// into the reads that carry it by the target's encoder, and the rooms a
// target hands the objects, guarded so that a write past the room given is
// caught.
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

#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/device/DevAPI.h"
#include "COSAPI/fingerprint/FPAPI.h"
#include "fake_transport.h"
#include "fuzz_support.h"

namespace qvfuzz {

// A line on the fake transport. An exchange begins with a transfer that
// carries bytes, a request code or a reset after a read, or with the first
// such transfer: it drops
// what the last exchange left unread and takes the next scripted reply,
// which encode turns into reads (given the first bytes written). Each read
// takes one; a read with none left times out. Script() starts an input:
// the line, the script and the transfer log emptied.
class ExchangeLine {
public:
    using Encoder = std::function<std::vector<Bytes>(const Bytes& written, const Bytes& reply)>;

    ExchangeLine(_DEV_DEVTYPE devType, Encoder encode) : m_fake(devType, {"fuzz-family"}), m_encode(std::move(encode)) {
        m_fake.SetResponder([this](const qvtest::FakeTransport::Transfer& t, std::vector<uint8_t>& reply) {
            return Respond(t, reply);
        });
        const _DEVIO_ENUM_ELEMENT e = m_fake.Element("fuzz-family");
        if (DeviceIo_Connect_Ex(&e, nullptr, &m_handle) != DevIoRet::OK) m_handle = nullptr;
    }
    ~ExchangeLine() {
        if (m_handle != nullptr) (void)DeviceIo_DisConnect_Ex(m_handle, nullptr);
    }
    ExchangeLine(const ExchangeLine&) = delete;
    ExchangeLine& operator=(const ExchangeLine&) = delete;

    void* handle() const { return m_handle; }
    void Script(std::deque<Bytes> replies) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_script = std::move(replies);
        m_reads.clear();
        m_reading = true;
        m_fake.ClearTransfers();
    }

private:
    uint32_t Respond(const qvtest::FakeTransport::Transfer& t, std::vector<uint8_t>& reply) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fake.ClearTransfers();
        if (!t.sent.empty() || t.requestCode != 0 || t.kind == qvtest::FakeTransport::Kind::Reset) {
            if (m_reading) {
                m_reads.clear();
                if (!m_script.empty()) {
                    for (Bytes& r : m_encode(t.sent, m_script.front())) m_reads.push_back(std::move(r));
                    m_script.pop_front();
                }
            }
            m_reading = false;
        }
        if (t.recvCapacity == 0) return DevIoRet::OK;
        m_reading = true;
        if (m_reads.empty()) return DevIoRet::TIMEOUT;
        reply = std::move(m_reads.front());
        m_reads.pop_front();
        return DevIoRet::OK;
    }

    qvtest::FakeTransport m_fake;
    Encoder m_encode;
    void* m_handle = nullptr;
    std::mutex m_mutex;
    std::deque<Bytes> m_script;
    std::deque<Bytes> m_reads;
    bool m_reading = true;
};

// Room for n elements of T, followed by guard bytes of a pattern. Check()
// (also run when the room goes) aborts when a guard byte changed. The
// elements start filled with the pattern too.
template <class T = unsigned char>
class Room {
public:
    static constexpr size_t kGuardBytes = 32;
    static constexpr uint8_t kPattern = 0xA5;

    explicit Room(size_t n) : m_n(n), m_bytes(n * sizeof(T) + kGuardBytes, kPattern) {}
    ~Room() { Check(); }
    Room(const Room&) = delete;
    Room& operator=(const Room&) = delete;

    T* data() { return reinterpret_cast<T*>(m_bytes.data()); }
    size_t size() const { return m_n; }
    void Check() const {
        for (size_t i = m_n * sizeof(T); i < m_bytes.size(); ++i)
            if (m_bytes[i] != kPattern) abort();
    }

private:
    size_t m_n;
    std::vector<uint8_t> m_bytes;
};

// An answer that claims more than the room given: abort.
inline void CheckWithin(uint32_t ret, uint64_t reported, uint64_t room) {
    if (ret == 0 && reported > room) abort();
}

// n entries initialised by Init in a guarded room; whatever the library
// gives them is released by Free when they go. get(false) is null.
template <class T, uint32_t (*Init)(T*), uint32_t (*Free)(T*)>
class InitedRoom {
public:
    explicit InitedRoom(size_t n) : m_room(n) {
        for (size_t i = 0; i < n; ++i) (void)Init(&m_room.data()[i]);
    }
    ~InitedRoom() {
        for (size_t i = 0; i < m_room.size(); ++i) (void)Free(&m_room.data()[i]);
    }
    InitedRoom(const InitedRoom&) = delete;
    InitedRoom& operator=(const InitedRoom&) = delete;

    T* get(bool given = true) { return given ? m_room.data() : nullptr; }
    size_t size() const { return m_room.size(); }

private:
    Room<T> m_room;
};

// Fingerprint records and verification results.
using RecordRoom = InitedRoom<_COSAPI_FPRecord, COSAPI_InitFPRecord, COSAPI_FreeFPRecord>;
using ResultRoom = InitedRoom<_COSAPI_VerifyFPResult, COSAPI_InitVerifyFPResult, COSAPI_FreeVerifyFPResult>;

// A device-information record in a guarded room, zeroed.
class InfoRoom {
public:
    InfoRoom() : m_room(1) { memset(m_room.data(), 0, sizeof(_COSAPI_DevInfo)); }
    _COSAPI_DevInfo* get() { return m_room.data(); }

private:
    Room<_COSAPI_DevInfo> m_room;
};

// A reply as the input gives it: a form byte, then the bytes as a run.
struct ScriptedReply {
    uint8_t form = 0;
    Bytes bytes;
};

// Up to max replies from the rest of the input, each packed as a form byte
// and a run into one script entry (form first) for an encoder to unpack.
inline std::deque<Bytes> NextFormedReplies(Input& in, size_t max, size_t runMax = 0xFFFF) {
    std::deque<Bytes> replies;
    while (!in.empty() && replies.size() < max) {
        Bytes r(1, in.byte());
        const Bytes body = in.run(runMax);
        r.insert(r.end(), body.begin(), body.end());
        replies.push_back(std::move(r));
    }
    return replies;
}

inline ScriptedReply Unpack(const Bytes& entry) {
    ScriptedReply r;
    if (entry.empty()) return r;
    r.form = entry[0];
    r.bytes.assign(entry.begin() + 1, entry.end());
    return r;
}

// Data and a status word: 90 00 for forms 0 and 1 of the low two bits, the
// data's last two bytes taken as they are for form 2; form 3 leaves the
// bytes raw (false).
inline bool WithStatusWord(const ScriptedReply& r, Bytes* out) {
    *out = r.bytes;
    switch (r.form & 0x03) {
    case 0:
    case 1: out->push_back(0x90); out->push_back(0x00); return true;
    case 2: return true;
    default: return false;
    }
}

// Cuts bytes into reads of at most n bytes each (none for no bytes).
inline std::vector<Bytes> Chunks(const Bytes& bytes, size_t n) {
    std::vector<Bytes> out;
    if (n == 0) n = 1;
    for (size_t at = 0; at < bytes.size(); at += n)
        out.emplace_back(bytes.begin() + static_cast<long>(at),
                         bytes.begin() + static_cast<long>(at + (n < bytes.size() - at ? n : bytes.size() - at)));
    return out;
}

// The raw pass-through of command (sendCommand, or sendCommandEx of type
// when it is 1 or more) into a guarded reply room of 4 x (arg & 0x7F) bytes,
// none with bit 7 of arg.
inline uint32_t PassThrough(DevAPI& dev, void* h, void* ctx, int type, const Bytes& command, uint8_t arg) {
    Room<> room(4u * (arg & 0x7Fu));
    unsigned char* out = (arg & 0x80) != 0 ? nullptr : room.data();
    unsigned long length = room.size();
    const unsigned char* cmd = command.empty() ? nullptr : command.data();
    const uint32_t ret =
        type < 1 ? dev.sendCommand(h, ctx, cmd, static_cast<unsigned long>(command.size()), out, &length)
                 : dev.sendCommandEx(h, ctx, static_cast<unsigned int>(type), cmd,
                                     static_cast<unsigned long>(command.size()), out, &length);
    if (out != nullptr) CheckWithin(ret, length, room.size());
    return ret;
}

// The finger list into a guarded room of arg % 9 records (none with bit 7).
inline void ListInto(FPAPI& fp, void* h, _cosDeviceContext* dc, uint8_t arg) {
    const bool given = (arg & 0x80) == 0;
    RecordRoom records(arg % 9);
    uint64_t count = records.size();
    const uint32_t ret = fp.getFPList(h, dc, records.get(given), &count);
    if (given) CheckWithin(ret, count, records.size());
}

// getDeviceInfo into a guarded record.
inline uint32_t DeviceInfo(DevAPI& dev, void* h, void* ctx, unsigned int flags) {
    InfoRoom info;
    return dev.getDeviceInfo(h, ctx, flags, info.get());
}

}  // namespace qvfuzz
