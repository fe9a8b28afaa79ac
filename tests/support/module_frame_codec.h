// Module frame codec of the tests, written independently of the library's
// framer: EF 01 FF FF, 00, encryption flag, body length (high byte first),
// body, CRC-16/KERMIT of the body as sent (high byte first). An encrypted
// body (flag 1) is SM4-CBC with PKCS#7 padding, through OpenSSL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvtest {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kFrameSync[4] = {0xEF, 0x01, 0xFF, 0xFF};
constexpr size_t kFrameHeaderLen = 8;
constexpr size_t kFrameCrcLen = 2;

// Key and IV the frame tests encrypt under by default.
extern const Bytes kTestKey;
extern const Bytes kTestIv;

// CRC-16/KERMIT: reflected 0x1021, initial 0, no final XOR.
uint16_t Crc16Kermit(const uint8_t* data, size_t len);
inline uint16_t Crc16Kermit(const Bytes& data) {
    return Crc16Kermit(data.data(), data.size());
}

// A whole frame around a body as it goes on the wire (already encrypted when
// flag is 1). crcOverride, when 0 or more, is sent instead of the true CRC.
Bytes EncodeFrame(const Bytes& body, uint8_t flag = 0, int crcOverride = -1);

// SM4-CBC with PKCS#7 padding. Encryption answers empty bytes on any cipher
// failure (key or IV not 16 bytes); decryption answers false (also on bad padding).
Bytes Sm4CbcEncrypt(const Bytes& plain, const Bytes& key = kTestKey, const Bytes& iv = kTestIv);
bool Sm4CbcDecrypt(const Bytes& cipher, const Bytes& key, const Bytes& iv, Bytes* out);

// A frame with flag 1 around the encrypted body; empty on a cipher failure.
Bytes EncryptedFrame(const Bytes& plainBody, const Bytes& key = kTestKey, const Bytes& iv = kTestIv);
// A command or reply frame: plain when key is empty, else encrypted; false on a cipher failure.
bool EncodeMessage(const Bytes& plainBody, const Bytes& key, const Bytes& iv, Bytes* frame);

struct Frame {
    uint8_t reserved = 0;
    uint8_t flag = 0;
    Bytes body;  // as it was on the wire
    bool crcOk = false;
    size_t skipped = 0;  // bytes dropped before this frame's sync
    Bytes lead;          // the last of them (at most kFrameMaxLead), as they came
};

constexpr size_t kFrameMaxLead = 16;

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
    Bytes m_lead;
};

}  // namespace qvtest
