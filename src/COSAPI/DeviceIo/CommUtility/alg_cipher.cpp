/*
 * Implements the library's symmetric ciphers over OpenSSL EVP: fourteen ECB, CBC, OFB and CFB
 * functions generated from one table, AES-256-GCM and SM4-GCM, and a DES-based 8-byte MAC. Each
 * table row is passed to RunCipher, which checks the arguments and the output room before it
 * creates any cipher context. Both GCM flavours share their argument checks in CheckGcm and differ
 * only in the engine they call. AesGcm uses OpenSSL's GCM; Sm4Gcm builds GCM from SM4 block
 * encryption, the counter stream of Sm4Ctr and the GHASH of ghash_multiply. A too-small output
 * buffer returns BUFFER_TOO_SMALL and writes the needed size through the length pointer.
 */
#include "COSAPI/DeviceIo/CommUtility/alg_cipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>

#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/DeviceIo/CommUtility/alg_common.h"

using qv_alg::CipherCtxPtr;
using qv_alg::CipherId;

namespace {

// Ecb and Cbc take a padding flag; Cbc and Stream (OFB, CFB) take an IV.
enum class Shape { Ecb, Cbc, Stream };

// Describes one public cipher; the generated wrappers build a temporary row on each call.
struct CipherRow {
    CipherId id;
    // Minimum key length; longer key buffers are accepted.
    size_t keySize;
    // Block size, which is also the minimum IV length and the padding unit.
    size_t blockSize;
    // True only for the DES and 3DES CBC rows, where a null IV means all zeros; every other row
    // that takes an IV refuses a null one.
    bool nullIvIsZero;
    Shape shape;
};

// Long enough for every row's block size; DES reads only its first eight bytes.
const uint8_t kZeroIv[16] = {0};

// Shared body of every table cipher: it validates the arguments, works out the output room it
// needs, then runs init, update and final in one EVP context.
uint32_t RunCipher(const CipherRow& row, const uint8_t* key, size_t keyLen, const uint8_t* iv, size_t ivLen,
                   const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen, int padding, int encrypt) {
    // Empty input is refused; padding and encrypt act as booleans, so any nonzero value means
    // true.
    if (!key || !in || !out || !outLen || inLen == 0) return CommUtilRet::ARGUMENTBAD;
    if (keyLen < row.keySize) return CommUtilRet::ARGUMENTBAD;
    const uint8_t* ivUsed = nullptr;
    if (row.shape != Shape::Ecb) {
        if (!iv) {
            if (!row.nullIvIsZero) return CommUtilRet::ARGUMENTBAD;
            ivUsed = kZeroIv;
        } else {
            // Only the first blockSize bytes of a longer IV are used.
            if (ivLen < row.blockSize) return CommUtilRet::ARGUMENTBAD;
            ivUsed = iv;
        }
    }
    // OFB and CFB produce exactly inLen bytes, so padding is neither requested nor set for them.
    const bool block = row.shape != Shape::Stream;
    const bool padded = block && padding != 0;
    // Decryption and unpadded modes need no more room than the input, because removing padding
    // only shrinks the output.
    uint64_t need = inLen;
    if (padded && encrypt) {
        if (inLen > UINT64_MAX - row.blockSize) return CommUtilRet::ARGUMENTBAD;
        // Padded encryption always adds between 1 and blockSize bytes: with 16-byte blocks, inLen
        // 20 needs 32 and inLen 32 needs 48. The check above keeps the rounded size from wrapping.
        need = (inLen / row.blockSize + 1) * row.blockSize;
    }
    // The size is checked before any OpenSSL object exists, so a size query creates no context.
    if (*outLen < need) {
        *outLen = need;
        return CommUtilRet::BUFFER_TOO_SMALL;
    }

    const EVP_CIPHER* cipher = qv_alg::Cipher(row.id);
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!cipher || !ctx) return CommUtilRet::CRYPTO_INIT_FAIL;
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, ivUsed, encrypt ? 1 : 0) != 1)
        return CommUtilRet::CRYPTO_INIT_FAIL;
    // With padding off, block-mode input that is not a whole number of blocks makes the final step
    // fail with CRYPTO_FINAL_FAIL.
    if (block && EVP_CIPHER_CTX_set_padding(ctx.get(), padded ? 1 : 0) != 1) return CommUtilRet::CRYPTO_INIT_FAIL;

    uint64_t written = 0;
    if (!qv_alg::CipherUpdateAll(ctx.get(), out, &written, in, inLen)) return CommUtilRet::CRYPTO_UPDATE_FAIL;
    int last = 0;
    // The final step writes after the update output; for padded encryption this is where the
    // padding block appears.
    if (EVP_CipherFinal_ex(ctx.get(), out + written, &last) != 1 || last < 0) return CommUtilRet::CRYPTO_FINAL_FAIL;
    *outLen = written + static_cast<uint64_t>(last);
    return CommUtilRet::OK;
}

}  // namespace

// Each public block or stream cipher is one row: its name, cipher, key and
// block size, whether a null IV means an all-zero IV, and its shape.
#define QV_BLOCK_CIPHERS(X)                                                                                            \
    X(CommUtil_aes128_ecb, AES128_ECB, 16, 16, false, Ecb)                                                             \
    X(CommUtil_aes128_cbc, AES128_CBC, 16, 16, false, Cbc)                                                             \
    X(CommUtil_aes256_ecb, AES256_ECB, 32, 16, false, Ecb)                                                             \
    X(CommUtil_aes256_cbc, AES256_CBC, 32, 16, false, Cbc)                                                             \
    X(CommUtil_aes256_ofb, AES256_OFB, 32, 16, false, Stream)                                                          \
    X(CommUtil_aes256_cfb, AES256_CFB, 32, 16, false, Stream)                                                          \
    X(CommUtil_des_ecb, DES_ECB, 8, 8, false, Ecb)                                                                     \
    X(CommUtil_des_cbc, DES_CBC, 8, 8, true, Cbc)                                                                      \
    X(CommUtil_3des_ede3_ecb, DES_EDE3_ECB, 24, 8, false, Ecb)                                                         \
    X(CommUtil_3des_ede3_cbc, DES_EDE3_CBC, 24, 8, true, Cbc)                                                          \
    X(CommUtil_sm4_ecb, SM4_ECB, 16, 16, false, Ecb)                                                                   \
    X(CommUtil_sm4_cbc, SM4_CBC, 16, 16, false, Cbc)                                                                   \
    X(CommUtil_sm4_ofb, SM4_OFB, 16, 16, false, Stream)                                                                \
    X(CommUtil_sm4_cfb, SM4_CFB, 16, 16, false, Stream)

// The three signatures of the header, each forwarding to RunCipher.
#define QV_CIPHER_Ecb(fn, row)                                                                                         \
    uint32_t fn(const uint8_t* key, size_t keyLen, const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen,  \
                int padding, int encrypt) {                                                                            \
        return RunCipher(row, key, keyLen, nullptr, 0, in, inLen, out, outLen, padding, encrypt);                      \
    }
#define QV_CIPHER_Cbc(fn, row)                                                                                         \
    uint32_t fn(const uint8_t* key, size_t keyLen, const uint8_t* iv, size_t ivLen, const uint8_t* in, uint64_t inLen, \
                uint8_t* out, uint64_t* outLen, int padding, int encrypt) {                                            \
        return RunCipher(row, key, keyLen, iv, ivLen, in, inLen, out, outLen, padding, encrypt);                       \
    }
// Same parameters as the Cbc form except that there is no padding argument, and 0 is passed
// instead.
#define QV_CIPHER_Stream(fn, row)                                                                                      \
    uint32_t fn(const uint8_t* key, size_t keyLen, const uint8_t* iv, size_t ivLen, const uint8_t* in, uint64_t inLen, \
                uint8_t* out, uint64_t* outLen, int encrypt) {                                                         \
        return RunCipher(row, key, keyLen, iv, ivLen, in, inLen, out, outLen, 0, encrypt);                             \
    }
// Pastes the row's shape onto QV_CIPHER_ to choose the signature, so a shape must be Ecb, Cbc or
// Stream.
#define QV_DEFINE_CIPHER(fn, id, keySize, blockSize, nullIvIsZero, shape)                                              \
    QV_CIPHER_##shape(fn, (CipherRow{CipherId::id, keySize, blockSize, nullIvIsZero, Shape::shape}))

// Defines one exported function for each of the fourteen rows.
QV_BLOCK_CIPHERS(QV_DEFINE_CIPHER)

#undef QV_DEFINE_CIPHER
#undef QV_CIPHER_Stream
#undef QV_CIPHER_Cbc
#undef QV_CIPHER_Ecb
#undef QV_BLOCK_CIPHERS

// ---- AES-256-GCM through the cipher interface ----

namespace {

// GCM tags are produced and accepted only at the full 16 bytes.
constexpr uint64_t kTagSize = 16;

// The key is 32 bytes and the tag 16 bytes, as the GCM entry points check; tagOut is used when
// encrypting and tagIn when decrypting.
uint32_t AesGcm(bool encrypt, const uint8_t* key, const uint8_t* iv, uint64_t ivLen, const uint8_t* in, uint64_t inLen,
                const uint8_t* aad, uint64_t aadLen, uint8_t* out, uint64_t* outLen, uint8_t* tagOut,
                const uint8_t* tagIn) {
    const EVP_CIPHER* cipher = qv_alg::Cipher(CipherId::AES256_GCM);
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!cipher || !ctx) return CommUtilRet::CRYPTO_INIT_FAIL;
    // The cipher is set first without key or IV so that the IV length can be set before the IV is
    // loaded; the third call passes -1 to keep the direction.
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(ivLen), nullptr) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key, iv, -1) != 1)
        return CommUtilRet::CRYPTO_INIT_FAIL;

    uint64_t ignored = 0;
    // AAD is fed with a null output, which GCM treats as additional data. A null pointer or zero
    // length skips it, so this flavour never refuses a null AAD.
    if (aad && aadLen && !qv_alg::CipherUpdateAll(ctx.get(), nullptr, &ignored, aad, aadLen))
        return CommUtilRet::CRYPTO_UPDATE_FAIL;
    uint64_t written = 0;
    const bool updated = qv_alg::CipherUpdateAll(ctx.get(), out, &written, in, inLen);
    *outLen = written;
    // A failed update wipes whatever output was already written.
    if (!updated) {
        OPENSSL_cleanse(out, written);
        *outLen = 0;
        return CommUtilRet::CRYPTO_UPDATE_FAIL;
    }

    int last = 0;
    if (encrypt) {
        // The tag can be read only after the final step, which for GCM adds no bytes of its own.
        if (EVP_CipherFinal_ex(ctx.get(), out + written, &last) != 1 || last < 0) return CommUtilRet::CRYPTO_FINAL_FAIL;
        *outLen = written + static_cast<uint64_t>(last);
        if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tagOut) != 1)
            return CommUtilRet::CRYPTO_FINAL_FAIL;
        return CommUtilRet::OK;
    }
    uint8_t expected[kTagSize];
    // EVP_CIPHER_CTX_ctrl takes a non-const pointer, so the expected tag is copied rather than
    // having its const removed.
    std::memcpy(expected, tagIn, kTagSize);
    // The tag must be set before the final step, which compares it and fails on a mismatch.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), expected) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out + written, &last) != 1 || last < 0) {
        // Unverified plaintext never leaves.
        OPENSSL_cleanse(out, written);
        *outLen = 0;
        return CommUtilRet::CRYPTO_FINAL_FAIL;
    }
    *outLen = written + static_cast<uint64_t>(last);
    return CommUtilRet::OK;
}

}  // namespace

// ---- SM4-GCM, GCM of SP 800-38D computed here with SM4 as the block cipher ----

namespace {

// Reads eight bytes as a big-endian integer; Store64 is its inverse.
uint64_t Load64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

// Writes v big-endian, with the most significant byte at p[0].
void Store64(uint8_t* p, uint64_t v) {
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

// One SM4 key schedule for all block operations of a call.
class Sm4Blocks {
public:
    // Sets up SM4-ECB encryption with padding off, so each encrypt call maps whole blocks one to
    // one; it must run before encrypt.
    uint32_t init(const uint8_t* key) {
        const EVP_CIPHER* cipher = qv_alg::Cipher(CipherId::SM4_ECB);
        m_ctx.reset(EVP_CIPHER_CTX_new());
        if (!cipher || !m_ctx) return CommUtilRet::CRYPTO_INIT_FAIL;
        if (EVP_EncryptInit_ex(m_ctx.get(), cipher, nullptr, key, nullptr) != 1 ||
            EVP_CIPHER_CTX_set_padding(m_ctx.get(), 0) != 1)
            return CommUtilRet::CRYPTO_INIT_FAIL;
        return CommUtilRet::OK;
    }
    // Encrypts whole 16-byte blocks (len a multiple of 16, at most INT_MAX).
    uint32_t encrypt(const uint8_t* in, uint8_t* out, size_t len) {
        // Output shorter than len counts as failure.
        int got = 0;
        if (EVP_EncryptUpdate(m_ctx.get(), out, &got, in, static_cast<int>(len)) != 1 ||
            static_cast<size_t>(got) != len)
            return CommUtilRet::CRYPTO_UPDATE_FAIL;
        return CommUtilRet::OK;
    }

private:
    CipherCtxPtr m_ctx;
};

// Adds one to the last four bytes as a big-endian 32-bit counter that wraps modulo 2^32 and leaves
// bytes 0 to 11 alone: ...00 00 00 FF becomes ...00 00 01 00, and FF FF FF FF becomes 00 00 00 00.
void Inc32(uint8_t block[16]) {
    for (int i = 15; i >= 12; --i)
        if (++block[i] != 0) break;
}

// XORs the key stream that starts after the counter block j0 onto in.
uint32_t Sm4Ctr(Sm4Blocks& sm4, const uint8_t j0[16], const uint8_t* in, uint64_t len, uint8_t* out) {
    // Up to 64 counter blocks (1024 bytes) go to SM4 per call; len 1030 runs one full batch, then
    // one block of which 6 bytes are used.
    constexpr size_t kBatch = 64;
    uint8_t counters[kBatch * 16];
    uint8_t stream[kBatch * 16];
    uint8_t cb[16];
    std::memcpy(cb, j0, 16);
    uint64_t done = 0;
    uint32_t rc = CommUtilRet::OK;
    while (done < len) {
        const uint64_t left = len - done;
        const size_t blocks = left >= kBatch * 16 ? kBatch : static_cast<size_t>((left + 15) / 16);
        for (size_t b = 0; b < blocks; ++b) {
            // The counter is incremented before use, so the first key-stream block comes from J0+1
            // and J0 itself stays free to mask the tag.
            Inc32(cb);
            std::memcpy(counters + b * 16, cb, 16);
        }
        rc = sm4.encrypt(counters, stream, blocks * 16);
        // On failure the bytes already written stay in out; Sm4Gcm then wipes all of out.
        if (rc != CommUtilRet::OK) break;
        const size_t n = left < blocks * 16 ? static_cast<size_t>(left) : blocks * 16;
        for (size_t i = 0; i < n; ++i) out[done + i] = static_cast<uint8_t>(in[done + i] ^ stream[i]);
        done += n;
    }
    // The key stream is wiped because XORing it with the output would give back the input.
    OPENSSL_cleanse(stream, sizeof stream);
    return rc;
}

// Folds data into the running GHASH state: each 16-byte block is XORed into state and the sum is
// multiplied by H, with the last block zero-padded. A zero len leaves state unchanged.
void GhashBlocks(const uint8_t h[16], uint8_t state[16], const uint8_t* data, uint64_t len) {
    uint8_t block[16];
    for (uint64_t off = 0; off < len; off += 16) {
        const uint64_t n = len - off < 16 ? len - off : 16;
        std::memset(block, 0, sizeof block);
        std::memcpy(block, data + off, static_cast<size_t>(n));
        for (int i = 0; i < 16; ++i) block[i] ^= state[i];
        ghash_multiply(block, h, state);
    }
}

// GCM with SM4 as the block cipher; the key is 16 bytes, and tag or expectedTag is 16 bytes
// depending on direction.
uint32_t Sm4Gcm(bool encrypt, const uint8_t* key, const uint8_t* iv, uint64_t ivLen, const uint8_t* in, uint64_t inLen,
                const uint8_t* aad, uint64_t aadLen, uint8_t* out, uint64_t* outLen, uint8_t tag[16],
                const uint8_t* expectedTag) {
    Sm4Blocks sm4;
    uint32_t rc = sm4.init(key);
    if (rc != CommUtilRet::OK) return rc;

    // The hash subkey H is the encryption of the all-zero block.
    uint8_t h[16] = {0};
    rc = sm4.encrypt(h, h, 16);
    if (rc != CommUtilRet::OK) return rc;
    uint8_t j0[16];
    gcm_compute_j0(h, iv, ivLen, j0);
    // E(K, J0) masks the GHASH result to form the tag.
    uint8_t ekj0[16];
    rc = sm4.encrypt(j0, ekj0, 16);
    if (rc != CommUtilRet::OK) return rc;

    uint8_t s[16];
    if (encrypt) {
        rc = Sm4Ctr(sm4, j0, in, inLen, out);
        if (rc != CommUtilRet::OK) {
            OPENSSL_cleanse(out, static_cast<size_t>(inLen));
            return rc;
        }
        *outLen = inLen;
        // The tag covers the ciphertext, so GHASH runs over out after encryption.
        sm4_gcm_ghash(h, aad, aadLen, out, inLen, s);
        for (int i = 0; i < 16; ++i) tag[i] = static_cast<uint8_t>(s[i] ^ ekj0[i]);
        return CommUtilRet::OK;
    }
    sm4_gcm_ghash(h, aad, aadLen, in, inLen, s);
    for (int i = 0; i < 16; ++i) s[i] ^= ekj0[i];
    // The tag is compared in constant time over the ciphertext before any plaintext is made. On a
    // mismatch out is untouched and *outLen stays at the 0 that CheckGcm set.
    if (CRYPTO_memcmp(s, expectedTag, 16) != 0) return CommUtilRet::CRYPTO_FINAL_FAIL;
    rc = Sm4Ctr(sm4, j0, in, inLen, out);
    if (rc != CommUtilRet::OK) {
        OPENSSL_cleanse(out, static_cast<size_t>(inLen));
        return rc;
    }
    *outLen = inLen;
    return CommUtilRet::OK;
}

}  // namespace

// Multiplies x by h in GF(2^128) using GCM's bit order, where bit 0 is the top bit of x[0]. For
// each set bit of x, V is XORed into Z; V is then shifted right one bit and, if a bit fell off,
// reduced by XORing 0xE1 into its top byte. out is written only at the end, so it may alias x or
// h.
void ghash_multiply(const uint8_t x[16], const uint8_t h[16], uint8_t out[16]) {
    uint64_t zh = 0, zl = 0;
    uint64_t vh = Load64(h), vl = Load64(h + 8);
    for (int i = 0; i < 128; ++i) {
        if ((x[i / 8] >> (7 - i % 8)) & 1) {
            zh ^= vh;
            zl ^= vl;
        }
        const bool lsb = vl & 1;
        vl = (vl >> 1) | (vh << 63);
        vh >>= 1;
        if (lsb) vh ^= 0xE100000000000000ULL;
    }
    Store64(out, zh);
    Store64(out + 8, zl);
}

// GHASH over the AAD and then the ciphertext, each zero-padded to whole blocks, followed by a
// block holding both bit lengths as 64-bit big-endian values: aadLen 5 and cLen 20 give 40 and
// 160.
void sm4_gcm_ghash(const uint8_t h[16], const uint8_t* aad, uint64_t aadLen, const uint8_t* c, uint64_t cLen,
                   uint8_t out[16]) {
    uint8_t state[16] = {0};
    GhashBlocks(h, state, aad, aadLen);
    GhashBlocks(h, state, c, cLen);
    uint8_t lengths[16];
    Store64(lengths, aadLen * 8);
    Store64(lengths + 8, cLen * 8);
    GhashBlocks(h, state, lengths, 16);
    std::memcpy(out, state, 16);
}

// A 12-byte IV gives J0 as the IV followed by the 32-bit counter 1.
void gcm_compute_j0(const uint8_t h[16], const uint8_t* iv, uint64_t ivLen, uint8_t j0[16]) {
    if (ivLen == 12) {
        std::memcpy(j0, iv, 12);
        j0[12] = j0[13] = j0[14] = 0;
        j0[15] = 1;
        return;
    }
    // GHASH of the padded IV and the block 0^64 || [len(IV)]64.
    sm4_gcm_ghash(h, nullptr, 0, iv, ivLen, j0);
}

// ---- GCM entry points of both flavours ----

namespace {

using GcmEngine = uint32_t (*)(bool encrypt, const uint8_t* key, const uint8_t* iv, uint64_t ivLen, const uint8_t* in,
                               uint64_t inLen, const uint8_t* aad, uint64_t aadLen, uint8_t* out, uint64_t* outLen,
                               uint8_t tag[16], const uint8_t* expectedTag);

// Per-flavour limits and the engine that does the work.
struct GcmRow {
    size_t keySize;
    // For AES this is INT_MAX because AesGcm passes the IV length to OpenSSL as an int.
    uint64_t ivMax;
    bool aadRequired;  // a null AAD with a nonzero length is refused
    GcmEngine run;
};

constexpr GcmRow kAesGcm{32, INT_MAX, false, AesGcm};
// SM4-GCM accepts any IV length and needs an AAD pointer whenever aadLen is nonzero, since GHASH
// would read it.
constexpr GcmRow kSm4Gcm{16, UINT64_MAX, true, Sm4Gcm};

// Checks shared by both directions; on success the output length is 0.
uint32_t CheckGcm(const GcmRow& row, const uint8_t* key, size_t keyLen, const uint8_t* iv, uint64_t ivLen,
                  const uint8_t* in, uint64_t inLen, const uint8_t* aad, uint64_t aadLen, uint8_t* out,
                  uint64_t* outLen) {
    // The AAD, length and null-pointer checks run in that order, so the first one that fails
    // decides the returned code.
    if (row.aadRequired && !aad && aadLen) return CommUtilRet::ARGUMENTBAD;
    if (keyLen < row.keySize || ivLen > row.ivMax) return CommUtilRet::ARGUMENTBAD;
    if (!key || !iv || !in || !out || !outLen || ivLen == 0) return CommUtilRet::ARGUMENTBAD;
    // GCM output is as long as the input, so that length is reported when out is too small.
    if (*outLen < inLen) {
        *outLen = inLen;
        return CommUtilRet::BUFFER_TOO_SMALL;
    }
    *outLen = 0;
    // Engines that fail before writing *outLen leave it at 0.
    return CommUtilRet::OK;
}

uint32_t GcmEncrypt(const GcmRow& row, const uint8_t* key, size_t keyLen, const uint8_t* iv, uint64_t ivLen,
                    const uint8_t* plain, uint64_t plainLen, const uint8_t* aad, uint64_t aadLen, uint8_t* out,
                    uint64_t* outLen, uint8_t* tag, uint64_t* tagLen) {
    if (!tag || !tagLen) return CommUtilRet::ARGUMENTBAD;
    uint32_t rc = CheckGcm(row, key, keyLen, iv, ivLen, plain, plainLen, aad, aadLen, out, outLen);
    if (rc != CommUtilRet::OK) return rc;
    // The tag buffer is checked only after the output buffer passes, so a caller whose two buffers
    // are both short learns the sizes one query at a time.
    if (*tagLen < kTagSize) {
        *tagLen = kTagSize;
        return CommUtilRet::BUFFER_TOO_SMALL;
    }
    rc = row.run(true, key, iv, ivLen, plain, plainLen, aad, aadLen, out, outLen, tag, nullptr);
    // *tagLen becomes 16 only on success; on failure it keeps the caller's value.
    if (rc == CommUtilRet::OK) *tagLen = kTagSize;
    return rc;
}

uint32_t GcmDecrypt(const GcmRow& row, const uint8_t* key, size_t keyLen, const uint8_t* iv, uint64_t ivLen,
                    const uint8_t* cipher, uint64_t cipherLen, const uint8_t* aad, uint64_t aadLen, const uint8_t* tag,
                    uint64_t tagLen, uint8_t* out, uint64_t* outLen) {
    // Only a full 16-byte tag is accepted; a shorter tag is refused rather than compared.
    if (!tag || tagLen != kTagSize) return CommUtilRet::ARGUMENTBAD;
    const uint32_t rc = CheckGcm(row, key, keyLen, iv, ivLen, cipher, cipherLen, aad, aadLen, out, outLen);
    if (rc != CommUtilRet::OK) return rc;
    return row.run(false, key, iv, ivLen, cipher, cipherLen, aad, aadLen, out, outLen, nullptr, tag);
}

}  // namespace

// Both directions of a GCM flavour (row).
#define QV_GCM_FLAVOUR(encryptFn, decryptFn, row)                                                                      \
    uint32_t encryptFn(const uint8_t* key, size_t keyLen, const uint8_t* iv, uint64_t ivLen, const uint8_t* plain,     \
                       uint64_t plainLen, const uint8_t* aad, uint64_t aadLen, uint8_t* out, uint64_t* outLen,         \
                       uint8_t* tag, uint64_t* tagLen) {                                                               \
        return GcmEncrypt(row, key, keyLen, iv, ivLen, plain, plainLen, aad, aadLen, out, outLen, tag, tagLen);        \
    }                                                                                                                  \
    uint32_t decryptFn(const uint8_t* key, size_t keyLen, const uint8_t* iv, uint64_t ivLen, const uint8_t* cipher,    \
                       uint64_t cipherLen, const uint8_t* aad, uint64_t aadLen, const uint8_t* tag, uint64_t tagLen,   \
                       uint8_t* out, uint64_t* outLen) {                                                               \
        return GcmDecrypt(row, key, keyLen, iv, ivLen, cipher, cipherLen, aad, aadLen, tag, tagLen, out, outLen);      \
    }

// Defines encrypt and decrypt for each flavour, four exported functions in all.
QV_GCM_FLAVOUR(CommUtil_aes256_gcm_encrypt, CommUtil_aes256_gcm_decrypt, kAesGcm)
QV_GCM_FLAVOUR(CommUtil_sm4_gcm_encrypt, CommUtil_sm4_gcm_decrypt, kSm4Gcm)

#undef QV_GCM_FLAVOUR

// ---- DES retail MAC ----

uint32_t CommUtil_2des_mac8(const uint8_t* key, size_t keyLen, const uint8_t* iv, size_t ivLen, const uint8_t* data,
                            uint64_t dataLen, uint8_t* out, uint64_t* outLen) {
    if (!key || !iv || !data || !out || !outLen || dataLen == 0) return CommUtilRet::ARGUMENTBAD;
    // The key is read as three 8-byte keys K1, K2 and K3 at offsets 0, 8 and 16; longer key or IV
    // buffers are accepted.
    if (keyLen < 24 || ivLen < 8) return CommUtilRet::ARGUMENTBAD;
    if (*outLen < 8) {
        *outLen = 8;
        return CommUtilRet::BUFFER_TOO_SMALL;
    }
    const EVP_CIPHER* cbc = qv_alg::Cipher(CipherId::DES_CBC);
    const EVP_CIPHER* ecb = qv_alg::Cipher(CipherId::DES_ECB);
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!cbc || !ecb || !ctx) return CommUtilRet::CRYPTO_INIT_FAIL;

    // DES-CBC under K1; only the last cipher block is kept.
    if (EVP_EncryptInit_ex(ctx.get(), cbc, nullptr, key, iv) != 1 || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        return CommUtilRet::CRYPTO_INIT_FAIL;
    // Data is fed in 4096-byte pieces so each length fits the int that EVP takes; scratch holds
    // one piece plus one buffered block.
    constexpr uint64_t kChunk = 4096;
    uint8_t scratch[kChunk + 8];
    uint8_t lastBlock[8] = {0};
    for (uint64_t off = 0; off < dataLen; off += kChunk) {
        const int n = static_cast<int>(dataLen - off < kChunk ? dataLen - off : kChunk);
        int got = 0;
        if (EVP_EncryptUpdate(ctx.get(), scratch, &got, data + off, n) != 1) return CommUtilRet::CRYPTO_UPDATE_FAIL;
        // An update that outputs fewer than eight bytes leaves the previous last block in place.
        if (got >= 8) std::memcpy(lastBlock, scratch + got - 8, 8);
    }
    int last = 0;
    // No padding is added: with padding off, a dataLen that is not a multiple of 8 makes the final
    // step fail, so callers must pad.
    if (EVP_EncryptFinal_ex(ctx.get(), scratch, &last) != 1 || last != 0) return CommUtilRet::CRYPTO_FINAL_FAIL;
    OPENSSL_cleanse(scratch, sizeof scratch);

    // Decrypt under K2, encrypt under K3.
    uint8_t mac[8];
    // Step 0 decrypts the block under K2 (key+8) and step 1 encrypts the result under K3 (key+16),
    // reusing one context. For 16 bytes of data the MAC is E(K3, D(K2, C2)), where C2 is the
    // second CBC block.
    for (int step = 0; step < 2; ++step) {
        const int enc = step == 1 ? 1 : 0;
        int got = 0;
        if (EVP_CipherInit_ex(ctx.get(), ecb, nullptr, key + 8 * (step + 1), nullptr, enc) != 1 ||
            EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
            return CommUtilRet::CRYPTO_INIT_FAIL;
        if (EVP_CipherUpdate(ctx.get(), mac, &got, lastBlock, 8) != 1 || got != 8)
            return CommUtilRet::CRYPTO_UPDATE_FAIL;
        if (EVP_CipherFinal_ex(ctx.get(), mac + got, &last) != 1) return CommUtilRet::CRYPTO_FINAL_FAIL;
        std::memcpy(lastBlock, mac, 8);
    }
    std::memcpy(out, mac, 8);
    *outLen = 8;
    return CommUtilRet::OK;
}
