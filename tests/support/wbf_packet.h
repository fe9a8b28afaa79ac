// Packets of the USB (WBF) sender, written for the tests independently of the
// library's framer: the tagged frame "KWOD", type, LEN (2, high first),
// payload; and cascade packets of at most 53 payload bytes, type C1 while
// more follow and C0 for the last one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvtest {
namespace wbf {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kTag[4] = {'K', 'W', 'O', 'D'};
constexpr uint8_t kTypeLast = 0xC0;
constexpr uint8_t kTypeMore = 0xC1;
constexpr size_t kLeadLen = 7;  // tag, type, LEN
constexpr size_t kChunk = 53;

// Tag, type, LEN of the payload (low 16 bits), payload.
Bytes Tagged(const Bytes& payload, uint8_t type = kTypeLast);
// The payload cut into cascade packets (one empty last packet for none).
std::vector<Bytes> Cascade(const Bytes& payload);

// A whole tagged frame: tag, type and a LEN that the bytes hold exactly.
bool ParseTagged(const Bytes& in, uint8_t* type, Bytes* payload);

// Joins cascade packets (or one tagged frame) into the payload they carry.
class Reassembler {
public:
    enum Result { Incomplete, Complete, Bad };
    // Feeds one written packet; Complete hands out the whole payload.
    Result Feed(const Bytes& packet, Bytes* payload);
    void Reset() { m_payload.clear(); }

private:
    Bytes m_payload;
};

// APDU of the loaders: CLA INS P1 P2, then nothing, Le (2), or Lc (2) and data.
struct Apdu {
    uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
    bool hasLe = false;
    uint16_t le = 0;
    Bytes data;
};
// Reads the encoding without the 00 marker; false when the bytes do not add up.
bool ParseApdu(const Bytes& in, Apdu* apdu);

}  // namespace wbf
}  // namespace qvtest
