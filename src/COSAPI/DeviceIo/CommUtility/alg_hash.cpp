/*
 * Computes digests and HMACs through libcrypto, Keccak-256 through the local sponge, PBKDF2 over a
 * caller's PRF, and Base64 through the EVP encoder. RunDigest and RunHmac share one shape. They
 * check arguments, answer a size query with the fixed length and refuse a short buffer, then run
 * init, update and final, requiring the produced length to equal that fixed size. PBKDF2 calls the
 * PRF once per iteration per output block and XORs the results. The Base64 functions finish the
 * whole conversion into a wiped scratch buffer before comparing its length with the caller's
 * capacity.
 */
#include "COSAPI/DeviceIo/CommUtility/alg_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <climits>
#include <cstring>
#include <mutex>

#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/DeviceIo/CommUtility/alg_common.h"
#include "COSAPI/DeviceIo/CommUtility/alg_keccak.h"

using qv_alg::DigestId;

namespace {

// Runs once per process; only RunDigest calls it.
void LoadAllAlgorithms() {
    static std::once_flag once;
    std::call_once(once,
                   [] { OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr); });
}

uint32_t RunDigest(DigestId id, uint64_t size, const uint8_t* data, uint64_t len, uint8_t* out, uint64_t* outLen) {
    // Null data is accepted only with len 0, so the digest of an empty message can be taken.
    if (!outLen || (!data && len)) return CommUtilRet::ARGUMENTBAD;
    // A size query returns before any algorithm is fetched, so it succeeds even where the digest
    // is unavailable.
    if (!out) {
        *outLen = size;
        return CommUtilRet::OK;
    }
    // Here *outLen is left as given rather than set to size.
    if (*outLen < size) return CommUtilRet::BUFFER_TOO_SMALL;
    LoadAllAlgorithms();
    const EVP_MD* md = qv_alg::Digest(id);
    qv_alg::MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!md || !ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return CommUtilRet::CRYPTO_INIT_FAIL;
    if (len && EVP_DigestUpdate(ctx.get(), data, static_cast<size_t>(len)) != 1) return CommUtilRet::CRYPTO_UPDATE_FAIL;
    unsigned int got = 0;
    // got must equal the fixed size passed by the public wrapper, for example 20 for SHA-1.
    if (EVP_DigestFinal_ex(ctx.get(), out, &got) != 1 || got != size) return CommUtilRet::CRYPTO_FINAL_FAIL;
    *outLen = size;
    return CommUtilRet::OK;
}

using HmacCtxPtr = qv_alg::Ptr<HMAC_CTX, HMAC_CTX_free>;

uint32_t RunHmac(DigestId id, uint64_t size, const uint8_t* key, int keyLen, const uint8_t* data, uint64_t len,
                 uint8_t* out, uint64_t* outLen) {
    // Unlike RunDigest, empty data is refused, and a negative keyLen is rejected before it reaches
    // HMAC_Init_ex.
    if (!data || len == 0 || !outLen || keyLen < 0) return CommUtilRet::ARGUMENTBAD;
    if (!out) {
        *outLen = size;
        return CommUtilRet::OK;
    }
    if (*outLen < size) return CommUtilRet::BUFFER_TOO_SMALL;
    // No LoadAllAlgorithms call here; the digest comes straight from the cached fetch.
    const EVP_MD* md = qv_alg::Digest(id);
    HmacCtxPtr ctx(HMAC_CTX_new());
    // A null key is refused here; an empty key is valid.
    if (!md || !ctx || !key || HMAC_Init_ex(ctx.get(), key, keyLen, md, nullptr) != 1)
        return CommUtilRet::CRYPTO_INIT_FAIL;
    if (HMAC_Update(ctx.get(), data, static_cast<size_t>(len)) != 1) return CommUtilRet::CRYPTO_UPDATE_FAIL;
    unsigned int got = 0;
    if (HMAC_Final(ctx.get(), out, &got) != 1 || got != size) return CommUtilRet::CRYPTO_FINAL_FAIL;
    *outLen = size;
    return CommUtilRet::OK;
}

}  // namespace

uint32_t CommUtil_sha1(const uint8_t* data, uint64_t len, uint8_t* out, uint64_t* outLen) {
    return RunDigest(DigestId::SHA1, 20, data, len, out, outLen);
}

uint32_t CommUtil_sha256(const uint8_t* data, uint64_t len, uint8_t* out, uint64_t* outLen) {
    return RunDigest(DigestId::SHA256, 32, data, len, out, outLen);
}

uint32_t CommUtil_sha512(const uint8_t* data, uint64_t len, uint8_t* out, uint64_t* outLen) {
    return RunDigest(DigestId::SHA512, 64, data, len, out, outLen);
}

uint32_t CommUtil_ripemd160(const uint8_t* data, uint64_t len, uint8_t* out, uint64_t* outLen) {
    return RunDigest(DigestId::RIPEMD160, 20, data, len, out, outLen);
}

uint32_t CommUtil_sm3(const uint8_t* data, uint64_t len, uint8_t* out, uint64_t* outLen) {
    return RunDigest(DigestId::SM3, 32, data, len, out, outLen);
}

uint32_t CommUtil_hmac_sha1(const uint8_t* key, int keyLen, const uint8_t* data, uint64_t len, uint8_t* out,
                            uint64_t* outLen) {
    return RunHmac(DigestId::SHA1, 20, key, keyLen, data, len, out, outLen);
}

uint32_t CommUtil_hmac_sha256(const uint8_t* key, int keyLen, const uint8_t* data, uint64_t len, uint8_t* out,
                              uint64_t* outLen) {
    return RunHmac(DigestId::SHA256, 32, key, keyLen, data, len, out, outLen);
}

uint32_t CommUtil_hmac_sha512(const uint8_t* key, int keyLen, const uint8_t* data, uint64_t len, uint8_t* out,
                              uint64_t* outLen) {
    return RunHmac(DigestId::SHA512, 64, key, keyLen, data, len, out, outLen);
}

uint32_t CommUtil_sha3(const uint8_t* data, uint64_t len, uint8_t* out, uint64_t* outLen) {
    // A size query still needs non-empty data, and *outLen becomes 32 whether or not anything was
    // hashed.
    if (!data || len == 0 || !outLen) return CommUtilRet::ARGUMENTBAD;
    if (out) {
        if (*outLen < 32) return CommUtilRet::BUFFER_TOO_SMALL;
        sha3_context ctx;
        sha3_Init256(&ctx);
        sha3_Update(&ctx, data, static_cast<size_t>(len));
        // sha3_Finalize returns the sponge state itself; its first 32 bytes are the digest.
        std::memcpy(out, sha3_Finalize(&ctx), 32);
    }
    *outLen = 32;
    return CommUtilRet::OK;
}

uint32_t CommUtil_pbkdf2(CommUtil_PRF prf, uint64_t prfSize, const uint8_t* password, uint64_t passwordLen,
                         const uint8_t* salt, uint64_t saltLen, uint32_t iterations, uint32_t dkBits, uint8_t* out,
                         uint64_t* outLen) {
    // out is required; unlike the other functions here there is no size query.
    if (!prf || !prfSize || !password || !passwordLen || !iterations || !dkBits || !out || !outLen)
        return CommUtilRet::ARGUMENTBAD;
    // The PRF takes the password length as int, and the salt plus the four counter bytes must fit
    // in size_t.
    if (passwordLen > INT_MAX || (!salt && saltLen) || saltLen > SIZE_MAX - 4) return CommUtilRet::ARGUMENTBAD;
    // Rounds bits up to bytes without overflow for any dkBits from 1: 1 bit gives 1 byte, 256
    // gives 32 and 257 gives 33.
    const uint64_t dkLen = (static_cast<uint64_t>(dkBits) - 1) / 8 + 1;
    if (*outLen < dkLen) {
        *outLen = dkLen;
        return CommUtilRet::BUFFER_TOO_SMALL;
    }

    // block holds salt || INT(i); the salt is copied once and only the last four bytes change per
    // block.
    const size_t blockLen = static_cast<size_t>(saltLen) + 4;
    qv_alg::SecureBuffer block(blockLen), u(static_cast<size_t>(prfSize)), next(static_cast<size_t>(prfSize)),
        acc(static_cast<size_t>(prfSize));
    if (!block || !u || !next || !acc) return CommUtilRet::HOST_MEMORY;
    if (saltLen) std::memcpy(block.data(), salt, static_cast<size_t>(saltLen));

    const int pwLen = static_cast<int>(passwordLen);
    // For example dkLen 40 with prfSize 32 gives 2 blocks, the second cut to 8 bytes at the copy
    // below.
    const uint64_t blocks = (dkLen - 1) / prfSize + 1;  // at most 2^29, well inside the 32-bit counter
    uint64_t written = 0;
    for (uint64_t i = 1; i <= blocks; ++i) {
        // salt || INT(i), big-endian
        for (int b = 0; b < 4; ++b) block.data()[saltLen + b] = static_cast<uint8_t>(i >> (8 * (3 - b)));
        // got is the capacity on entry and the count written on return, so it is reset before
        // every call.
        uint64_t got = prfSize;
        // U1 = PRF(password, salt || INT(i)), which also starts the XOR accumulator.
        uint32_t rc = prf(password, pwLen, block.data(), blockLen, u.data(), &got);
        if (rc != CommUtilRet::OK) return rc;
        if (got != prfSize) return CommUtilRet::ARGUMENTBAD;
        std::memcpy(acc.data(), u.data(), static_cast<size_t>(prfSize));
        for (uint32_t j = 1; j < iterations; ++j) {
            got = prfSize;
            // Each later U takes the previous one as its data; next receives it, is XORed into
            // acc, then becomes u.
            rc = prf(password, pwLen, u.data(), prfSize, next.data(), &got);
            if (rc != CommUtilRet::OK) return rc;
            if (got != prfSize) return CommUtilRet::ARGUMENTBAD;
            for (size_t k = 0; k < prfSize; ++k) acc.data()[k] ^= next.data()[k];
            std::memcpy(u.data(), next.data(), static_cast<size_t>(prfSize));
        }
        // Only the last block can be shorter than prfSize.
        const uint64_t take = dkLen - written < prfSize ? dkLen - written : prfSize;
        std::memcpy(out + written, acc.data(), static_cast<size_t>(take));
        written += take;
    }
    *outLen = dkLen;
    return CommUtilRet::OK;
}

namespace {
using EncodeCtxPtr = qv_alg::Ptr<EVP_ENCODE_CTX, EVP_ENCODE_CTX_free>;
// Equals 1,048,576 encoder lines of 48 input bytes each; the value also keeps every update's
// length within int, for decoding as well.
constexpr uint64_t kCodeChunk = 48 * 1024 * 1024;  // whole encoder lines per update
}  // namespace

uint32_t CommUtil_EncodeBase64(const uint8_t* data, uint64_t len, char* out, uint64_t* outLen) {
    if (!data || len == 0 || !outLen) return CommUtilRet::ARGUMENTBAD;
    // Keeps the scratch size arithmetic below the size_t limit.
    if (len > (SIZE_MAX - 64) / 2) return CommUtilRet::HOST_MEMORY;
    // Four characters per started group of three bytes: len 5 gives 8, and len 48 gives 64 and a
    // scratch of 73 bytes.
    const uint64_t chars = (len + 2) / 3 * 4;
    const uint64_t scratchLen = chars + chars / 64 + 8;  // text, line breaks, NUL, slack
    qv_alg::SecureBuffer scratch(static_cast<size_t>(scratchLen));
    if (!scratch) return CommUtilRet::HOST_MEMORY;
    EncodeCtxPtr ctx(EVP_ENCODE_CTX_new());
    if (!ctx) return CommUtilRet::CRYPTO_INIT_FAIL;
    EVP_EncodeInit(ctx.get());

    uint8_t* text = scratch.data();
    uint64_t textLen = 0;
    for (uint64_t off = 0; off < len; off += kCodeChunk) {
        const int n = static_cast<int>(len - off < kCodeChunk ? len - off : kCodeChunk);
        int got = 0;
        if (EVP_EncodeUpdate(ctx.get(), text + textLen, &got, data + off, n) != 1 || got < 0)
            return CommUtilRet::CRYPTO_UPDATE_FAIL;
        textLen += static_cast<uint64_t>(got);
    }
    int got = 0;
    // Flushes the last partial line.
    EVP_EncodeFinal(ctx.get(), text + textLen, &got);
    textLen += static_cast<uint64_t>(got);

    uint64_t kept = 0;
    // The encoder ends each line with a newline; these are squeezed out in place, so kept never
    // exceeds textLen.
    for (uint64_t i = 0; i < textLen; ++i)
        if (text[i] != '\n') text[kept++] = text[i];
    const uint64_t need = kept + 1;
    // The size is known only after encoding, so even a size query runs the whole conversion.
    if (!out || *outLen < need) return qv_alg::AnswerOutputSize(out, outLen, need);
    std::memcpy(out, text, static_cast<size_t>(kept));
    out[kept] = '\0';
    *outLen = need;
    return CommUtilRet::OK;
}

uint32_t CommUtil_DecodeBase64(const char* text, uint64_t len, uint8_t* out, uint64_t* outLen) {
    if (!text || len == 0 || !outLen) return CommUtilRet::ARGUMENTBAD;
    if (len > SIZE_MAX - 64) return CommUtilRet::HOST_MEMORY;
    // Decoding never yields more bytes than the text has characters, so this scratch holds the
    // whole result.
    qv_alg::SecureBuffer scratch(static_cast<size_t>(len) + 3);
    if (!scratch) return CommUtilRet::HOST_MEMORY;
    EncodeCtxPtr ctx(EVP_ENCODE_CTX_new());
    if (!ctx) return CommUtilRet::CRYPTO_INIT_FAIL;
    EVP_DecodeInit(ctx.get());

    const auto* in = reinterpret_cast<const uint8_t*>(text);
    uint64_t total = 0;
    for (uint64_t off = 0; off < len; off += kCodeChunk) {
        const int n = static_cast<int>(len - off < kCodeChunk ? len - off : kCodeChunk);
        int got = 0;
        // EVP_DecodeUpdate reports an error with a negative return; 0 and 1 both mean the chunk
        // was taken.
        if (EVP_DecodeUpdate(ctx.get(), scratch.data() + total, &got, in + off, n) < 0 || got < 0)
            return CommUtilRet::CRYPTO_UPDATE_FAIL;
        total += static_cast<uint64_t>(got);
    }
    int got = 0;
    if (EVP_DecodeFinal(ctx.get(), scratch.data() + total, &got) < 0 || got < 0) return CommUtilRet::CRYPTO_UPDATE_FAIL;
    total += static_cast<uint64_t>(got);

    // As in encoding, the length is known only after the whole decode.
    if (!out || *outLen < total) return qv_alg::AnswerOutputSize(out, outLen, total);
    std::memcpy(out, scratch.data(), static_cast<size_t>(total));
    *outLen = total;
    return CommUtilRet::OK;
}
