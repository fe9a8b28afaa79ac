// In-process smart key for FakeTransport: it takes each command out of the
// frame of the binding's transport with the test codecs (module frames on a
// serial stream, HID reports, USB tagged frames, cascade packets around a
// module frame), answers it from a script of APDU rows and sends the answer
// back in the same frame. A binding that comes with a new transport adds an
// SKFLink of its own; the script and the checks stay.
//
//   FakeTransport fake(40, {"key0"});
//   SKFPeer key(fake, WbfSKFLink());
//   key.Expect({0x80, 0x50, 0x00, 0x00, 0x00, 0x00, 0x08}, random8);
//   ... the binding's operation ...
//   EXPECT_TRUE(key.Done());
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fake_transport.h"
#include "hid_report.h"

namespace qvtest {

using Bytes = std::vector<uint8_t>;

// The frame of one transport.
class SKFLink {
public:
    virtual ~SKFLink();
    // One write of the host. True once a whole command is in: its APDU, and
    // whether it came encrypted. Writes that are no part of the frame count
    // in Bad().
    virtual bool Take(const Bytes& written, Bytes* apdu, bool* encrypted) = 0;
    // What the device sends for an answer (APDU data and status word): the
    // packets of the following reads, or the bytes of a stream.
    virtual std::vector<Bytes> Give(const Bytes& answer, bool encrypted) = 0;
    // Answers join one byte stream that reads take in the sizes they ask for.
    virtual bool Stream() const { return false; }
    // Each read gets the current answer (the last of Give's) from its start
    // again, up to the read's size; earlier ones are read once each.
    virtual bool Reread() const { return false; }
    // Transaction ids of the commands taken, where the frame has them.
    virtual std::vector<uint16_t> Ids() const;
    size_t Bad() const { return m_bad; }

protected:
    size_t m_bad = 0;
};

// Serial modules: module frames on a byte stream. With a key and IV an
// encrypted command (flag 1) is decrypted and answered encrypted.
std::unique_ptr<SKFLink> SerialSKFLink(Bytes key = {}, Bytes iv = {});
// HID keys: output and input reports of the format; the trailing report the
// host reads after a reply is answered empty.
std::unique_ptr<SKFLink> HidSKFLink(hid::ReportFormat format = hid::KeyFormat(0xD0), bool trailingReport = true);
// USB packet keys: one tagged frame "KWOD" C0 each way.
std::unique_ptr<SKFLink> WbfSKFLink();
// UART keys: cascade packets whose payload is a module frame around the APDU.
std::unique_ptr<SKFLink> UartSKFLink();
// 4202 block devices: command frames "SAFE" of whole 512-byte blocks of the
// command kind (4, or 5 for the index-file packets); each answer "EFAS"
// echoes the command's id, after busyBlocks answers of status 4.
std::unique_ptr<SKFLink> DravelSKFLink(uint16_t busyBlocks = 0, uint8_t kind = 4);
// SPI keys: one tagged frame "KWOD" C0 each way, on a byte stream.
std::unique_ptr<SKFLink> SpiSKFLink();
// Mass-storage keys: the APDU in a write's blocks behind the magic; the
// status read answers ready with the answer's length, the data read the
// answer in whole blocks.
std::unique_ptr<SKFLink> MassExSKFLink();
// Magic-header disks: packets "KWOD" C0 | length | APDU in whole 512-byte
// blocks; each answer "KWOD" C0 | length | data and status word, read again
// from its start.
std::unique_ptr<SKFLink> QX206SKFLink();

// The test codec of the 4202 frame.
namespace dravel {
// Complement of the sum of the first length bytes without bytes 10 and 11.
uint16_t Checksum(const Bytes& frame, size_t length);
// An answer frame (padded to whole 512-byte blocks when pad).
Bytes Answer(uint16_t id, uint16_t status, const Bytes& payload, bool pad = true);
// A command frame: magic, type 70, checksum, zero padding to whole blocks.
bool ParseCommand(const Bytes& frame, uint16_t* id, uint8_t* kind, Bytes* payload);
}  // namespace dravel

class SKFPeer {
public:
    // Answers the fake's transfers from now on; the destructor takes the responder back.
    SKFPeer(FakeTransport& fake, std::unique_ptr<SKFLink> link);
    ~SKFPeer();
    SKFPeer(const SKFPeer&) = delete;
    SKFPeer& operator=(const SKFPeer&) = delete;

    // The next command must be apdu; it is answered with data and sw.
    void Expect(Bytes apdu, Bytes data = {}, uint16_t sw = 0x9000);
    // The next command, whatever it is, is answered with data and sw.
    void Answer(Bytes data, uint16_t sw = 0x9000);
    // From now on apdu is answered with data and sw whenever the script does
    // not expect it next (a key that keeps answering the same state); a
    // later call for the same apdu replaces the answer.
    void Standing(Bytes apdu, Bytes data, uint16_t sw = 0x9000);
    // An answer the key sends by itself, with no command before it.
    void Report(Bytes data, uint16_t sw = 0x9000);
    // Bytes the key sends by themselves as one packet, outside any frame.
    void RawReport(Bytes packet);
    // From now on a read that finds nothing to give gets this answer as a
    // report (a key that keeps reporting the same state), at once.
    void StandingReport(Bytes data, uint16_t sw = 0x9000);
    // A read that finds nothing to give waits up to ms for an answer (a key
    // that reports when it has something to say) instead of timing out at once.
    void WaitForAnswers(uint32_t ms);

    // The commands received, in order, and whether each came encrypted.
    std::vector<Bytes> Commands() const;
    std::vector<bool> Encrypted() const;
    // The link's transaction ids of the commands received.
    std::vector<uint16_t> Ids() const;

    // Success when every row was played and every command was the one
    // expected; else the report. Starts a fresh script either way.
    ::testing::AssertionResult Done();

private:
    struct Row {
        bool any = false;
        Bytes apdu;
        Bytes data;
        uint16_t sw = 0x9000;
    };

    uint32_t Respond(const FakeTransport::Transfer& t, std::vector<uint8_t>& reply);
    void OnWrite(const Bytes& sent);
    void Queue(const Bytes& data, uint16_t sw, bool encrypted);
    uint32_t OnRead(size_t capacity, std::vector<uint8_t>& reply);

    FakeTransport& m_fake;
    std::unique_ptr<SKFLink> m_link;
    mutable std::mutex m_mutex;
    std::condition_variable m_answered;
    uint32_t m_waitMs = 0;
    std::deque<Row> m_rows;
    std::vector<Row> m_standing;
    std::unique_ptr<Row> m_standingReport;
    std::vector<Bytes> m_commands;
    std::vector<bool> m_encrypted;
    std::vector<std::string> m_problems;
    std::deque<Bytes> m_packets;
    std::deque<uint8_t> m_stream;
};

// A random source for CommRandom_SetSource that gives every byte of a draw
// the draw's number (1, 2, ... wrapping), so that consecutive draws differ.
ssize_t CountingRandomSource(void* buffer, size_t length, unsigned int flags);

// Test-side crypto, through OpenSSL: SM4 without padding (ECB and CBC on
// whole blocks; empty on failure), SHA-1 and SM3.
enum class Sm4Mode { Ecb, Cbc, Cfb, Ofb };
Bytes Sm4Raw(Sm4Mode mode, const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt);
Bytes Sha1(const Bytes& data);
Bytes Sm3Digest(const Bytes& data);

// The key a smart key makes from a PIN: the first 16 bytes of the digest of
// the PIN zero-filled to 16 bytes (SHA-1 for the first versions of the PIN
// operations, SM3 for the second).
enum class PinDigest { Sha1, Sm3 };
Bytes PinKey(PinDigest digest, const Bytes& pin);

}  // namespace qvtest
