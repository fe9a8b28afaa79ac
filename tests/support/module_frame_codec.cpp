/*
 * Test-side codec of module frames. EncodeFrame writes four sync bytes, a reserved zero, a flag, a
 * two-byte length, the body and its CRC-16/KERMIT, both numbers high byte first. FrameDecoder
 * collects bytes through Feed and hands out complete frames from Next. Encrypted frames carry the
 * SM4-CBC ciphertext of the body, made through OpenSSL's EVP interface, with flag 1; EncodeMessage
 * picks this form whenever a key is given.
 */
#include "module_frame_codec.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace qvtest {

// Both are 16 bytes, the only key and IV length Sm4Cbc accepts.
const Bytes kTestKey = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
const Bytes kTestIv = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};

uint16_t Crc16Kermit(const uint8_t* data, size_t len) {
    uint16_t crc = 0;
    for (size_t i = 0; i < len; i++) {
        crc ^= data[i];
        // Uses the reflected polynomial 0x8408, starts from 0 and works through each byte low bit
        // first.
        for (int b = 0; b < 8; b++) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
    }
    return crc;
}

Bytes EncodeFrame(const Bytes& body, uint8_t flag, int crcOverride) {
    Bytes f(kFrameSync, kFrameSync + 4);
    f.push_back(0x00);
    f.push_back(flag);
    f.push_back(static_cast<uint8_t>(body.size() >> 8));
    f.push_back(static_cast<uint8_t>(body.size()));
    f.insert(f.end(), body.begin(), body.end());
    // A negative crcOverride writes the real CRC; 0 or more writes that value instead, which gives
    // frames the decoder returns with crcOk false. A 3-byte body makes a 13-byte frame.
    const uint16_t crc = crcOverride >= 0 ? static_cast<uint16_t>(crcOverride) : Crc16Kermit(body);
    f.push_back(static_cast<uint8_t>(crc >> 8));
    f.push_back(static_cast<uint8_t>(crc));
    return f;
}

namespace {

bool Sm4Cbc(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& in, Bytes* out) {
    if (key.size() != 16 || iv.size() != 16 || out == nullptr) return false;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx) return false;
    if (EVP_CipherInit_ex(ctx.get(), EVP_sm4_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1) return false;
    // The 32 spare bytes leave room for the padding block OpenSSL adds when encrypting; for
    // example, a 16-byte plaintext becomes 32 bytes.
    Bytes buf(in.size() + 32);
    int n1 = 0;
    int n2 = 0;
    if (EVP_CipherUpdate(ctx.get(), buf.data(), &n1, in.data(), static_cast<int>(in.size())) != 1) return false;
    if (EVP_CipherFinal_ex(ctx.get(), buf.data() + n1, &n2) != 1) return false;
    buf.resize(static_cast<size_t>(n1 + n2));
    *out = std::move(buf);
    return true;
}

}  // namespace

Bytes Sm4CbcEncrypt(const Bytes& plain, const Bytes& key, const Bytes& iv) {
    Bytes out;
    if (!Sm4Cbc(true, key, iv, plain, &out)) out.clear();
    return out;
}

bool Sm4CbcDecrypt(const Bytes& cipher, const Bytes& key, const Bytes& iv, Bytes* out) {
    // Padded CBC ciphertext is a whole, non-zero number of 16-byte blocks, so any other length is
    // refused before OpenSSL sees it.
    if (cipher.empty() || cipher.size() % 16 != 0) return false;
    return Sm4Cbc(false, key, iv, cipher, out);
}

Bytes EncryptedFrame(const Bytes& plainBody, const Bytes& key, const Bytes& iv) {
    const Bytes cipher = Sm4CbcEncrypt(plainBody, key, iv);
    // An empty ciphertext means encryption failed, since padding turns even an empty body into one
    // block.
    return cipher.empty() ? Bytes() : EncodeFrame(cipher, 1);
}

bool EncodeMessage(const Bytes& plainBody, const Bytes& key, const Bytes& iv, Bytes* frame) {
    *frame = key.empty() ? EncodeFrame(plainBody, 0) : EncryptedFrame(plainBody, key, iv);
    return !frame->empty();
}

void FrameDecoder::Feed(const uint8_t* data, size_t len) {
    m_buf.insert(m_buf.end(), data, data + len);
}

void FrameDecoder::Reset() {
    m_buf.clear();
    m_skipped = 0;
    m_lead.clear();
}

bool FrameDecoder::Next(Frame* out) {
    // Hunt: drop bytes up to a possible sync start.
    size_t i = 0;
    while (i < m_buf.size()) {
        // When fewer than four bytes remain, only those are compared, so a sync sequence split
        // across Feed calls is kept.
        size_t n = std::min<size_t>(4, m_buf.size() - i);
        if (memcmp(&m_buf[i], kFrameSync, n) == 0) break;
        i++;
    }
    m_skipped += i;
    m_lead.insert(m_lead.end(), m_buf.begin(), m_buf.begin() + static_cast<long>(i));
    // Only the last kFrameMaxLead skipped bytes are kept, while m_skipped still counts all of
    // them.
    if (m_lead.size() > kFrameMaxLead) m_lead.erase(m_lead.begin(), m_lead.end() - static_cast<long>(kFrameMaxLead));
    m_buf.erase(m_buf.begin(), m_buf.begin() + static_cast<long>(i));
    // With too few bytes so far, the bytes, skip count and lead all wait for the next Feed.
    if (m_buf.size() < kFrameHeaderLen) return false;
    size_t len = (static_cast<size_t>(m_buf[6]) << 8) | m_buf[7];
    if (m_buf.size() < kFrameHeaderLen + len + kFrameCrcLen) return false;
    Frame f;
    f.reserved = m_buf[4];
    f.flag = m_buf[5];
    f.body.assign(m_buf.begin() + kFrameHeaderLen, m_buf.begin() + static_cast<long>(kFrameHeaderLen + len));
    uint16_t crc = static_cast<uint16_t>((m_buf[kFrameHeaderLen + len] << 8) | m_buf[kFrameHeaderLen + len + 1]);
    // A CRC mismatch still returns and consumes the frame; only crcOk shows the mismatch.
    f.crcOk = crc == Crc16Kermit(f.body);
    f.skipped = m_skipped;
    f.lead = std::move(m_lead);
    m_skipped = 0;
    m_lead.clear();
    m_buf.erase(m_buf.begin(), m_buf.begin() + static_cast<long>(kFrameHeaderLen + len + kFrameCrcLen));
    *out = std::move(f);
    return true;
}

}  // namespace qvtest
