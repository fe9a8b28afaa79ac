// Helpers of the fuzz targets: a reader over the fuzz input, a scripted
// serial line on the fake transport, reply encoders written apart from the
// library's framers, the common steps of the framer unwrap targets, and a
// scratch folder for targets that read files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/commands/CmdCryptParam.h"
#include "COSAPI/commands/CmdProtocal.h"
#include "COSAPI/commands/ProtocalParam.h"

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
// Up to max scripted replies from the rest of the input.
std::deque<Bytes> NextReplies(Input& in, size_t max);
// 1 to max operations read from the input: each a byte that picks it and a
// byte for its argument.
std::vector<std::pair<uint8_t, uint8_t>> Operations(Input& in, size_t max);

// A device context whose exchanges time out after ms.
_cosDeviceContext TimedContext(uint32_t ms);
// Puts a sender's key block (SM4-CBC under kSm4Key, kSm4Iv) in force: its
// frames go encrypted.
template <class Sender>
void UseTestKeyBlock(Sender& sender) {
    if (sender.m_cmdCryptParam.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, kSm4Key.data(), kSm4Key.size(),
                                          kSm4Iv.data(), kSm4Iv.size()) == 0)
        sender.m_pCurCryptParam = &sender.m_cmdCryptParam;
}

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

// The USB packet around a payload: "KWOD" C0, its length (high byte first), the payload.
Bytes Tagged(const Bytes& payload);

// A line on the fake transport whose replies the caller queues (fake()),
// one per read; a read with none queued times out.
class QueuedLine {
public:
    explicit QueuedLine(_DEV_DEVTYPE devType);
    ~QueuedLine();
    QueuedLine(const QueuedLine&) = delete;
    QueuedLine& operator=(const QueuedLine&) = delete;

    void* handle() const { return m_handle; }
    qvtest::FakeTransport& fake() { return *m_fake; }
    // A clean line: the replies nobody read dropped, the transfer log emptied.
    // Each input starts with it, so that nothing of one reaches the next.
    void Reset();

private:
    std::unique_ptr<qvtest::FakeTransport> m_fake;
    void* m_handle = nullptr;
};

// Unwrap targets. A reply of the kind-th of the given types, kind taken
// modulo their count.
template <class Reply>
std::unique_ptr<CmdSet> MakeReply() {
    return std::make_unique<Reply>();
}
template <class... Replies>
std::unique_ptr<CmdSet> NewReply(unsigned kind) {
    using Maker = std::unique_ptr<CmdSet> (*)();
    static constexpr Maker kMakers[] = {&MakeReply<Replies>...};
    return kMakers[kind % sizeof...(Replies)]();
}

// A framer's parameter block as the framers take it (some blocks do not
// derive from ProtocalParam).
template <class Param>
ProtocalParam* AsParam(Param* param) {
    if constexpr (std::is_base_of_v<ProtocalParam, Param>) return param;
    else return reinterpret_cast<ProtocalParam*>(param);
}

// A CBC key block, set once.
struct KeyBlock {
    KeyBlock(_CmdCryptAlgID alg, const Bytes& key, const Bytes& iv);
    CmdCryptParam crypt;
};

// The selector bits of an unwrap target: the key block in force, a reply
// buffer of one byte, no reply buffer at all (0: the target has no such bit).
struct UnwrapBits {
    uint8_t keyBlock;
    uint8_t oneByte;
    uint8_t noBuffer;
};

// Gives reply the buffer the selector asks for; false where it can't be had.
bool PrepareReply(CmdSet& reply, uint8_t selector, const UnwrapBits& bits);
// The selected reply of a target whose input is a selector byte, then the
// received bytes: prepared as the selector says and unwrapped by framer,
// under keys where the selector's key bit is set.
void UnwrapSelected(CmdProtocal& framer, ProtocalParam* param, const KeyBlock& keys, const UnwrapBits& bits,
                    const uint8_t* data, size_t size, std::unique_ptr<CmdSet> reply);

// The extended Ostrel answer after seven bytes of a disk packet: its CRC put
// right where its LEN puts it, when it fits.
void SealOstrelExCrc(Bytes& in);
// The mass-storage and disk framers' targets. data[0] is the mode: the reply
// kind (bits 0-1, for newReply), the extended Ostrel CRC put right (bit 2), a
// reply without a buffer (bit 3), a reply buffer offering 16 bytes (bit 4);
// the rest is the answer, unwrapped by framer into the reply. Gives the answer
// as unwrapped.
Bytes UnwrapMassAnswer(CmdProtocal& framer, ProtocalParam* param, std::unique_ptr<CmdSet> (*newReply)(unsigned),
                       const uint8_t* data, size_t size);

// A folder under /dev/shm (or /tmp) for the life of the process, removed at exit.
const std::string& ScratchDir();
// Empties the scratch folder; the folder itself stays.
void ClearScratch();
// Writes bytes to path (created or truncated); false on failure.
bool WriteFile(const std::string& path, const uint8_t* data, size_t size);

}  // namespace qvfuzz
