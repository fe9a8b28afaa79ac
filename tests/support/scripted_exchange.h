// Scripted exchanges on the fake transport (fake_transport.h). The helper
// registers a FakeTransport at a device type; the code under test reaches it
// through the device I/O registry (handle(), or Element() for the facade).
// A test gives a table of steps: what must be written, what each read gets
// back (or which device I/O code it answers), and optionally the context
// fields a transfer must carry. Done() reports every transfer that did not
// match and every step that was never played, with hex diffs.
//
//   ScriptedExchange line(101);
//   line.Play({Write(command), Read(reply).Timeout(100), ReadFails(DevIoRet::TIMEOUT)});
//   EXPECT_EQ(sender.sendCommand(line.handle(), ...), ...);
//   EXPECT_TRUE(line.Done());
//
// Two kinds of line:
// - Packets (USB, HID and other packet transports): every transfer plays the
//   next step; a read gets that step's bytes whole.
// - Stream (a serial line): replies join one byte stream and each read takes
//   exactly the bytes it asks for, or times out and loses what was there.
//   Reading an empty line is silence (a time-out), not a fault.
// Instead of (or after) a table, a peer may answer: it sees each write the
// script does not cover and pushes its replies.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_transport.h"

namespace qvtest {

using Bytes = std::vector<uint8_t>;

struct Step {
    enum class Kind { Write, Read, Wait };

    Kind kind = Kind::Write;
    Bytes bytes;                                // Write: expected; Read: the reply
    std::function<bool(const Bytes&)> matches;  // Write: decides instead of bytes
    std::string what;                           // the matcher's name in the report
    uint32_t result = DevIoRet::OK;             // the transfer's answer; Read: not OK is a failing read
    bool late = false;                          // Stream: arrives only after a read has timed out
    std::optional<uint32_t> requestCode;        // context fields the transfer must carry
    std::optional<uint64_t> timeoutMs;
    std::optional<size_t> capacity;  // Read: the receive buffer's size

    // Modifiers for a table row: Write(frame).Answer(DevIoRet::COMMUNICATE_FAIL).Timeout(100).
    Step& Answer(uint32_t code) {
        result = code;
        return *this;
    }
    Step& Late() {
        late = true;
        return *this;
    }
    Step& Request(uint32_t code) {
        requestCode = code;
        return *this;
    }
    Step& Timeout(uint64_t ms) {
        timeoutMs = ms;
        return *this;
    }
    Step& Capacity(size_t n) {
        capacity = n;
        return *this;
    }
};

// Steps of a table.
Step Write(Bytes expected);
Step WriteMatching(std::string what, std::function<bool(const Bytes&)> matches);
Step Read(Bytes reply);
Step ReadFails(uint32_t code);            // e.g. DevIoRet::TIMEOUT or DevIoRet::COMMUNICATE_FAIL
Step Wait(uint32_t code = DevIoRet::OK);  // an interrupt wait (direction 4)

class ScriptedExchange {
public:
    enum class Mode { Packets, Stream };
    // Sees a write that the script does not cover; answers with Push/PushLate.
    // Runs outside the helper's lock, on the writing thread.
    using Peer = std::function<void(const Bytes& written, ScriptedExchange& line)>;

    explicit ScriptedExchange(_DEV_DEVTYPE devType, Mode mode = Mode::Packets);
    ~ScriptedExchange();  // closes handle(); fails the test on what Done() was not asked about
    ScriptedExchange(const ScriptedExchange&) = delete;
    ScriptedExchange& operator=(const ScriptedExchange&) = delete;

    // The device opened through the registry (on first use).
    void* handle();
    _DEVIO_ENUM_ELEMENT Element() const;
    // Recorded transfers and one-shot failures.
    FakeTransport& fake() { return m_fake; }

    void Play(std::vector<Step> steps);  // appends to the script
    void SetPeer(Peer peer);
    // A reply outside the script: Stream appends it to the line, Packets queues one packet.
    void Push(const Bytes& reply);
    // Stream: a reply that arrives after the next read that times out.
    void PushLate(const Bytes& reply);

    std::vector<Bytes> Writes() const;
    std::vector<size_t> ReadSizes() const;  // receive buffer sizes of the reads, in order
    size_t Pending() const;                 // Stream: bytes not yet read; Packets: packets

    // Success when every step was played and every transfer matched; else the
    // report. Starts a fresh script (transfers counted from 1 again) either way.
    ::testing::AssertionResult Done();

private:
    uint32_t Respond(const FakeTransport::Transfer& t, Bytes& reply);
    uint32_t OnWrite(const FakeTransport::Transfer& t, Peer* peer);
    uint32_t OnPacketRead(const FakeTransport::Transfer& t, Bytes& reply);
    uint32_t OnStreamRead(const FakeTransport::Transfer& t, Bytes& reply);
    uint32_t OnWait(const FakeTransport::Transfer& t);
    const Step* Next() const;
    const Step& Take(const FakeTransport::Transfer& t);
    void Diverge(const FakeTransport::Transfer& t, const std::string& why);
    void Unexpected(const FakeTransport::Transfer& t);
    std::string Report() const;

    FakeTransport m_fake;
    const Mode m_mode;
    void* m_handle = nullptr;

    mutable std::mutex m_mutex;
    std::vector<Step> m_steps;
    size_t m_next = 0;
    bool m_broken = false;  // the transfers left the script: the rest goes unplayed
    size_t m_number = 0;    // transfers seen since Done()
    size_t m_afterBreak = 0;
    std::vector<std::string> m_problems;
    Peer m_peer;
    std::deque<uint8_t> m_stream;
    std::deque<uint8_t> m_late;
    std::deque<Bytes> m_packets;
    std::vector<Bytes> m_writes;
    std::vector<size_t> m_readSizes;
};

}  // namespace qvtest
