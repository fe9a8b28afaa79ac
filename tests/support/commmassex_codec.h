// The mass-storage CDB disks and keys as the tests see them, written
// independently of the library's framer: the transfers a sender hands to the
// transport, the bodies they carry, the status block and the answers, and a
// peer that plays the device behind a FakeTransport.
//
// Transfer: 10 | CDB (16) | in a write, the body zero-filled to k whole
// 512-byte blocks. CDB: head (2) | 00 x5 | k (2, high first) | 00 x7 with the
// heads FF 01 (write), FF 02 (status, k 0) and FF 03 (data).
// Bodies behind the magic (KWOD C0 unless a test says otherwise):
//   extended Ostrel: magic | 00 00 | 55 AA 00 c1 c2 c3 | n (2) | data | CRC-16 (2, high first)
//   APDU, stream:    magic | length (2, high first) | bytes
// Status block (16): state | L (4, high first) | 11 bytes.
// Answers: extended Ostrel: magic | LEN (2) | 55 AA | x | class | 00 | status | n (2) | payload | CRC-16;
//   APDU: magic | 2 bytes | data | SW (2); stream: magic | 2 bytes | data.
// The CRC-16 (KERMIT) covers 55 AA to the end of the data or payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fake_transport.h"

namespace qvtest {
namespace massex {

using Bytes = std::vector<uint8_t>;

constexpr size_t kBlock = 512;
constexpr size_t kCdbLen = 16;
constexpr size_t kStatusLen = 16;
extern const Bytes kMagic;  // K W O D C0

enum class Mode { Write, Status, Data, Unknown };

Bytes Cdb(Mode mode, uint16_t blocks);
// 10, the CDB, and for a write the body zero-filled to whole blocks.
Bytes Transfer(Mode mode, const Bytes& body = {});
// A data read's transfer for k blocks.
Bytes DataTransfer(uint16_t blocks);

// A transfer taken apart; false with why set when it is not one.
struct Request {
    Mode mode = Mode::Unknown;
    uint16_t blocks = 0;
    Bytes cdb;
    Bytes payload;  // the blocks of a write
};
bool DecodeTransfer(const Bytes& sent, Request* out, std::string* why);

// Bodies as a sender writes them (before the zero fill).
Bytes OstrelExBody(uint8_t c1, uint8_t c2, uint8_t c3, const Bytes& data, const Bytes& magic = kMagic);
Bytes LengthBody(const Bytes& run, const Bytes& magic = kMagic);

// An extended Ostrel command taken from a write's blocks.
struct OstrelExCommand {
    uint8_t c1 = 0, c2 = 0, c3 = 0;
    Bytes data;
};
bool DecodeOstrelEx(const Bytes& blocks, OstrelExCommand* out, std::string* why, const Bytes& magic = kMagic);
// The run of an APDU or stream body (its length field read).
bool DecodeLengthBody(const Bytes& blocks, Bytes* run, std::string* why, const Bytes& magic = kMagic);

Bytes StatusBlock(uint8_t state, uint32_t length);
// An extended Ostrel answer; crcDelta is added to the CRC, zeroByte is the byte before the status.
Bytes OstrelExAnswer(uint8_t cls, uint8_t status, const Bytes& payload, int crcDelta = 0, uint8_t zeroByte = 0,
                     const Bytes& magic = kMagic);
Bytes ApduAnswer(const Bytes& data, uint16_t sw, const Bytes& magic = kMagic);
Bytes StreamAnswer(const Bytes& data, const Bytes& magic = kMagic);

}  // namespace massex

// A mass-storage device behind a FakeTransport: takes each write apart,
// hands its blocks to the handler and keeps the answer; the status reads
// answer not ready notReadyPolls times, then ready with the answer's length;
// the data read answers the answer padded to the blocks it asks for.
class CommMassExPeer {
public:
    using Bytes = massex::Bytes;
    // The blocks of one write; returns the answer (empty: none pending).
    using Handler = std::function<Bytes(const Bytes& blocks)>;

    explicit CommMassExPeer(FakeTransport& transport);
    ~CommMassExPeer();
    CommMassExPeer(const CommMassExPeer&) = delete;
    CommMassExPeer& operator=(const CommMassExPeer&) = delete;

    void SetHandler(Handler handler);
    void SetNotReadyPolls(size_t n);

    std::vector<Bytes> Writes() const;  // blocks of each write, in order
    size_t StatusReads() const;
    std::vector<std::string> Errors() const;

private:
    uint32_t Respond(const FakeTransport::Transfer& t, Bytes& reply);

    FakeTransport& m_transport;
    mutable std::mutex m_mutex;
    Handler m_handler;
    size_t m_notReadyPolls = 0;
    size_t m_pollsLeft = 0;
    bool m_havePending = false;
    Bytes m_pending;
    std::vector<Bytes> m_writes;
    size_t m_statusReads = 0;
    std::vector<std::string> m_errors;
};

}  // namespace qvtest
