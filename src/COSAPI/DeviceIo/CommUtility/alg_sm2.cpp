/*
 * Implements SM2 key generation, signing, verification, encryption, decryption and three-step key
 * agreement on top of OpenSSL, using fixed raw formats: a 32-byte private scalar, a 64-byte public
 * point X || Y, a 64-byte signature r || s and ciphertext C1x || C1y || C3 || C2. Helpers
 * translate between these and the forms OpenSSL uses: EVP_PKEY objects built from parameters, DER
 * ECDSA_SIG signatures and the DER SM2_Inner_Ciphertext sequence. Key agreement is done by hand
 * with EC arithmetic: step1 makes an ephemeral pair, step2 is run by responder B and step3 by
 * initiator A, and each derives the shared key and check values. Outputs follow a length protocol
 * in which a too-small buffer gets back the needed length and BUFFER_TOO_SMALL.
 */
#include "COSAPI/DeviceIo/CommUtility/alg_sm2.h"

#include <openssl/asn1t.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <climits>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/DeviceIo/CommUtility/alg_common.h"
#include "COSAPI/DeviceIo/CommUtility/ec/alg_ec.h"

// DER layout of an SM2 ciphertext: C1 as two INTEGERs, then C3 and C2 as OCTET STRINGs.
// CommUtil_sm2_encrypt parses OpenSSL's output with it and CommUtil_sm2_decrypt builds OpenSSL's
// input with it, so the field order has to match what EVP_PKEY_encrypt and EVP_PKEY_decrypt use.
ASN1_SEQUENCE(SM2_Inner_Ciphertext) =
    {
        ASN1_SIMPLE(SM2_Inner_Ciphertext, C1x, BIGNUM),
        ASN1_SIMPLE(SM2_Inner_Ciphertext, C1y, BIGNUM),
        ASN1_SIMPLE(SM2_Inner_Ciphertext, C3, ASN1_OCTET_STRING),
        ASN1_SIMPLE(SM2_Inner_Ciphertext, C2, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(SM2_Inner_Ciphertext)

        IMPLEMENT_ASN1_FUNCTIONS(SM2_Inner_Ciphertext)

            const char kCommUtilSm2DefaultId[] = "1234567812345678";

using qv_alg::BnPtr;
using qv_alg::MdCtxPtr;
using qv_alg::PkeyCtxPtr;
using qv_alg::PkeyPtr;
using qv_alg::PointPtr;

namespace {

using EcdsaSigPtr = qv_alg::Ptr<ECDSA_SIG, ECDSA_SIG_free>;
using CiphertextPtr = qv_alg::Ptr<SM2_Inner_Ciphertext, SM2_Inner_Ciphertext_free>;
using ParamBldPtr = qv_alg::Ptr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using ParamsPtr = qv_alg::Ptr<OSSL_PARAM, OSSL_PARAM_free>;

// Byte sizes of the raw formats: a scalar d or r, a point X || Y, a signature r || s and an SM3
// digest.
constexpr size_t kScalar = 32;
constexpr size_t kPoint = 64;
constexpr size_t kSignature = 64;
constexpr size_t kHash = 32;
// Raw ciphertext overhead: 64 bytes of C1 plus 32 bytes of C3, placed in front of a C2 as long as
// the message.
constexpr size_t kCipherOverhead = 96;
// ENTL stores the ID length in bits in 16 bits; 8190 bytes is 65520 bits, which fits below 65536.
constexpr size_t kMaxIdLen = 8190;
// Caps the key-agreement key length at 2^30 bytes, which needs 2^25 KDF blocks, well inside the
// 32-bit counter.
constexpr size_t kMaxKlen = 0x40000000;

// i2d_* allocates its output with OpenSSL's allocator, so DER buffers are freed through
// OPENSSL_free.
struct OpenSslFree {
    void operator()(unsigned char* p) const { OPENSSL_free(p); }
};
using DerPtr = std::unique_ptr<unsigned char, OpenSslFree>;

// SM2 key from X || Y and, for the private side, d.
PkeyPtr MakeKey(const uint8_t* priv, const uint8_t* pub) {
    // OSSL_PKEY_PARAM_PUB_KEY takes an encoded point, so X || Y is prefixed with 0x04, the
    // uncompressed-point marker.
    uint8_t oct[1 + kPoint];
    oct[0] = 0x04;
    std::memcpy(oct + 1, pub, kPoint);
    ParamBldPtr bld(OSSL_PARAM_BLD_new());
    BnPtr d(priv ? BN_bin2bn(priv, kScalar, nullptr) : nullptr);
    if (!bld || (priv && !d)) return nullptr;
    if (OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, oct, sizeof oct) != 1 ||
        (d && OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1))
        return nullptr;
    ParamsPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY* key = nullptr;
    // priv chooses between a key pair and a public-only key; MakePublicKey checks the point with
    // ParsePoint before it calls here.
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    return PkeyPtr(key);
}

// Public key on the curve, else null.
PkeyPtr MakePublicKey(const uint8_t* pub) {
    qv_alg::EcCurve c;
    if (c.open(NID_sm2) != CommUtilRet::OK || !qv_alg::ParsePoint(c, pub)) return nullptr;
    return MakeKey(nullptr, pub);
}

// Key pair from d with its derived public key.
uint32_t MakePrivateKey(const uint8_t* priv, PkeyPtr* key, uint8_t pubOut[kPoint]) {
    size_t len = kPoint;
    // The public half is recomputed from d rather than taken from the caller, so the pair always
    // matches, and it is handed back in pubOut.
    if (CommUtil_Inner_ec_private2public(NID_sm2, priv, kScalar, pubOut, &len) != CommUtilRet::OK)
        return CommUtilRet::CRYPTO_INIT_FAIL;
    // Moves ownership of the returned key into *key; a null result leaves *key empty and yields
    // CRYPTO_INIT_FAIL.
    key->reset(MakeKey(priv, pubOut).release());
    return *key ? CommUtilRet::OK : CommUtilRet::CRYPTO_INIT_FAIL;
}

// Fresh key pair: d (32) and X || Y (64).
uint32_t GenerateKey(uint8_t priv[kScalar], uint8_t pub[kPoint]) {
    PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
    if (!key) return CommUtilRet::CRYPTO_INIT_FAIL;
    BIGNUM* raw = nullptr;
    uint8_t oct[1 + kPoint];
    size_t octLen = 0;
    // get_bn_param allocates raw, which is placed under BnPtr right away so it is freed on every
    // later return.
    if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1) return CommUtilRet::CRYPTO_INIT_FAIL;
    BnPtr d(raw);
    // The public point must come back as 65 bytes in uncompressed form. BN_bn2binpad left-pads d
    // to 32 bytes and fails if d would not fit.
    if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, oct, sizeof oct, &octLen) != 1 ||
        octLen != sizeof oct || oct[0] != 0x04 || BN_bn2binpad(d.get(), priv, kScalar) != static_cast<int>(kScalar))
        return CommUtilRet::CRYPTO_INIT_FAIL;
    std::memcpy(pub, oct + 1, kPoint);
    OPENSSL_cleanse(oct, sizeof oct);
    return CommUtilRet::OK;
}

// SM3 over the concatenation of the parts.
bool Sm3(std::initializer_list<std::pair<const uint8_t*, size_t>> parts, uint8_t out[kHash]) {
    const EVP_MD* md = qv_alg::Digest(qv_alg::DigestId::SM3);
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!md || !ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return false;
    // Zero-length parts are skipped, so a null pointer with length 0 never reaches
    // EVP_DigestUpdate.
    for (const auto& part : parts)
        if (part.second && EVP_DigestUpdate(ctx.get(), part.first, part.second) != 1) return false;
    unsigned int got = 0;
    // Only a full 32-byte digest counts as success.
    return EVP_DigestFinal_ex(ctx.get(), out, &got) == 1 && got == kHash;
}

// Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA).
uint32_t ComputeZ(const uint8_t* id, size_t idLen, const uint8_t* pub, uint8_t z[kHash]) {
    if (idLen > kMaxIdLen) return CommUtilRet::CRYPTO_UPDATE_FAIL;
    qv_alg::EcCurve c;
    uint32_t rc = c.open(NID_sm2);
    if (rc != CommUtilRet::OK) return rc;
    BnPtr p(BN_new()), a(BN_new()), b(BN_new());
    if (!p || !a || !b) return CommUtilRet::HOST_MEMORY;
    // params receives a || b || xG || yG, four 32-byte big-endian values, which sit between the ID
    // and the public key in the Z input.
    uint8_t params[4 * kScalar];
    if (EC_GROUP_get_curve(c.group.get(), p.get(), a.get(), b.get(), c.bn.get()) != 1 ||
        BN_bn2binpad(a.get(), params, kScalar) != static_cast<int>(kScalar) ||
        BN_bn2binpad(b.get(), params + kScalar, kScalar) != static_cast<int>(kScalar) ||
        !qv_alg::WritePoint(c, EC_GROUP_get0_generator(c.group.get()), params + 2 * kScalar))
        return CommUtilRet::CRYPTO_UPDATE_FAIL;
    // ENTL is the ID length in bits, big-endian: a 16-byte ID gives 128 bits and entl = {0x00,
    // 0x80}. kMaxIdLen keeps the product within 16 bits.
    const uint16_t bits = static_cast<uint16_t>(idLen * 8);
    const uint8_t entl[2] = {static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
    if (!Sm3({{entl, 2}, {id, idLen}, {params, sizeof params}, {pub, kPoint}}, z))
        return CommUtilRet::CRYPTO_UPDATE_FAIL;
    return CommUtilRet::OK;
}

// KDF(Z, klen) of GM/T 0003 with SM3.
bool Kdf(const uint8_t* z, size_t zLen, uint8_t* out, size_t klen) {
    uint8_t block[kHash];
    // The counter starts at 1 and is hashed big-endian after Z. Each round adds 32 bytes and the
    // last round is cut short. Example: klen = 40 uses ct = 1 for bytes 0..31 and ct = 2 for bytes
    // 32..39. klen = 0 writes nothing and succeeds.
    uint32_t ct = 1;
    for (size_t done = 0; done < klen; ++ct) {
        const uint8_t counter[4] = {static_cast<uint8_t>(ct >> 24), static_cast<uint8_t>(ct >> 16),
                                    static_cast<uint8_t>(ct >> 8), static_cast<uint8_t>(ct)};
        if (!Sm3({{z, zLen}, {counter, 4}}, block)) return false;
        const size_t n = klen - done < kHash ? klen - done : kHash;
        std::memcpy(out + done, block, n);
        done += n;
    }
    OPENSSL_cleanse(block, sizeof block);
    return true;
}

// r || s from a DER signature; the output is cleared over its given length first.
bool DerToRaw(const unsigned char* der, size_t derLen, uint8_t* out, size_t outCapacity) {
    const unsigned char* p = der;
    EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(derLen)));
    if (!sig) return false;
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(sig.get(), &r, &s);
    uint8_t raw[kSignature];
    // r and s are each left-padded to 32 bytes; a value longer than 32 bytes fails the conversion
    // before out is touched.
    if (BN_bn2binpad(r, raw, kScalar) != static_cast<int>(kScalar) ||
        BN_bn2binpad(s, raw + kScalar, kScalar) != static_cast<int>(kScalar))
        return false;
    std::memset(out, 0, outCapacity);
    std::memcpy(out, raw, kSignature);
    return true;
}

// DER of the two halves of a raw signature.
DerPtr RawToDer(const uint8_t* sig, size_t sigLen, int* derLen) {
    // The signature is split at sigLen / 2, so a 64-byte r || s gives two 32-byte integers; other
    // lengths are encoded the same way.
    const size_t half = sigLen / 2;
    EcdsaSigPtr es(ECDSA_SIG_new());
    BnPtr r(BN_bin2bn(sig, static_cast<int>(half), nullptr)), s(BN_bin2bn(sig + half, static_cast<int>(half), nullptr));
    if (!es || !r || !s || ECDSA_SIG_set0(es.get(), r.get(), s.get()) != 1) return nullptr;
    // ECDSA_SIG_set0 took ownership of r and s on success.
    r.release();
    s.release();
    unsigned char* der = nullptr;
    *derLen = i2d_ECDSA_SIG(es.get(), &der);
    if (*derLen <= 0) return nullptr;
    return DerPtr(der);
}

// A null or empty ID selects the built-in default, whose length leaves out the string's terminator
// (16 bytes). Only the two message-level signature functions use this.
const uint8_t* IdOrDefault(const uint8_t* id, size_t idLen, size_t* usedLen) {
    if (!id || idLen == 0) {
        *usedLen = sizeof kCommUtilSm2DefaultId - 1;
        return reinterpret_cast<const uint8_t*>(kCommUtilSm2DefaultId);
    }
    *usedLen = idLen;
    return id;
}

}  // namespace

uint32_t CommUtil_sm2_genkey(uint8_t* pub, size_t* pubLen, uint8_t* priv, size_t* privLen) {
    if (!pub || !pubLen || !priv || !privLen) return CommUtilRet::ARGUMENTBAD;
    uint8_t d[kScalar], q[kPoint];
    uint32_t rc = GenerateKey(d, q);
    if (rc == CommUtilRet::OK) {
        // pub is filled before priv's capacity is checked, so a too-small priv buffer still leaves
        // the public key and *pubLen = 64 written when BUFFER_TOO_SMALL is returned.
        if (*pubLen < kPoint) {
            *pubLen = kPoint;
            rc = CommUtilRet::BUFFER_TOO_SMALL;
        } else {
            std::memcpy(pub, q, kPoint);
            *pubLen = kPoint;
            if (*privLen < kScalar) {
                *privLen = kScalar;
                rc = CommUtilRet::BUFFER_TOO_SMALL;
            } else {
                std::memcpy(priv, d, kScalar);
                *privLen = kScalar;
            }
        }
    }
    // The private scalar is wiped on every path, including generation failures and buffer-size
    // errors.
    OPENSSL_cleanse(d, sizeof d);
    return rc;
}

// Computes e = SM3(Z || M) for CommUtil_sm2_signature_core and CommUtil_sm2_verify_signature_core.
// Unlike the signing functions, an ID is required here, and the point must lie on the curve.
uint32_t CommUtil_sm2_calc_msg_hash(const uint8_t* pub, size_t pubLen, const uint8_t* id, size_t idLen,
                                    const uint8_t* msg, size_t msgLen, uint8_t* digest, size_t* digestLen) {
    if (!pub || pubLen != kPoint || !id || idLen == 0 || !msg || msgLen == 0 || !digest || !digestLen)
        return CommUtilRet::ARGUMENTBAD;
    qv_alg::EcCurve c;
    uint32_t rc = c.open(NID_sm2);
    if (rc != CommUtilRet::OK) return rc;
    if (!qv_alg::ParsePoint(c, pub)) return CommUtilRet::CRYPTO_UPDATE_FAIL;
    uint8_t z[kHash], e[kHash];
    if ((rc = ComputeZ(id, idLen, pub, z)) != CommUtilRet::OK) return rc;
    if (!Sm3({{z, kHash}, {msg, msgLen}}, e)) return CommUtilRet::CRYPTO_UPDATE_FAIL;
    if (*digestLen < kHash) {
        *digestLen = kHash;
        return CommUtilRet::BUFFER_TOO_SMALL;
    }
    std::memcpy(digest, e, kHash);
    *digestLen = kHash;
    return CommUtilRet::OK;
}

uint32_t CommUtil_sm2_signature(const uint8_t* priv, size_t privLen, const uint8_t* id, size_t idLen,
                                const uint8_t* msg, size_t msgLen, uint8_t* sig, size_t* sigLen) {
    if (!priv || privLen != kScalar || !msg || msgLen == 0 || !sigLen) return CommUtilRet::ARGUMENTBAD;
    // A null or short sig buffer is answered before any key work, so size queries do no signing.
    if (!sig || *sigLen < kSignature) return qv_alg::AnswerOutputSize(sig, sigLen, kSignature);
    PkeyPtr key;
    uint8_t pub[kPoint];
    uint32_t rc = MakePrivateKey(priv, &key, pub);
    if (rc != CommUtilRet::OK) return rc;
    size_t usedLen = 0;
    const uint8_t* usedId = IdOrDefault(id, idLen, &usedLen);

    MdCtxPtr md(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;  // owned by md
    const EVP_MD* sm3 = qv_alg::Digest(qv_alg::DigestId::SM3);
    // With SM3 and the ID set on the key context, OpenSSL computes Z and e itself, so only the raw
    // message is fed in. pctx belongs to md and is not freed separately.
    if (!md || !sm3 || EVP_DigestSignInit(md.get(), &pctx, sm3, nullptr, key.get()) != 1 ||
        EVP_PKEY_CTX_set1_id(pctx, usedId, usedLen) != 1)
        return CommUtilRet::CRYPTO_INIT_FAIL;
    if (EVP_DigestSignUpdate(md.get(), msg, msgLen) != 1) return CommUtilRet::CRYPTO_UPDATE_FAIL;
    size_t derLen = 0;
    // The first call gives an upper bound for the DER length; the second writes the DER and
    // updates derLen to its actual size.
    if (EVP_DigestSignFinal(md.get(), nullptr, &derLen) != 1) return CommUtilRet::CRYPTO_FINAL_FAIL;
    qv_alg::SecureBuffer der(derLen);
    if (!der) return CommUtilRet::HOST_MEMORY;
    if (EVP_DigestSignFinal(md.get(), der.data(), &derLen) != 1) return CommUtilRet::CRYPTO_FINAL_FAIL;
    // DerToRaw zeroes the whole *sigLen capacity and writes r || s into its first 64 bytes.
    if (!DerToRaw(der.data(), derLen, sig, *sigLen)) return CommUtilRet::CRYPTO_FINAL_FAIL;
    *sigLen = kSignature;
    return CommUtilRet::OK;
}

uint32_t CommUtil_sm2_verify_signature(const uint8_t* pub, size_t pubLen, const uint8_t* id, size_t idLen,
                                       const uint8_t* msg, size_t msgLen, const uint8_t* sig, size_t sigLen) {
    // sigLen is bounded by INT_MAX because RawToDer passes each half to BN_bin2bn as an int.
    if (!pub || pubLen != kPoint || !msg || msgLen == 0 || !sig || sigLen > INT_MAX) return CommUtilRet::ARGUMENTBAD;
    PkeyPtr key = MakePublicKey(pub);
    if (!key) return CommUtilRet::CRYPTO_INIT_FAIL;
    size_t usedLen = 0;
    const uint8_t* usedId = IdOrDefault(id, idLen, &usedLen);
    int derLen = 0;
    DerPtr der = RawToDer(sig, sigLen, &derLen);
    MdCtxPtr md(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;  // owned by md
    const EVP_MD* sm3 = qv_alg::Digest(qv_alg::DigestId::SM3);
    // A failed raw-to-DER conversion is reported as CRYPTO_INIT_FAIL, together with context setup
    // errors.
    if (!der || !md || !sm3 || EVP_DigestVerifyInit(md.get(), &pctx, sm3, nullptr, key.get()) != 1 ||
        EVP_PKEY_CTX_set1_id(pctx, usedId, usedLen) != 1)
        return CommUtilRet::CRYPTO_INIT_FAIL;
    if (EVP_DigestVerifyUpdate(md.get(), msg, msgLen) != 1) return CommUtilRet::CRYPTO_UPDATE_FAIL;
    // A signature that does not match returns CRYPTO_FINAL_FAIL here, whereas the digest-level
    // verify reports a mismatch as CRYPTO_UPDATE_FAIL.
    if (EVP_DigestVerifyFinal(md.get(), der.get(), static_cast<size_t>(derLen)) != 1)
        return CommUtilRet::CRYPTO_FINAL_FAIL;
    return CommUtilRet::OK;
}

uint32_t CommUtil_sm2_signature_core(const uint8_t* priv, size_t privLen, const uint8_t* digest, size_t digestLen,
                                     uint8_t* sig, size_t* sigLen) {
    if (!priv || privLen != kScalar || !digest || digestLen != kHash || !sigLen) return CommUtilRet::ARGUMENTBAD;
    if (!sig || *sigLen < kSignature) return qv_alg::AnswerOutputSize(sig, sigLen, kSignature);
    PkeyPtr key;
    uint8_t pub[kPoint];
    uint32_t rc = MakePrivateKey(priv, &key, pub);
    if (rc != CommUtilRet::OK) return rc;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1) return CommUtilRet::CRYPTO_INIT_FAIL;
    size_t derLen = 0;
    // The 32-byte digest goes straight to EVP_PKEY_sign with no Z step, so the caller must supply
    // e = SM3(Z || M), as produced by CommUtil_sm2_calc_msg_hash. The first call only sizes the
    // DER output.
    if (EVP_PKEY_sign(ctx.get(), nullptr, &derLen, digest, kHash) != 1) return CommUtilRet::CRYPTO_UPDATE_FAIL;
    qv_alg::SecureBuffer der(derLen);
    if (!der) return CommUtilRet::HOST_MEMORY;
    if (EVP_PKEY_sign(ctx.get(), der.data(), &derLen, digest, kHash) != 1) return CommUtilRet::CRYPTO_UPDATE_FAIL;
    if (!DerToRaw(der.data(), derLen, sig, *sigLen)) return CommUtilRet::CRYPTO_FINAL_FAIL;
    *sigLen = kSignature;
    return CommUtilRet::OK;
}

uint32_t CommUtil_sm2_verify_signature_core(const uint8_t* pub, size_t pubLen, const uint8_t* digest, size_t digestLen,
                                            const uint8_t* sig, size_t sigLen) {
    if (!pub || pubLen != kPoint || !digest || digestLen != kHash || !sig || sigLen > INT_MAX)
        return CommUtilRet::ARGUMENTBAD;
    PkeyPtr key = MakePublicKey(pub);
    if (!key) return CommUtilRet::CRYPTO_INIT_FAIL;
    int derLen = 0;
    DerPtr der = RawToDer(sig, sigLen, &derLen);
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!der || !ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return CommUtilRet::CRYPTO_INIT_FAIL;
    // Checks r || s directly against the given digest e; a mismatch gives CRYPTO_UPDATE_FAIL.
    if (EVP_PKEY_verify(ctx.get(), der.get(), static_cast<size_t>(derLen), digest, kHash) != 1)
        return CommUtilRet::CRYPTO_UPDATE_FAIL;
    return CommUtilRet::OK;
}

uint32_t CommUtil_sm2_encrypt(const uint8_t* pub, size_t pubLen, const uint8_t* msg, size_t msgLen, uint8_t* out,
                              size_t* outLen) {
    if (!pub || pubLen != kPoint || !msg || msgLen == 0 || !outLen) return CommUtilRet::ARGUMENTBAD;
    // Keeps kCipherOverhead + msgLen below from wrapping, with a further 256 bytes of margin.
    if (msgLen > SIZE_MAX - kCipherOverhead - 256) return CommUtilRet::ARGUMENTBAD;
    PkeyPtr key = MakePublicKey(pub);
    if (!key) return CommUtilRet::CRYPTO_INIT_FAIL;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1) return CommUtilRet::CRYPTO_INIT_FAIL;
    size_t derLen = 0;
    // EVP_PKEY_encrypt returns DER, and this first call only sizes it. Encryption runs before the
    // output size check, so even a size query performs a full encryption.
    if (EVP_PKEY_encrypt(ctx.get(), nullptr, &derLen, msg, msgLen) != 1) return CommUtilRet::CRYPTO_UPDATE_FAIL;
    qv_alg::SecureBuffer der(derLen);
    if (!der) return CommUtilRet::HOST_MEMORY;
    if (EVP_PKEY_encrypt(ctx.get(), der.data(), &derLen, msg, msgLen) != 1 || derLen > LONG_MAX)
        return CommUtilRet::CRYPTO_UPDATE_FAIL;
    const unsigned char* p = der.data();
    CiphertextPtr ct(d2i_SM2_Inner_Ciphertext(nullptr, &p, static_cast<long>(derLen)));
    // Before the parts are rearranged, C3 must be a 32-byte SM3 hash and C2 must be exactly as
    // long as the message.
    if (!ct || ASN1_STRING_length(ct->C3) != static_cast<int>(kHash) ||
        static_cast<size_t>(ASN1_STRING_length(ct->C2)) != msgLen)
        return CommUtilRet::CRYPTO_UPDATE_FAIL;

    // Example: a 16-byte message needs 112 bytes, with C1x at 0..31, C1y at 32..63, C3 at 64..95
    // and C2 at 96..111.
    const size_t need = kCipherOverhead + msgLen;
    if (!out || *outLen < need) return qv_alg::AnswerOutputSize(out, outLen, need);
    // The whole caller capacity is cleared first, so any bytes past need are zero.
    std::memset(out, 0, *outLen);
    // Each coordinate is left-padded to 32 bytes, so C1 keeps its fixed position even when a
    // coordinate has leading zero bytes.
    if (BN_bn2binpad(ct->C1x, out, kScalar) != static_cast<int>(kScalar) ||
        BN_bn2binpad(ct->C1y, out + kScalar, kScalar) != static_cast<int>(kScalar))
        return CommUtilRet::CRYPTO_UPDATE_FAIL;
    std::memcpy(out + kPoint, ASN1_STRING_get0_data(ct->C3), kHash);
    std::memcpy(out + kCipherOverhead, ASN1_STRING_get0_data(ct->C2), msgLen);
    *outLen = need;
    return CommUtilRet::OK;
}

uint32_t CommUtil_sm2_decrypt(const uint8_t* priv, size_t privLen, const uint8_t* cipher, size_t cipherLen,
                              uint8_t* out, size_t* outLen) {
    // cipherLen - 96 must fit an int because ASN1_OCTET_STRING_set takes the C2 length as an int.
    if (!priv || privLen != kScalar || !cipher || cipherLen < kCipherOverhead || !outLen ||
        cipherLen - kCipherOverhead > INT_MAX)
        return CommUtilRet::ARGUMENTBAD;
    PkeyPtr key;
    uint8_t pub[kPoint];
    uint32_t rc = MakePrivateKey(priv, &key, pub);
    if (rc != CommUtilRet::OK) return rc;

    CiphertextPtr ct(SM2_Inner_Ciphertext_new());
    if (!ct) return CommUtilRet::HOST_MEMORY;
    const size_t msgLen = cipherLen - kCipherOverhead;
    // Rebuilds the DER form that OpenSSL decrypts from the raw C1x || C1y || C3 || C2 layout,
    // filling the fields created by SM2_Inner_Ciphertext_new.
    if (!BN_bin2bn(cipher, kScalar, ct->C1x) || !BN_bin2bn(cipher + kScalar, kScalar, ct->C1y) ||
        ASN1_OCTET_STRING_set(ct->C3, cipher + kPoint, kHash) != 1 ||
        ASN1_OCTET_STRING_set(ct->C2, cipher + kCipherOverhead, static_cast<int>(msgLen)) != 1)
        return CommUtilRet::HOST_MEMORY;
    unsigned char* derRaw = nullptr;
    const int derLen = i2d_SM2_Inner_Ciphertext(ct.get(), &derRaw);
    DerPtr der(derRaw);
    if (derLen <= 0) return CommUtilRet::HOST_MEMORY;

    // The plaintext is exactly cipherLen - 96 bytes long, so the size is answered after the DER is
    // built but before any decryption.
    if (!out || *outLen < msgLen) return qv_alg::AnswerOutputSize(out, outLen, msgLen);
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1) return CommUtilRet::CRYPTO_INIT_FAIL;
    size_t plainLen = 0;
    if (EVP_PKEY_decrypt(ctx.get(), nullptr, &plainLen, der.get(), static_cast<size_t>(derLen)) != 1)
        return CommUtilRet::CRYPTO_UPDATE_FAIL;
    qv_alg::SecureBuffer plain(plainLen);
    if (!plain) return CommUtilRet::HOST_MEMORY;
    // A plaintext length other than the C2 length counts as a failure, so out always gets exactly
    // msgLen bytes.
    if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &plainLen, der.get(), static_cast<size_t>(derLen)) != 1 ||
        plainLen != msgLen)
        return CommUtilRet::CRYPTO_UPDATE_FAIL;
    std::memcpy(out, plain.data(), msgLen);
    *outLen = msgLen;
    return CommUtilRet::OK;
}

// ---- key agreement ----

namespace {

// x̄ = 2^127 + (x mod 2^127) of a point's X (the first 32 bytes of X || Y).
bool XBar(const uint8_t* xy, BIGNUM* out) {
    // Example: x = 5 has fewer than 128 bits, so masking is skipped and x̄ = 2^127 + 5; a 256-bit
    // x keeps its low 127 bits and gets bit 127 set.
    if (!BN_bin2bn(xy, kScalar, out)) return false;
    // BN_mask_bits refuses a number shorter than the mask: nothing to cut then.
    if (BN_num_bits(out) > 127 && BN_mask_bits(out, 127) != 1) return false;
    return BN_set_bit(out, 127) == 1;
}

// Shared point (h * t mod n) * (P + x̄ * R) with t = (d + x̄own * r) mod n,
// written as X || Y; fails at infinity.
uint32_t SharedPoint(const uint8_t* d, const uint8_t* r, const uint8_t* ownR, const uint8_t* peerP,
                     const uint8_t* peerR, uint8_t out[kPoint]) {
    qv_alg::EcCurve c;
    uint32_t rc = c.open(NID_sm2);
    if (rc != CommUtilRet::OK) return rc;
    // Both peer points must lie on the curve before any arithmetic is done with them.
    PointPtr pP = qv_alg::ParsePoint(c, peerP), pR = qv_alg::ParsePoint(c, peerR);
    if (!pP || !pR) return CommUtilRet::CRYPTO_UPDATE_FAIL;
    const BIGNUM* n = EC_GROUP_get0_order(c.group.get());
    const BIGNUM* h = EC_GROUP_get0_cofactor(c.group.get());
    BnPtr bd(BN_bin2bn(d, kScalar, nullptr)), br(BN_bin2bn(r, kScalar, nullptr));
    BnPtr xOwn(BN_new()), xPeer(BN_new()), t(BN_new()), ht(BN_new());
    PointPtr sum = c.newPoint(), v = c.newPoint();
    if (!n || !h || !bd || !br || !xOwn || !xPeer || !t || !ht || !sum || !v) return CommUtilRet::HOST_MEMORY;
    // Order of steps: t = x̄own * r mod n, then t = t + d mod n, then ht = h * t mod n; sum =
    // x̄peer * R + P; v = ht * sum. ownR feeds x̄own and peerR feeds x̄peer.
    if (!XBar(ownR, xOwn.get()) || !XBar(peerR, xPeer.get()) ||
        BN_mod_mul(t.get(), xOwn.get(), br.get(), n, c.bn.get()) != 1 ||
        BN_mod_add(t.get(), t.get(), bd.get(), n, c.bn.get()) != 1 ||
        BN_mod_mul(ht.get(), h, t.get(), n, c.bn.get()) != 1 ||
        EC_POINT_mul(c.group.get(), sum.get(), nullptr, pR.get(), xPeer.get(), c.bn.get()) != 1 ||
        EC_POINT_add(c.group.get(), sum.get(), sum.get(), pP.get(), c.bn.get()) != 1 ||
        EC_POINT_mul(c.group.get(), v.get(), nullptr, sum.get(), ht.get(), c.bn.get()) != 1)
        return CommUtilRet::CRYPTO_UPDATE_FAIL;
    // A result at infinity gives no shared secret and is reported as a failure.
    if (EC_POINT_is_at_infinity(c.group.get(), v.get()) == 1 || !qv_alg::WritePoint(c, v.get(), out))
        return CommUtilRet::CRYPTO_UPDATE_FAIL;
    return CommUtilRet::OK;
}

// K = KDF(x || y || ZA || ZB, klen) and H = SM3(x || ZA || ZB || x1 || y1 || x2 || y2).
uint32_t DeriveKey(const uint8_t shared[kPoint], const uint8_t za[kHash], const uint8_t zb[kHash],
                   const uint8_t ra[kPoint], const uint8_t rb[kPoint], uint8_t* key, size_t klen, uint8_t h[kHash]) {
    if (klen > kMaxKlen) return CommUtilRet::CRYPTO_UPDATE_FAIL;
    // z is x || y || ZA || ZB, which is 64 + 32 + 32 = 128 bytes, hence 2 * kPoint.
    uint8_t z[2 * kPoint];
    std::memcpy(z, shared, kPoint);
    std::memcpy(z + kPoint, za, kHash);
    std::memcpy(z + kPoint + kHash, zb, kHash);
    // H uses only the shared x, its first 32 bytes. ra and rb must come in
    // initiator-then-responder order, which both steps keep.
    const bool ok = Kdf(z, sizeof z, key, klen) &&
                    Sm3({{shared, kScalar}, {za, kHash}, {zb, kHash}, {ra, kPoint}, {rb, kPoint}}, h);
    OPENSSL_cleanse(z, sizeof z);
    return ok ? CommUtilRet::OK : CommUtilRet::CRYPTO_UPDATE_FAIL;
}

// S = SM3(tag || y || H), written with the length protocol.
uint32_t WriteCheck(uint8_t tag, const uint8_t shared[kPoint], const uint8_t h[kHash], uint8_t* out, size_t* outLen) {
    // The size is checked before hashing, and the hash is written straight into the caller's
    // buffer.
    if (*outLen < kHash) {
        *outLen = kHash;
        return CommUtilRet::BUFFER_TOO_SMALL;
    }
    // Only y of the shared point is used here. Tag 0x02 gives the responder's check value and tag
    // 0x03 the initiator's.
    if (!Sm3({{&tag, 1}, {shared + kScalar, kScalar}, {h, kHash}}, out)) return CommUtilRet::CRYPTO_UPDATE_FAIL;
    *outLen = kHash;
    return CommUtilRet::OK;
}

// Writes R (64) then r (32) by the length protocol.
uint32_t WriteEphemeral(const uint8_t r[kScalar], const uint8_t R[kPoint], uint8_t* rOut, size_t* rLen, uint8_t* ROut,
                        size_t* RLen) {
    // R is written before r's buffer is checked, so a short rLen returns BUFFER_TOO_SMALL with R
    // already copied.
    if (*RLen < kPoint) {
        *RLen = kPoint;
        return CommUtilRet::BUFFER_TOO_SMALL;
    }
    std::memcpy(ROut, R, kPoint);
    *RLen = kPoint;
    if (*rLen < kScalar) {
        *rLen = kScalar;
        return CommUtilRet::BUFFER_TOO_SMALL;
    }
    std::memcpy(rOut, r, kScalar);
    *rLen = kScalar;
    return CommUtilRet::OK;
}

// GoodKey demands an exact length, while GoodId only demands a non-empty ID, since key agreement
// has no default ID.
bool GoodKey(const uint8_t* p, size_t len, size_t want) {
    return p && len == want;
}
bool GoodId(const uint8_t* p, size_t len) {
    return p && len > 0;
}

}  // namespace

// Initiator A's first step: the caller keeps the private half as rA for step3 and sends the public
// half to B. The local copy is wiped on every path.
uint32_t CommUtil_sm2_keyagreement_step1(uint8_t* ephPriv, size_t* ephPrivLen, uint8_t* ephPub, size_t* ephPubLen) {
    if (!ephPriv || !ephPrivLen || !ephPub || !ephPubLen) return CommUtilRet::ARGUMENTBAD;
    uint8_t r[kScalar], R[kPoint];
    uint32_t rc = GenerateKey(r, R);
    if (rc == CommUtilRet::OK) rc = WriteEphemeral(r, R, ephPriv, ephPrivLen, ephPub, ephPubLen);
    OPENSSL_cleanse(r, sizeof r);
    return rc;
}

uint32_t CommUtil_sm2_keyagreement_step2(const uint8_t* pubA, size_t pubALen, const uint8_t* ra, size_t raLen,
                                         const uint8_t* dB, size_t dBLen, const uint8_t* idA, size_t idALen,
                                         const uint8_t* idB, size_t idBLen, uint8_t* rB, size_t* rBLen, uint8_t* rbPub,
                                         size_t* rbPubLen, uint8_t* kB, size_t klen, uint8_t* sB, size_t* sBLen,
                                         uint8_t* s2, size_t* s2Len) {
    // sB and s2 are optional, but when one is given its length pointer must be given too.
    if (!GoodKey(pubA, pubALen, kPoint) || !GoodKey(ra, raLen, kPoint) || !GoodKey(dB, dBLen, kScalar) ||
        !GoodId(idA, idALen) || !GoodId(idB, idBLen) || !rB || !rBLen || !rbPub || !rbPubLen || !kB || klen == 0 ||
        (sB && !sBLen) || (s2 && !s2Len))
        return CommUtilRet::ARGUMENTBAD;
    uint8_t r[kScalar], R[kPoint], v[kPoint], pubB[kPoint], za[kHash], zb[kHash], h[kHash];
    uint32_t rc = GenerateKey(r, R);
    // B's ephemeral pair reaches the caller first, so rB and rbPub are already written if a later
    // step fails.
    if (rc == CommUtilRet::OK) rc = WriteEphemeral(r, R, rB, rBLen, rbPub, rbPubLen);
    // V combines B's static d and ephemeral r with A's static and ephemeral public keys.
    if (rc == CommUtilRet::OK) rc = SharedPoint(dB, r, R, pubA, ra, v);
    if (rc == CommUtilRet::OK) {
        size_t len = kPoint;
        // B's public key for ZB is derived from dB instead of being passed in.
        rc = CommUtil_Inner_ec_private2public(NID_sm2, dB, kScalar, pubB, &len);
    }
    if (rc == CommUtilRet::OK) rc = ComputeZ(idA, idALen, pubA, za);
    if (rc == CommUtilRet::OK) rc = ComputeZ(idB, idBLen, pubB, zb);
    // kB is written here, before the optional check buffers are size-checked, so a
    // BUFFER_TOO_SMALL from them still leaves kB filled.
    if (rc == CommUtilRet::OK) rc = DeriveKey(v, za, zb, ra, R, kB, klen, h);
    // sB (tag 0x02) goes to A for step3 to verify; s2 (tag 0x03) is what B compares against A's
    // sA.
    if (rc == CommUtilRet::OK && sB) rc = WriteCheck(0x02, v, h, sB, sBLen);
    if (rc == CommUtilRet::OK && s2) rc = WriteCheck(0x03, v, h, s2, s2Len);
    OPENSSL_cleanse(r, sizeof r);
    OPENSSL_cleanse(v, sizeof v);
    return rc;
}

uint32_t CommUtil_sm2_keyagreement_step3(const uint8_t* dA, size_t dALen, const uint8_t* rA, size_t rALen,
                                         const uint8_t* pubB, size_t pubBLen, const uint8_t* rbPub, size_t rbPubLen,
                                         const uint8_t* idA, size_t idALen, const uint8_t* idB, size_t idBLen,
                                         const uint8_t* sB, size_t sBLen, uint8_t* kA, size_t klen, uint8_t* sA,
                                         size_t* sALen) {
    if (!GoodKey(dA, dALen, kScalar) || !GoodKey(rA, rALen, kScalar) || !GoodKey(pubB, pubBLen, kPoint) ||
        !GoodKey(rbPub, rbPubLen, kPoint) || !GoodId(idA, idALen) || !GoodId(idB, idBLen) || !kA || klen == 0 ||
        (sA && !sALen))
        return CommUtilRet::ARGUMENTBAD;
    uint8_t R[kPoint], u[kPoint], pubA[kPoint], za[kHash], zb[kHash], h[kHash];
    size_t len = kPoint;
    // A's ephemeral public point is recomputed from rA, so only the private half from step1 has to
    // be kept.
    uint32_t rc = CommUtil_Inner_ec_private2public(NID_sm2, rA, kScalar, R, &len);
    // U combines A's d and r with B's static and ephemeral public keys; it equals B's V when both
    // sides used matching keys.
    if (rc == CommUtilRet::OK) rc = SharedPoint(dA, rA, R, pubB, rbPub, u);
    if (rc == CommUtilRet::OK) {
        len = kPoint;
        rc = CommUtil_Inner_ec_private2public(NID_sm2, dA, kScalar, pubA, &len);
    }
    if (rc == CommUtilRet::OK) rc = ComputeZ(idA, idALen, pubA, za);
    if (rc == CommUtilRet::OK) rc = ComputeZ(idB, idBLen, pubB, zb);
    // R comes before rbPub, the same order B used, so both sides hash the same bytes into H.
    if (rc == CommUtilRet::OK) rc = DeriveKey(u, za, zb, R, rbPub, kA, klen, h);
    // B's check value is verified only when sB is non-null and sBLen is nonzero. The comparison
    // runs in constant time, and a mismatch gives CRYPTO_FINAL_FAIL after kA has already been
    // written.
    if (rc == CommUtilRet::OK && sB && sBLen) {
        uint8_t s1[kHash];
        size_t s1Len = kHash;
        rc = WriteCheck(0x02, u, h, s1, &s1Len);
        if (rc == CommUtilRet::OK && (sBLen != kHash || CRYPTO_memcmp(s1, sB, kHash) != 0))
            rc = CommUtilRet::CRYPTO_FINAL_FAIL;
    }
    // sA (tag 0x03) is sent to B, which compares it with its s2.
    if (rc == CommUtilRet::OK && sA) rc = WriteCheck(0x03, u, h, sA, sALen);
    OPENSSL_cleanse(u, sizeof u);
    return rc;
}
