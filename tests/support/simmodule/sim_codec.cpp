/*
 * Encoding and decoding of the simulated module's frames. EncodeMessage encrypts a body with
 * SM4-CBC when a key is given, then EncodeFrame wraps it in sync, header, length and CRC.
 * FrameDecoder works the other way on a byte stream: it buffers fed bytes, hunts for the sync and
 * cuts out one frame per Next call.
 */
#include "simmodule/sim_codec.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace qvtest {
namespace sim {

// Works bit by bit over each byte, least significant bit first; an empty input gives 0.
uint16_t Crc16Kermit(const uint8_t* data, size_t len) {
    uint16_t crc = 0;
    for (size_t i = 0; i < len; i++) {
        crc ^= data[i];
        for (int b = 0; b < 8; b++) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
    }
    return crc;
}

// Body {0xAA} gives EF 01 FF FF 00, the flag, 00 01, AA, then the two CRC bytes, 11 bytes in all;
// the CRC covers the body only.
Bytes EncodeFrame(const Bytes& body, uint8_t flag) {
    Bytes f(kSync, kSync + 4);
    f.push_back(0x00);
    f.push_back(flag);
    f.push_back(static_cast<uint8_t>(body.size() >> 8));
    f.push_back(static_cast<uint8_t>(body.size()));
    f.insert(f.end(), body.begin(), body.end());
    uint16_t crc = Crc16Kermit(body);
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
    // The 32 spare bytes cover the padding block of up to 16 bytes that encryption adds.
    Bytes buf(in.size() + 32);
    int n1 = 0;
    int n2 = 0;
    if (EVP_CipherUpdate(ctx.get(), buf.data(), &n1, in.data(), static_cast<int>(in.size())) != 1) return false;
    // Final writes the padding block when encrypting and checks and strips the padding when
    // decrypting, so bad padding fails here.
    if (EVP_CipherFinal_ex(ctx.get(), buf.data() + n1, &n2) != 1) return false;
    buf.resize(static_cast<size_t>(n1 + n2));
    *out = std::move(buf);
    return true;
}

}  // namespace

bool Sm4CbcEncrypt(const Bytes& key, const Bytes& iv, const Bytes& plain, Bytes* out) {
    return Sm4Cbc(true, key, iv, plain, out);
}

bool Sm4CbcDecrypt(const Bytes& key, const Bytes& iv, const Bytes& cipher, Bytes* out) {
    // CBC ciphertext is whole 16-byte blocks, so empty or ragged input is refused before the
    // cipher is set up.
    if (cipher.empty() || cipher.size() % 16 != 0) return false;
    return Sm4Cbc(false, key, iv, cipher, out);
}

bool EncodeMessage(const Bytes& plainBody, const Bytes& key, const Bytes& iv, Bytes* frame) {
    if (key.empty()) {
        *frame = EncodeFrame(plainBody, 0);
        return true;
    }
    Bytes cipher;
    if (!Sm4CbcEncrypt(key, iv, plainBody, &cipher)) return false;
    *frame = EncodeFrame(cipher, 1);
    return true;
}

void FrameDecoder::Feed(const uint8_t* data, size_t len) {
    m_buf.insert(m_buf.end(), data, data + len);
}

void FrameDecoder::Reset() {
    m_buf.clear();
    m_skipped = 0;
}

bool FrameDecoder::Next(Frame* out) {
    // Hunt: drop bytes up to a possible sync start.
    size_t i = 0;
    // Compares only as many sync bytes as are left, so a partial sync at the end of the buffer,
    // such as a lone EF, is kept until more bytes arrive.
    while (i < m_buf.size()) {
        size_t n = std::min<size_t>(4, m_buf.size() - i);
        if (memcmp(&m_buf[i], kSync, n) == 0) break;
        i++;
    }
    // Skipped bytes are dropped even when no frame is complete yet, and they keep adding up until
    // the next frame reports them.
    m_skipped += i;
    m_buf.erase(m_buf.begin(), m_buf.begin() + static_cast<long>(i));
    if (m_buf.size() < kHeaderLen) return false;
    // Body length is big-endian in header bytes 6 and 7; bytes 01 02 give 258.
    size_t len = (static_cast<size_t>(m_buf[6]) << 8) | m_buf[7];
    if (m_buf.size() < kHeaderLen + len + kCrcLen) return false;
    Frame f;
    f.reserved = m_buf[4];
    f.flag = m_buf[5];
    f.body.assign(m_buf.begin() + kHeaderLen, m_buf.begin() + static_cast<long>(kHeaderLen + len));
    uint16_t crc = static_cast<uint16_t>((m_buf[kHeaderLen + len] << 8) | m_buf[kHeaderLen + len + 1]);
    // A frame with a bad CRC is still returned and consumed, with crcOk false, so the stream moves
    // past it.
    f.crcOk = crc == Crc16Kermit(f.body);
    f.skipped = m_skipped;
    m_skipped = 0;
    m_buf.erase(m_buf.begin(), m_buf.begin() + static_cast<long>(kHeaderLen + len + kCrcLen));
    *out = std::move(f);
    return true;
}

}  // namespace sim
}  // namespace qvtest
