// Frames of the SPI key, written for the tests independently of the library's
// framer, and an in-process SPI key on FakeTransport.
//   frame:   "KWOD" C0 | LEN (2, high first) | payload
//   request: an extended APDU: CLA INS P1 P2, then 00 Le (2), or 00 Lc (2)
//            and the data, with Le (2) after the data in case 4
//   reply:   the reply data, then the status word (2, SW1 first)
// The device answers one byte stream: each read gets at most the bytes it
// asks for (fewer when fewer wait), and a read of an empty line succeeds with
// no byte, as the key's SPI bus does while the key works.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "fake_transport.h"

namespace qvtest {
namespace spikey {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kHeader[5] = {'K', 'W', 'O', 'D', 0xC0};

// Header, LEN of the payload (low 16 bits) and the payload.
Bytes Frame(const Bytes& payload);
// A whole frame: the header and a LEN that the bytes hold exactly.
bool ParseFrame(const Bytes& in, Bytes* payload);

struct Apdu {
    uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
    bool hasLc = false;
    Bytes data;
    bool hasLe = false;
    uint32_t le = 0;  // as encoded (0 stands for 65,536)
};
// The extended encoding of an APDU, and back; false when the bytes do not add up.
Bytes ApduBytes(const Apdu& apdu);
bool ParseApdu(const Bytes& in, Apdu* apdu);

// The frame of an APDU request, and the APDU of a request frame.
Bytes Request(const Apdu& apdu);
bool ParseRequest(const Bytes& frame, Apdu* apdu);
// The frame of a reply: data, then the status word.
Bytes Reply(const Bytes& data, uint16_t sw);

// The key behind FakeTransport: writes go to a handler, which gives the bytes
// the key then puts on its line; reads take them off the front.
class Device {
public:
    // The bytes on the line after a write (a whole frame, junk around it, or nothing).
    using Handler = std::function<Bytes(const Bytes& written)>;
    // The data and status word answered to an APDU.
    struct Answer {
        Bytes data;
        uint16_t sw = 0x9000;
    };
    using ApduHandler = std::function<Answer(const Apdu& apdu)>;

    // Answers the fake's transfers from now on; the destructor takes the responder back.
    explicit Device(FakeTransport& fake);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    void SetHandler(Handler handler);
    // Each request frame decoded and answered with Reply(data, sw); a write
    // that is no request frame is counted and not answered.
    void AnswerApdus(ApduHandler handler);
    // Bytes on the line now, outside any handler; and n reads of an empty
    // line before the bytes pushed after them.
    void Push(const Bytes& bytes);
    void PushGap(size_t n);
    // What a read of an empty line answers: OK with no byte unless set.
    void SetIdleResult(uint32_t devIoCode);

    std::vector<Bytes> Writes() const;
    std::vector<Apdu> Apdus() const;  // the decoded requests of AnswerApdus
    size_t BadRequests() const;
    // The sizes reads asked for, and when each read came (since the device was made).
    std::vector<size_t> ReadSizes() const;
    std::vector<std::chrono::milliseconds> ReadTimes() const;
    size_t Pending() const;  // bytes and gaps on the line not read yet

private:
    uint32_t Respond(const FakeTransport::Transfer& t, std::vector<uint8_t>& reply);

    FakeTransport& m_fake;
    const std::chrono::steady_clock::time_point m_start;
    mutable std::mutex m_mutex;
    Handler m_handler;
    std::deque<int> m_line;  // bytes, and kGap for one empty read
    static constexpr int kGap = -1;
    uint32_t m_idleResult = DevIoRet::OK;
    std::vector<Bytes> m_writes;
    std::vector<Apdu> m_apdus;
    size_t m_bad = 0;
    std::vector<size_t> m_readSizes;
    std::vector<std::chrono::milliseconds> m_readTimes;
};

}  // namespace spikey
}  // namespace qvtest
