/*
 * Wraps OpenSSL RSA for keys given as raw big-endian n and d with the fixed public exponent 65537.
 * Every entry point first checks its arguments with GoodModulus, then builds a fresh RSA object
 * through MakeKey, then signs, verifies, encrypts or decrypts. Encryption and decryption cut the
 * data into modulus-sized blocks and process each block on its own. The public wrappers at the end
 * only choose padding 3 (raw) or 1 (PKCS#1 v1.5) for the two inner functions. Outputs whose size
 * is known up front follow the out/outLen protocol through AnswerOutputSize.
 */
#include "COSAPI/DeviceIo/CommUtility/alg_rsa.h"

#include <openssl/bn.h>
#include <openssl/obj_mac.h>
#include <openssl/rsa.h>

#include <climits>
#include <cstring>

#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/DeviceIo/CommUtility/alg_common.h"
#include "COSAPI/DeviceIo/CommUtility/alg_hash.h"

using qv_alg::BnPtr;

namespace {

using RsaPtr = qv_alg::Ptr<RSA, RSA_free>;

// Moduli must be whole multiples of 128 bytes, so 1024-, 2048-, 3072- and 4096-bit keys pass (128,
// 256, 384 and 512 bytes).
constexpr size_t kModulusUnit = 128;
// PKCS#1 v1.5 encryption padding takes at least 11 bytes of each block, so a 256-byte modulus
// carries at most 245 data bytes per block.
constexpr size_t kPkcs1Overhead = 11;
// Values of the padding argument of the inner functions; any other value is rejected as
// ARGUMENTBAD.
constexpr int kPaddingPkcs1 = 1;
constexpr int kPaddingNone = 3;

// Nonzero multiple of 128 bytes whose top byte is set, so that the key size is its length.
bool GoodModulus(const uint8_t* n, size_t nLen) {
    // The INT_MAX bound keeps the later casts of nLen to int, for BN_bin2bn and the block loops,
    // from wrapping.
    return n && nLen && nLen % kModulusUnit == 0 && nLen <= INT_MAX && n[0] != 0;
}

// RSA object with e = 65537, n and (when given) d.
uint32_t MakeKey(const uint8_t* n, size_t nLen, const uint8_t* d, RsaPtr* out) {
    RsaPtr rsa(RSA_new());
    // d is read with nLen bytes, so it must be exactly as long as n; sign and decrypt both check
    // dLen == nLen before calling here.
    BnPtr bn(BN_bin2bn(n, static_cast<int>(nLen), nullptr)), be(BN_new());
    BnPtr bd(d ? BN_bin2bn(d, static_cast<int>(nLen), nullptr) : nullptr);
    // On any failure here the smart pointers still own the bignums and free them on return.
    if (!rsa || !bn || !be || (d && !bd) || BN_set_word(be.get(), RSA_F4) != 1 ||
        RSA_set0_key(rsa.get(), bn.get(), be.get(), bd.get()) != 1)
        return CommUtilRet::CRYPTO_INIT_FAIL;
    // RSA_set0_key took ownership of all three bignums on success, so they are released here to
    // keep rsa's destruction from freeing them twice.
    bn.release();
    be.release();
    bd.release();
    // The block sizes below are all computed from nLen, so the size OpenSSL sees must agree with
    // it.
    if (static_cast<size_t>(RSA_size(rsa.get())) != nLen) return CommUtilRet::CRYPTO_INIT_FAIL;
    *out = std::move(rsa);
    return CommUtilRet::OK;
}

// Anything but PKCS#1 maps to no padding; callers have already limited the value to 1 or 3.
int OpenSslPadding(int padding) {
    return padding == kPaddingPkcs1 ? RSA_PKCS1_PADDING : RSA_NO_PADDING;
}

}  // namespace

uint32_t CommUtil_rsa_private_sig(const uint8_t* n, size_t nLen, const uint8_t* d, size_t dLen, const uint8_t* msg,
                                  size_t msgLen, uint8_t* sig, size_t* sigLen) {
    if (!GoodModulus(n, nLen) || !d || dLen != nLen || !msg || msgLen == 0 || !sig || !sigLen)
        return CommUtilRet::ARGUMENTBAD;
    // RSA_sign with NID_sha256 wraps this 32-byte SHA-256 digest in its DigestInfo before applying
    // PKCS#1 v1.5 padding.
    uint8_t digest[32];
    uint64_t digestLen = sizeof digest;
    uint32_t rc = CommUtil_sha256(msg, msgLen, digest, &digestLen);
    if (rc != CommUtilRet::OK) return rc;
    RsaPtr rsa;
    if ((rc = MakeKey(n, nLen, d, &rsa)) != CommUtilRet::OK) return rc;
    // The work buffer follows the key size.
    qv_alg::SecureBuffer work(nLen);
    if (!work) return CommUtilRet::HOST_MEMORY;
    unsigned int got = 0;
    // The signature lands in work first, so sig is only written once the caller's capacity is
    // confirmed; there is no size query, because sig must be non-null.
    if (RSA_sign(NID_sha256, digest, sizeof digest, work.data(), &got, rsa.get()) != 1 || got != nLen)
        return CommUtilRet::CRYPTO_UPDATE_FAIL;
    if (*sigLen < got) return CommUtilRet::BUFFER_TOO_SMALL;
    std::memcpy(sig, work.data(), got);
    *sigLen = nLen;
    return CommUtilRet::OK;
}

uint32_t CommUtil_rsa_public_verify(const uint8_t* n, size_t nLen, const uint8_t* msg, size_t msgLen,
                                    const uint8_t* sig, size_t sigLen) {
    if (!GoodModulus(n, nLen) || !msg || msgLen == 0 || !sig || sigLen == 0) return CommUtilRet::ARGUMENTBAD;
    uint8_t digest[32];
    uint64_t digestLen = sizeof digest;
    uint32_t rc = CommUtil_sha256(msg, msgLen, digest, &digestLen);
    if (rc != CommUtilRet::OK) return rc;
    RsaPtr rsa;
    if ((rc = MakeKey(n, nLen, nullptr, &rsa)) != CommUtilRet::OK) return rc;
    // A wrong-length signature is reported as an invalid signature, not as a bad argument; it is
    // checked after MakeKey, so a bad modulus reports CRYPTO_INIT_FAIL first.
    if (sigLen != nLen) return CommUtilRet::CRYPTO_UPDATE_FAIL;
    if (RSA_verify(NID_sha256, digest, sizeof digest, sig, static_cast<unsigned int>(sigLen), rsa.get()) != 1)
        return CommUtilRet::CRYPTO_UPDATE_FAIL;
    return CommUtilRet::OK;
}

uint32_t CommUtil_Inner_rsa_public_encrypt(int padding, const uint8_t* n, size_t nLen, const uint8_t* in, size_t inLen,
                                           uint8_t* out, size_t* outLen) {
    if ((padding != kPaddingPkcs1 && padding != kPaddingNone) || !GoodModulus(n, nLen) || !in || inLen == 0 || !outLen)
        return CommUtilRet::ARGUMENTBAD;
    const size_t k = nLen;
    if (padding == kPaddingNone && inLen % k != 0) return CommUtilRet::ARGUMENTBAD;
    // Example with a 256-byte modulus and PKCS#1: chunk = 245, and inLen = 500 gives chunks = 499
    // / 245 + 1 = 3 (245, 245 and 10 bytes) and need = 768. In raw mode inLen must be a multiple
    // of 256, so 512 gives 2 chunks and 512 bytes.
    const size_t chunk = padding == kPaddingPkcs1 ? k - kPkcs1Overhead : k;
    const size_t chunks = (inLen - 1) / chunk + 1;
    // Guards chunks * k against size_t overflow.
    if (chunks > SIZE_MAX / k) return CommUtilRet::ARGUMENTBAD;
    const size_t need = chunks * k;
    // The size is answered before the key is built, so a size query does no RSA work.
    if (!out || *outLen < need) return qv_alg::AnswerOutputSize(out, outLen, need);
    RsaPtr rsa;
    const uint32_t rc = MakeKey(n, nLen, nullptr, &rsa);
    if (rc != CommUtilRet::OK) return rc;
    for (size_t i = 0; i < chunks; ++i) {
        // Every chunk but the last is full. The last one takes the remainder, which is never zero
        // because chunks rounds up from inLen - 1.
        const size_t take = i + 1 < chunks ? chunk : inLen - i * chunk;
        if (RSA_public_encrypt(static_cast<int>(take), in + i * chunk, out + i * k, rsa.get(),
                               OpenSslPadding(padding)) != static_cast<int>(k))
            return CommUtilRet::CRYPTO_UPDATE_FAIL;
    }
    *outLen = need;
    return CommUtilRet::OK;
}

uint32_t CommUtil_Inner_rsa_private_decrypt(int padding, const uint8_t* n, size_t nLen, const uint8_t* d, size_t dLen,
                                            const uint8_t* in, size_t inLen, uint8_t* out, size_t* outLen) {
    if ((padding != kPaddingPkcs1 && padding != kPaddingNone) || !GoodModulus(n, nLen) || !d || dLen != nLen || !in ||
        inLen == 0 || !outLen)
        return CommUtilRet::ARGUMENTBAD;
    const size_t k = nLen;
    // Ciphertext is always made of whole k-byte blocks, in either padding mode.
    if (inLen % k != 0) return CommUtilRet::ARGUMENTBAD;
    RsaPtr rsa;
    uint32_t rc = MakeKey(n, nLen, d, &rsa);
    if (rc != CommUtilRet::OK) return rc;
    const size_t chunks = inLen / k;
    const size_t perChunk = padding == kPaddingPkcs1 ? k - kPkcs1Overhead : k;
    // plain is sized for the largest possible output, perChunk bytes per block (245 per 256-byte
    // block with PKCS#1), so the copies below stay in bounds; the real total is known only after
    // decrypting.
    qv_alg::SecureBuffer plain(chunks * perChunk), block(k);
    if (!plain || !block) return CommUtilRet::HOST_MEMORY;
    size_t total = 0;
    for (size_t i = 0; i < chunks; ++i) {
        const int got =
            RSA_private_decrypt(static_cast<int>(k), in + i * k, block.data(), rsa.get(), OpenSslPadding(padding));
        // A block that decrypts to more than perChunk bytes counts as a failure, which also keeps
        // total inside plain.
        if (got < 0 || static_cast<size_t>(got) > perChunk) return CommUtilRet::CRYPTO_UPDATE_FAIL;
        std::memcpy(plain.data() + total, block.data(), static_cast<size_t>(got));
        total += static_cast<size_t>(got);
    }
    // Unlike in encryption, the size query comes after every block is decrypted, because PKCS#1
    // plaintext lengths vary from block to block.
    if (!out || *outLen < total) return qv_alg::AnswerOutputSize(out, outLen, total);
    std::memcpy(out, plain.data(), total);
    *outLen = total;
    return CommUtilRet::OK;
}

uint32_t CommUtil_rsa_public_encrypt(const uint8_t* n, size_t nLen, const uint8_t* in, size_t inLen, uint8_t* out,
                                     size_t* outLen) {
    return CommUtil_Inner_rsa_public_encrypt(kPaddingNone, n, nLen, in, inLen, out, outLen);
}

uint32_t CommUtil_rsa_public_encrypt_padding(const uint8_t* n, size_t nLen, const uint8_t* in, size_t inLen,
                                             uint8_t* out, size_t* outLen) {
    return CommUtil_Inner_rsa_public_encrypt(kPaddingPkcs1, n, nLen, in, inLen, out, outLen);
}

uint32_t CommUtil_rsa_private_decrypt(const uint8_t* n, size_t nLen, const uint8_t* d, size_t dLen, const uint8_t* in,
                                      size_t inLen, uint8_t* out, size_t* outLen) {
    return CommUtil_Inner_rsa_private_decrypt(kPaddingNone, n, nLen, d, dLen, in, inLen, out, outLen);
}

uint32_t CommUtil_rsa_private_decrypt_padding(const uint8_t* n, size_t nLen, const uint8_t* d, size_t dLen,
                                              const uint8_t* in, size_t inLen, uint8_t* out, size_t* outLen) {
    return CommUtil_Inner_rsa_private_decrypt(kPaddingPkcs1, n, nLen, d, dLen, in, inLen, out, outLen);
}
