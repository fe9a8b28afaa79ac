/*
 * Builds module frames by hand so tests can compare them with what the code under test sends or
 * parses. Sm4Cbc wraps OpenSSL's EVP SM4-CBC with padding, under the fixed test key and IV unless
 * others are given. Crc16Kermit checksums a body. Frame puts an 8-byte head, the body and a 2-byte
 * CRC together. EncryptedFrame chains the two: the CRC of an encrypted frame is taken over the
 * ciphertext.
 */
#include "module_frames.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>

namespace qvtest {

const Bytes kTestKey = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
const Bytes kTestIv = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};

Bytes Sm4Cbc(const Bytes& in, bool encrypt, const Bytes& key, const Bytes& iv) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EXPECT_EQ(EVP_CipherInit_ex(ctx, EVP_sm4_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0), 1);
    // Padding adds at most one 16-byte block, so input size plus 16 always holds the output.
    // Example: 5 bytes encrypt to 16, and 16 bytes encrypt to 32.
    Bytes out(in.size() + 16);
    int n = 0, f = 0;
    EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
    EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n, &f), 1);
    EVP_CIPHER_CTX_free(ctx);
    // Shrinks to what update and final wrote together. On decryption this drops the padding.
    out.resize(n + f);
    return out;
}

uint16_t Crc16Kermit(const Bytes& data) {
    uint16_t crc = 0;
    for (unsigned char b : data) {
        crc ^= b;
        // This is the LSB-first update with a start value of 0 and no final XOR. A set low bit
        // shifts out and folds in 0x8408; otherwise the value just shifts right.
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : (crc >> 1);
    }
    return crc;
}

Bytes Frame(const Bytes& body, uint8_t flag, int crcOverride) {
    // The frame is the 8 head bytes plus the body plus 2 CRC bytes. Example: a 3-byte body gives a
    // 13-byte frame with length bytes 00 03 and the CRC at indexes 11 and 12.
    Bytes f(8 + body.size() + 2);
    // The body length goes high byte first into head bytes 6 and 7. Only the low 16 bits of the
    // size fit there.
    const unsigned char head[8] = {0xEF,
                                   0x01,
                                   0xFF,
                                   0xFF,
                                   0x00,
                                   flag,
                                   static_cast<unsigned char>(body.size() >> 8),
                                   static_cast<unsigned char>(body.size())};
    std::copy(head, head + 8, f.begin());
    std::copy(body.begin(), body.end(), f.begin() + 8);
    // Any crcOverride of 0 or more replaces the computed CRC, so tests can build frames whose
    // check fails. The CRC is stored high byte first.
    uint16_t crc = crcOverride >= 0 ? static_cast<uint16_t>(crcOverride) : Crc16Kermit(body);
    f[8 + body.size()] = static_cast<unsigned char>(crc >> 8);
    f[9 + body.size()] = static_cast<unsigned char>(crc);
    return f;
}

Bytes EncryptedFrame(const Bytes& plainBody) {
    // Flag 0x01 marks the encrypted body, and the CRC is computed over the ciphertext that Frame
    // receives.
    return Frame(Sm4Cbc(plainBody, true), 0x01);
}

}  // namespace qvtest
