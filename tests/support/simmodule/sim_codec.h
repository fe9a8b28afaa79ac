// Frame codec of the simulated module, written independently of the
// library's framer: EF 01 FF FF, 00, encryption flag, body length (high byte
// first), body, CRC-16/KERMIT of the body as sent (high byte first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvtest {
namespace sim {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kSync[4] = {0xEF, 0x01, 0xFF, 0xFF};
constexpr size_t kHeaderLen = 8;
constexpr size_t kCrcLen = 2;

// CRC-16/KERMIT: reflected 0x1021, initial 0, no final XOR.
uint16_t Crc16Kermit(const uint8_t* data, size_t len);
inline uint16_t Crc16Kermit(const Bytes& data) {
    return Crc16Kermit(data.data(), data.size());
}

// A whole frame around a body as it goes on the wire (already encrypted when flag is 1).
Bytes EncodeFrame(const Bytes& body, uint8_t flag = 0);

// SM4-CBC with PKCS#7 padding; false on any cipher failure (bad key/IV size, bad padding).
bool Sm4CbcEncrypt(const Bytes& key, const Bytes& iv, const Bytes& plain, Bytes* out);
bool Sm4CbcDecrypt(const Bytes& key, const Bytes& iv, const Bytes& cipher, Bytes* out);

// Encodes a command or reply body: plain when key is empty, else SM4-CBC with flag 1.
bool EncodeMessage(const Bytes& plainBody, const Bytes& key, const Bytes& iv, Bytes* frame);

struct Frame {
    uint8_t reserved = 0;
    uint8_t flag = 0;
    Bytes body;  // as it was on the wire
    bool crcOk = false;
    size_t skipped = 0;  // bytes dropped before this frame's sync
};

// Stream decoder: feed bytes as they come, take out whole frames. Bytes that
// do not start a frame are skipped.
class FrameDecoder {
public:
    void Feed(const uint8_t* data, size_t len);
    void Feed(const Bytes& data) { Feed(data.data(), data.size()); }
    // Next complete frame (good or bad CRC); false when none is complete yet.
    bool Next(Frame* out);
    size_t Pending() const { return m_buf.size(); }
    void Reset();

private:
    Bytes m_buf;
    size_t m_skipped = 0;
};

}  // namespace sim
}  // namespace qvtest
