// Helpers of the fuzz targets that drive whole family objects: a line on the
// fake transport whose replies are built from the input as the family writes
// (a byte stream) or reads (whole transfers), each by the family's reply
// codec, and a caller's buffer with guard bytes behind its room.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fake_transport.h"
#include "fuzz_support.h"

namespace qvfuzz {

// One scripted reply: a kind byte (what the codec makes of the body) and the body.
struct ReplySpec {
    uint8_t kind = 0;
    Bytes body;
};

// Turns a spec into what the device answers, as transfers (one or more
// reports; a byte stream takes them one after the other); sent is the last
// transfer the family wrote (its frame), empty before the first.
using ReplyCodec = std::vector<Bytes> (*)(const ReplySpec& spec, const Bytes& sent);

// Up to max specs from the rest of the input: each a kind byte, then the body as a run.
inline std::deque<ReplySpec> NextSpecs(Input& in, size_t max, size_t maxBody = 0xFFFF) {
    std::deque<ReplySpec> specs;
    while (!in.empty() && specs.size() < max) {
        ReplySpec spec;
        spec.kind = in.byte();
        spec.body = in.run(maxBody);
        specs.push_back(std::move(spec));
    }
    return specs;
}

// A device on the fake transport, registered as a user device type.
//   Stream:   each write puts its reply on the line; a read takes exactly the
//             bytes it asks for, or times out and loses what was there.
//   Transfer: each read takes the next transfer of the next reply (cut to
//             the read's room); with none left it times out.
class ReplyLine {
public:
    enum class Mode { Stream, Transfer };

    explicit ReplyLine(_DEV_DEVTYPE devType)
        : m_fake(std::make_unique<qvtest::FakeTransport>(devType, std::vector<std::string>{"linefuzz"})) {
        m_fake->SetResponder([this](const qvtest::FakeTransport::Transfer& t, std::vector<uint8_t>& reply) {
            return Respond(t, reply);
        });
        const _DEVIO_ENUM_ELEMENT e = m_fake->Element("linefuzz");
        if (DeviceIo_Connect_Ex(&e, nullptr, &m_handle) != DevIoRet::OK) abort();
    }
    ~ReplyLine() {
        if (m_handle != nullptr) (void)DeviceIo_DisConnect_Ex(m_handle, nullptr);
    }
    ReplyLine(const ReplyLine&) = delete;
    ReplyLine& operator=(const ReplyLine&) = delete;

    void* handle() const { return m_handle; }

    // Empties the line, the transfer log and the script; the specs answer
    // the coming writes (Stream) or reads (Transfer) in order.
    void Script(Mode mode, ReplyCodec codec, std::deque<ReplySpec> specs) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_mode = mode;
        m_codec = codec;
        m_specs = std::move(specs);
        m_pending.clear();
        m_line.clear();
        m_sent.clear();
        m_fake->ClearTransfers();
    }

private:
    uint32_t Respond(const qvtest::FakeTransport::Transfer& t, std::vector<uint8_t>& out) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // One input's worth of the log is enough.
        m_fake->ClearTransfers();
        if (!t.sent.empty()) {
            m_sent = t.sent;
            if (m_mode == Mode::Stream && !m_specs.empty()) {
                for (const Bytes& part : m_codec(m_specs.front(), m_sent))
                    m_line.insert(m_line.end(), part.begin(), part.end());
                m_specs.pop_front();
            }
        }
        if (t.recvCapacity == 0) return DevIoRet::OK;
        if (m_mode == Mode::Transfer) {
            if (m_pending.empty() && !m_specs.empty()) {
                for (Bytes& part : m_codec(m_specs.front(), m_sent)) m_pending.push_back(std::move(part));
                m_specs.pop_front();
            }
            if (m_pending.empty()) return DevIoRet::TIMEOUT;
            out = std::move(m_pending.front());
            m_pending.pop_front();
            return DevIoRet::OK;
        }
        if (m_line.size() < t.recvCapacity) {
            m_line.clear();
            return DevIoRet::TIMEOUT;
        }
        out.assign(m_line.begin(), m_line.begin() + static_cast<std::ptrdiff_t>(t.recvCapacity));
        m_line.erase(m_line.begin(), m_line.begin() + static_cast<std::ptrdiff_t>(t.recvCapacity));
        return DevIoRet::OK;
    }

    std::unique_ptr<qvtest::FakeTransport> m_fake;
    void* m_handle = nullptr;
    std::mutex m_mutex;
    Mode m_mode = Mode::Stream;
    ReplyCodec m_codec = nullptr;
    std::deque<ReplySpec> m_specs;
    std::deque<Bytes> m_pending;
    std::deque<uint8_t> m_line;
    Bytes m_sent;
};

// A caller's buffer of room bytes with guard bytes behind it: Check traps
// when a guard byte changed, so a write past the room shows in every build.
class GuardedRoom {
public:
    static constexpr size_t kGuardLen = 32;
    static constexpr uint8_t kFill = 0xA5;

    explicit GuardedRoom(size_t room) : m_room(room), m_bytes(room + kGuardLen, kFill) {}

    unsigned char* data() { return m_bytes.data(); }
    size_t room() const { return m_room; }
    void Check() const {
        for (size_t i = m_room; i < m_bytes.size(); ++i)
            if (m_bytes[i] != kFill) __builtin_trap();
    }

private:
    size_t m_room;
    Bytes m_bytes;
};

// Traps unless a call that answered success (0) reported at most room bytes.
inline void CheckReported(uint32_t ret, uint64_t length, size_t room) {
    if (ret == 0 && length > room) __builtin_trap();
}

}  // namespace qvfuzz
