// Helpers of the fuzz targets: a reader over the fuzz input, a scripted
// serial line on the fake transport, reply encoders written apart from the
// library's framers, and a scratch folder for targets that read files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"

namespace qvtest {
class FakeTransport;
}

namespace qvfuzz {

using Bytes = std::vector<uint8_t>;

// Reads the fuzz input front to back; past its end every read gives zeros
// or nothing.
class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool empty() const { return m_pos >= m_size; }
    size_t remaining() const { return m_size - m_pos; }
    uint8_t byte();
    uint16_t u16();  // low byte first
    uint32_t u32();  // low byte first
    // Up to n bytes.
    Bytes bytes(size_t n);
    // A run whose length (up to max) is read first as a u16.
    Bytes run(size_t max = 0xFFFF);
    Bytes rest();

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// Copies up to max bytes of from to to; nothing for an empty run.
void CopyTo(void* to, const Bytes& from, size_t max);

// Test key and IV of the encrypted module frames.
extern const Bytes kSm4Key;
extern const Bytes kSm4Iv;

// Module frame around a plain body (EF 01 FF FF, 00, flag, length, body, CRC).
Bytes ModuleFrame(const Bytes& body, uint8_t flag = 0);
// Lock-module packet: EF 01, address, package id, length, content, and the
// 16-bit sum (or, for a module command with crc set, the CRC-16 of the content).
Bytes LockPacket(const uint8_t address[4], uint8_t id, const Bytes& content, bool crc);

// How a scripted reply goes on the line.
enum class ReplyKind : uint8_t {
    Framed,      // a good frame around the body
    Raw,         // the bytes as given
    Noisy,       // stray bytes, then a good frame
    BadCrc,      // a frame whose CRC is off by one
    LengthFFFF,  // a header announcing 0xFFFF body bytes, then the body
    Encrypted,   // SM4-CBC under kSm4Key/kSm4Iv, flag 1
    Truncated,   // a good frame cut short
    Silent,      // nothing at all
    LockPacket,  // the body as a lock-module reply to a module command
    Count
};

// param: the number of stray bytes less one (Noisy), sixteenths of the frame
// kept (Truncated).
Bytes EncodeReply(ReplyKind kind, const Bytes& body, uint8_t param = 0);
// One scripted reply read from the input: a byte with the kind in its low and
// param in its high four bits, then the body as a run.
Bytes NextReply(Input& in);

// A serial line on the fake transport, registered as a user device type.
// Each write puts the next scripted reply on the line; each read takes
// exactly the bytes it asks for, or times out and loses what was there.
class ScriptedLine {
public:
    explicit ScriptedLine(_DEV_DEVTYPE devType = 120);
    ~ScriptedLine();
    ScriptedLine(const ScriptedLine&) = delete;
    ScriptedLine& operator=(const ScriptedLine&) = delete;

    void* handle() const { return m_handle; }
    // Empties the line and the script; the replies answer the coming writes in order.
    void Script(std::deque<Bytes> replies);
    // Every write answered with the same reply, once the script is used up.
    void AnswerAlways(Bytes reply);

private:
    uint32_t Respond(uint32_t direction, size_t capacity, std::vector<uint8_t>& out);

    std::unique_ptr<qvtest::FakeTransport> m_fake;
    void* m_handle = nullptr;
    std::mutex m_mutex;
    std::deque<Bytes> m_replies;
    Bytes m_always;
    std::deque<uint8_t> m_line;
};

// A folder under /dev/shm (or /tmp) for the life of the process, removed at exit.
const std::string& ScratchDir();
// Writes bytes to path (created or truncated); false on failure.
bool WriteFile(const std::string& path, const uint8_t* data, size_t size);

}  // namespace qvfuzz
