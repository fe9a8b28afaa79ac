/*
 * Elliptic-curve helpers built on libcrypto for secp256k1, P-256, SM2 and Ed25519: public-key
 * derivation, point compression and decompression, point addition, group order, ECDSA signing with
 * low-s folding, verification and public-key recovery. The Inner functions take a curve NID and
 * open a Curve wrapper for each call, whose group and bn members serve as EC_GROUP and BN_CTX.
 * They exchange scalars as 32 bytes, points as 64-byte X || Y and signatures as r || s. The _ex
 * entries map a selector through kCurves and either send Edwards rows to the Ed25519 functions or
 * refuse them. No state is kept between calls, and libcrypto objects are held in owning pointers
 * so that early returns free them.
 */
#include "COSAPI/DeviceIo/CommUtility/ec/alg_ec.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <climits>
#include <cstring>

#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/DeviceIo/CommUtility/alg_common.h"

using qv_alg::BnCtxPtr;
using qv_alg::BnPtr;
using qv_alg::MdCtxPtr;
using qv_alg::PkeyPtr;
using qv_alg::PointPtr;
using Curve = qv_alg::EcCurve;
using qv_alg::ParsePoint;
using qv_alg::WritePoint;

namespace {

using EcKeyPtr = qv_alg::Ptr<EC_KEY, EC_KEY_free>;
using EcdsaSigPtr = qv_alg::Ptr<ECDSA_SIG, ECDSA_SIG_free>;

// Sizes for 256-bit curves. A scalar or coordinate is 32 bytes big-endian, a full point is X || Y
// with no prefix byte, and a compressed point keeps its one-byte prefix before X.
constexpr size_t kScalar = 32;
constexpr size_t kPoint = 64;
constexpr size_t kCompressed = 33;
constexpr size_t kSignature = 64;
// Caps the sign-and-retry rounds in CommUtil_Inner_ec_signature, where each round signs again with
// a new nonce.
constexpr int kMaxSignAttempts = 1000;

// Length protocol: null output asks, a short one gets the need.
bool OutputFits(const uint8_t* out, size_t* outLen, size_t need, uint32_t* rc) {
    // On false the caller returns *rc as it stands. A size query therefore ends with OK and
    // *outLen = need, for example 64 for a public key.
    if (!out) {
        *outLen = need;
        *rc = CommUtilRet::OK;
        return false;
    }
    if (*outLen < need) {
        *outLen = need;
        *rc = CommUtilRet::BUFFER_TOO_SMALL;
        return false;
    }
    // Only on true does the caller go on to write, and it sets *outLen itself to the bytes
    // actually written.
    return true;
}

// Only these two curves take the ECDSA verify and recovery paths. SM2 is in kCurves but is refused
// there with ARGUMENTBAD.
bool IsWeierstrassVerifiable(int nid) {
    return nid == NID_secp256k1 || nid == NID_X9_62_prime256v1;
}

// Selector rows of the _ex entries.
struct CurveRow {
    // Matched against the low byte of the caller's selector only.
    uint32_t selector;
    int nid;
    // Routes the row to the Ed25519 functions, which use raw EVP keys instead of EC_POINT
    // arithmetic. Point operations refuse such rows.
    bool edwards;
};
// Searched in order by FindCurve. A selector that is not listed here gets ARGUMENTBAD from every
// _ex entry.
constexpr CurveRow kCurves[] = {
    {COMMUTIL_EC_SECP256K1, NID_secp256k1, false},
    {COMMUTIL_EC_P256, NID_X9_62_prime256v1, false},
    {COMMUTIL_EC_ED25519, NID_ED25519, true},
    {COMMUTIL_EC_SM2, NID_sm2, false},
};

// Bits above the low byte of selector are masked off, so two selectors that differ only there pick
// the same row. The first matching row wins.
const CurveRow* FindCurve(uint32_t selector) {
    for (const CurveRow& row : kCurves)
        if (row.selector == (selector & 0xFF)) return &row;
    return nullptr;
}

}  // namespace

// Computes Q = dG from the 32-byte d without a range check. The multiplication works modulo the
// order, and a d that is zero modulo it gives infinity, which is refused below.
uint32_t CommUtil_Inner_ec_private2public(int nid, const uint8_t* priv, size_t privLen, uint8_t* pub, size_t* pubLen) {
    if (!priv || privLen != kScalar || !pubLen) return CommUtilRet::ARGUMENTBAD;
    uint32_t rc = CommUtilRet::OK;
    // The size check comes before the curve is opened, so a null pub learns of 64 bytes without
    // any arithmetic.
    if (!OutputFits(pub, pubLen, kPoint, &rc)) return rc;
    Curve c;
    if ((rc = c.open(nid)) != CommUtilRet::OK) return rc;
    BnPtr d(BN_bin2bn(priv, kScalar, nullptr));
    PointPtr q = c.newPoint();
    if (!d || !q) return CommUtilRet::HOST_MEMORY;
    if (EC_POINT_mul(c.group.get(), q.get(), d.get(), nullptr, nullptr, c.bn.get()) != 1)
        return CommUtilRet::CRYPTO_UPDATE_FAIL;
    // A scalar that is a multiple of the order has no public key.
    if (EC_POINT_is_at_infinity(c.group.get(), q.get()) == 1) return CommUtilRet::CRYPTO_UPDATE_FAIL;
    if (!WritePoint(c, q.get(), pub)) return CommUtilRet::CRYPTO_UPDATE_FAIL;
    *pubLen = kPoint;
    return CommUtilRet::OK;
}

// Reads X || Y as a curve point, and a null from ParsePoint becomes CRYPTO_UPDATE_FAIL. It then
// writes the 33-byte SEC1 form: a 0x02 or 0x03 prefix giving Y's parity, followed by X.
uint32_t CommUtil_Inner_ec_point2compress(int nid, const uint8_t* point, size_t pointLen, uint8_t* out,
                                          size_t* outLen) {
    if (!point || pointLen != kPoint || !outLen) return CommUtilRet::ARGUMENTBAD;
    uint32_t rc = CommUtilRet::OK;
    if (!OutputFits(out, outLen, kCompressed, &rc)) return rc;
    Curve c;
    if ((rc = c.open(nid)) != CommUtilRet::OK) return rc;
    PointPtr p = ParsePoint(c, point);
    if (!p) return CommUtilRet::CRYPTO_UPDATE_FAIL;
    // Any length other than 33 fails the call, including 0, which point2oct returns on error.
    if (EC_POINT_point2oct(c.group.get(), p.get(), POINT_CONVERSION_COMPRESSED, out, kCompressed, c.bn.get()) !=
        kCompressed)
        return CommUtilRet::CRYPTO_UPDATE_FAIL;
    *outLen = kCompressed;
    return CommUtilRet::OK;
}

// EC_POINT_oct2point rebuilds Y from X and the parity prefix by solving the curve equation. An X
// that gives no point on the curve fails there.
uint32_t CommUtil_Inner_ec_compress2point(int nid, const uint8_t* compressed, size_t compressedLen, uint8_t* out,
                                          size_t* outLen) {
    if (!compressed || compressedLen != kCompressed || !outLen) return CommUtilRet::ARGUMENTBAD;
    uint32_t rc = CommUtilRet::OK;
    if (!OutputFits(out, outLen, kPoint, &rc)) return rc;
    // Other prefixes, such as 0x04 for an uncompressed point or 0x00 for infinity, are refused
    // before the curve is even opened.
    if (compressed[0] != 0x02 && compressed[0] != 0x03) return CommUtilRet::CRYPTO_UPDATE_FAIL;
    Curve c;
    if ((rc = c.open(nid)) != CommUtilRet::OK) return rc;
    PointPtr p = c.newPoint();
    if (!p) return CommUtilRet::HOST_MEMORY;
    if (EC_POINT_oct2point(c.group.get(), p.get(), compressed, kCompressed, c.bn.get()) != 1 ||
        !WritePoint(c, p.get(), out))
        return CommUtilRet::CRYPTO_UPDATE_FAIL;
    *outLen = kPoint;
    return CommUtilRet::OK;
}

// Both inputs must parse as curve points. Adding a point to its own negation gives infinity, which
// is reported as a failure rather than written.
uint32_t CommUtil_Inner_ec_point_add(int nid, const uint8_t* a, size_t aLen, const uint8_t* b, size_t bLen,
                                     uint8_t* out, size_t* outLen) {
    if (!a || aLen != kPoint || !b || bLen != kPoint || !outLen) return CommUtilRet::ARGUMENTBAD;
    uint32_t rc = CommUtilRet::OK;
    if (!OutputFits(out, outLen, kPoint, &rc)) return rc;
    Curve c;
    if ((rc = c.open(nid)) != CommUtilRet::OK) return rc;
    PointPtr pa = ParsePoint(c, a), pb = ParsePoint(c, b), sum = c.newPoint();
    if (!pa || !pb || !sum) return CommUtilRet::CRYPTO_UPDATE_FAIL;
    if (EC_POINT_add(c.group.get(), sum.get(), pa.get(), pb.get(), c.bn.get()) != 1)
        return CommUtilRet::CRYPTO_UPDATE_FAIL;
    // A sum at infinity has no affine form to write.
    if (EC_POINT_is_at_infinity(c.group.get(), sum.get()) == 1) return CommUtilRet::CRYPTO_UPDATE_FAIL;
    if (!WritePoint(c, sum.get(), out)) return CommUtilRet::CRYPTO_UPDATE_FAIL;
    *outLen = kPoint;
    return CommUtilRet::OK;
}

// Besides errors from opening the curve, there are three outcomes: 1 for the all-zero encoding, 0
// for a point on the curve, and CRYPTO_UPDATE_FAIL for anything else.
uint32_t CommUtil_Inner_ec_point_is_infinity(int nid, const uint8_t* point, size_t pointLen) {
    if (!point || pointLen != kPoint) return CommUtilRet::ARGUMENTBAD;
    // X = Y = 0 lies on none of the curves (b != 0); it stands for infinity.
    uint8_t any = 0;
    for (size_t i = 0; i < kPoint; ++i) any |= point[i];
    if (any == 0) return 1;
    Curve c;
    const uint32_t rc = c.open(nid);
    if (rc != CommUtilRet::OK) return rc;
    return ParsePoint(c, point) ? 0u : static_cast<uint32_t>(CommUtilRet::CRYPTO_UPDATE_FAIL);
}

// Writes the order n big-endian, left-padded to 32 bytes. BN_bn2binpad returns -1 if n needs more
// than 32 bytes, and that fails the call.
uint32_t CommUtil_Inner_ec_get_order(int nid, uint8_t* order, size_t* orderLen) {
    if (!orderLen) return CommUtilRet::ARGUMENTBAD;
    uint32_t rc = CommUtilRet::OK;
    if (!OutputFits(order, orderLen, kScalar, &rc)) return rc;
    Curve c;
    if ((rc = c.open(nid)) != CommUtilRet::OK) return rc;
    const BIGNUM* n = EC_GROUP_get0_order(c.group.get());
    if (!n || BN_bn2binpad(n, order, kScalar) != static_cast<int>(kScalar)) return CommUtilRet::CRYPTO_UPDATE_FAIL;
    *orderLen = kScalar;
    return CommUtilRet::OK;
}

// Tests r and then s. A half passes when its first byte is 0x01..0x7F, or 0x00 followed by a byte
// with the top bit set, so the value lies in [2^247, 2^255). For example, a half starting 85
// fails, 00 9A passes and 00 12 fails.
uint32_t CommUtil_Inner_ec_is_canonical(const uint8_t* sig, size_t sigLen) {
    if (!sig || sigLen != kSignature) return CommUtilRet::ARGUMENTBAD;
    for (size_t half = 0; half < kSignature; half += kScalar) {
        const uint8_t* v = sig + half;
        if (v[0] & 0x80) return 0;
        if (v[0] == 0x00 && !(v[1] & 0x80)) return 0;
    }
    return 1;
}

// Signs a given digest with ECDSA on the named curve, folds s into the lower half, and repeats
// until both halves pass CommUtil_Inner_ec_is_canonical. A pub, if given, must belong to priv,
// which EC_KEY_check_key enforces. All signing happens before the length check, so a size query
// with a null sig costs a full signature.
uint32_t CommUtil_Inner_ec_signature(int nid, const uint8_t* priv, size_t privLen, const uint8_t* pub, size_t pubLen,
                                     const uint8_t* digest, size_t digestLen, uint8_t* sig, size_t* sigLen) {
    if (!priv || privLen != kScalar || !digest || digestLen == 0 || digestLen > INT_MAX || !sigLen ||
        (pub && (pubLen == 0 || pubLen > INT_MAX)))
        return CommUtilRet::ARGUMENTBAD;
    Curve c;
    uint32_t rc = c.open(nid);
    if (rc != CommUtilRet::OK) return rc;
    EcKeyPtr key(EC_KEY_new());
    BnPtr d(BN_bin2bn(priv, kScalar, nullptr)), half(BN_new()), sLow(BN_new()), rem(BN_new());
    if (!key || !d || !half || !sLow || !rem) return CommUtilRet::HOST_MEMORY;
    const BIGNUM* n = EC_GROUP_get0_order(c.group.get());
    if (EC_KEY_set_group(key.get(), c.group.get()) != 1 || !n) return CommUtilRet::CRYPTO_INIT_FAIL;
    // d must name a key: nonzero modulo the order.
    if (BN_nnmod(rem.get(), d.get(), n, c.bn.get()) != 1 || BN_is_zero(rem.get()) ||
        EC_KEY_set_private_key(key.get(), d.get()) != 1 || BN_rshift1(half.get(), n) != 1)
        return CommUtilRet::CRYPTO_INIT_FAIL;
    if (pub) {
        // pub is split into pubLen / 2 bytes each for X and Y, so 64 bytes give two 32-byte
        // coordinates.
        const size_t h = pubLen / 2;
        BnPtr x(BN_bin2bn(pub, static_cast<int>(h), nullptr)), y(BN_bin2bn(pub + h, static_cast<int>(h), nullptr));
        if (!x || !y || EC_KEY_set_public_key_affine_coordinates(key.get(), x.get(), y.get()) != 1 ||
            EC_KEY_check_key(key.get()) != 1)
            return CommUtilRet::CRYPTO_INIT_FAIL;
    }

    // Holds the latest attempt's r || s. It is copied to sig only after an attempt passes, so a
    // failing call never writes sig.
    uint8_t scratch[kSignature];
    bool done = false;
    for (int attempt = 0; attempt < kMaxSignAttempts && !done; ++attempt) {
        // ECDSA_do_sign picks a fresh random nonce each time, so a retry yields a different r and
        // s.
        EcdsaSigPtr s(ECDSA_do_sign(digest, static_cast<int>(digestLen), key.get()));
        if (!s) return CommUtilRet::CRYPTO_UPDATE_FAIL;
        // This runs only when pub was given. A failed verify ends the call instead of starting
        // another round.
        if (pub && ECDSA_do_verify(digest, static_cast<int>(digestLen), s.get(), key.get()) != 1)
            return CommUtilRet::CRYPTO_UPDATE_FAIL;
        const BIGNUM* r = nullptr;
        const BIGNUM* sv = nullptr;
        ECDSA_SIG_get0(s.get(), &r, &sv);
        const BIGNUM* sOut = sv;
        // half is floor(n/2), and an s above it is replaced by n - s, which verifies just as well
        // against the same r. For example, s = n - 5 becomes 5.
        if (BN_cmp(sv, half.get()) > 0) {
            if (BN_sub(sLow.get(), n, sv) != 1) return CommUtilRet::CRYPTO_UPDATE_FAIL;
            sOut = sLow.get();
        }
        if (BN_bn2binpad(r, scratch, kScalar) != static_cast<int>(kScalar) ||
            BN_bn2binpad(sOut, scratch + kScalar, kScalar) != static_cast<int>(kScalar))
            return CommUtilRet::CRYPTO_UPDATE_FAIL;
        // A value below 2^247, or at least 2^255, in r or in the folded s sends the loop round
        // again.
        done = CommUtil_Inner_ec_is_canonical(scratch, kSignature) == 1;
    }
    // If all 1000 attempts fail, the call fails and nothing is written.
    if (!done) return CommUtilRet::CRYPTO_UPDATE_FAIL;
    if (!OutputFits(sig, sigLen, kSignature, &rc)) return rc;
    std::memcpy(sig, scratch, kSignature);
    *sigLen = kSignature;
    return CommUtilRet::OK;
}

// Accepts only secp256k1 and P-256 with a 32-byte digest. ECDSA_do_verify returns 1 for valid, 0
// for invalid and -1 on error, and both non-1 results become CRYPTO_UPDATE_FAIL.
uint32_t CommUtil_Inner_ec_verify_signature(int nid, const uint8_t* pub, size_t pubLen, const uint8_t* digest,
                                            size_t digestLen, const uint8_t* sig, size_t sigLen) {
    if (!IsWeierstrassVerifiable(nid)) return CommUtilRet::ARGUMENTBAD;
    if (!pub || pubLen != kPoint || !digest || digestLen != kScalar || !sig || sigLen != kSignature)
        return CommUtilRet::ARGUMENTBAD;
    EcKeyPtr key(EC_KEY_new_by_curve_name(nid));
    BnPtr x(BN_bin2bn(pub, kScalar, nullptr)), y(BN_bin2bn(pub + kScalar, kScalar, nullptr));
    BnPtr r(BN_bin2bn(sig, kScalar, nullptr)), s(BN_bin2bn(sig + kScalar, kScalar, nullptr));
    EcdsaSigPtr es(ECDSA_SIG_new());
    if (!key || !x || !y || !r || !s || !es) return CommUtilRet::HOST_MEMORY;
    if (EC_KEY_set_public_key_affine_coordinates(key.get(), x.get(), y.get()) != 1)
        return CommUtilRet::CRYPTO_INIT_FAIL;
    if (ECDSA_SIG_set0(es.get(), r.get(), s.get()) != 1) return CommUtilRet::CRYPTO_INIT_FAIL;
    // ECDSA_SIG_set0 has taken ownership of r and s, so the BnPtrs let go of them here; otherwise
    // es and the BnPtrs would both free them. If set0 fails, the BnPtrs still own them.
    r.release();
    s.release();
    if (ECDSA_do_verify(digest, static_cast<int>(kScalar), es.get(), key.get()) != 1)
        return CommUtilRet::CRYPTO_UPDATE_FAIL;
    return CommUtilRet::OK;
}

// Recovers an ECDSA public key from a digest and r || s. Only recovery ids 0 and 1 are accepted,
// and both pick an R whose X is r itself. The id is read from its low byte, so 0x101 acts as 1.
uint32_t CommUtil_Inner_ec_recover_public(int nid, uint32_t recoveryId, const uint8_t* digest, size_t digestLen,
                                          const uint8_t* sig, size_t sigLen, uint8_t* pub, size_t* pubLen) {
    if (!sig || sigLen != kSignature || !digest || digestLen != kScalar || !pubLen) return CommUtilRet::ARGUMENTBAD;
    const uint32_t id = recoveryId & 0xFF;
    if (id > 1 || !IsWeierstrassVerifiable(nid)) return CommUtilRet::ARGUMENTBAD;
    uint32_t rc = CommUtilRet::OK;
    if (!OutputFits(pub, pubLen, kPoint, &rc)) return rc;

    // R: X = r, Y of the parity the recovery id names.
    uint8_t compressed[kCompressed];
    // 0x02 + id gives the SEC1 prefix: id 0 gives 0x02 (even Y) and id 1 gives 0x03 (odd Y).
    compressed[0] = static_cast<uint8_t>(0x02 + id);
    std::memcpy(compressed + 1, sig, kScalar);
    uint8_t rxy[kPoint];
    size_t rxyLen = sizeof rxy;
    // If r is not the X of any curve point, decompression fails and the call ends with
    // CRYPTO_INIT_FAIL.
    if (CommUtil_Inner_ec_compress2point(nid, compressed, kCompressed, rxy, &rxyLen) != CommUtilRet::OK)
        return CommUtilRet::CRYPTO_INIT_FAIL;

    Curve c;
    if ((rc = c.open(nid)) != CommUtilRet::OK) return rc;
    const BIGNUM* n = EC_GROUP_get0_order(c.group.get());
    PointPtr R = ParsePoint(c, rxy), sR = c.newPoint(), eG = c.newPoint(), q = c.newPoint();
    BnPtr r(BN_bin2bn(sig, kScalar, nullptr)), s(BN_bin2bn(sig + kScalar, kScalar, nullptr));
    BnPtr e(BN_bin2bn(digest, kScalar, nullptr)), negE(BN_new()), zero(BN_new());
    if (!n || !R || !sR || !eG || !q || !r || !s || !e || !negE || !zero) return CommUtilRet::HOST_MEMORY;
    // Computes r^-1 mod n. It is null when r has no inverse, for example when r = 0.
    BnPtr rInv(BN_mod_inverse(nullptr, r.get(), n, c.bn.get()));
    if (!rInv) return CommUtilRet::HOST_MEMORY;
    // The digest is read as a 32-byte integer e. Forming -e mod n as 0 - e lets sR and (-e)G be
    // summed with EC_POINT_add, and the final multiply reuses q as both input and output.
    BN_zero(zero.get());
    // Q = r^-1 (s R - e G)
    if (EC_POINT_mul(c.group.get(), sR.get(), nullptr, R.get(), s.get(), c.bn.get()) != 1 ||
        BN_mod_sub(negE.get(), zero.get(), e.get(), n, c.bn.get()) != 1 ||
        EC_POINT_mul(c.group.get(), eG.get(), negE.get(), nullptr, nullptr, c.bn.get()) != 1 ||
        EC_POINT_add(c.group.get(), q.get(), sR.get(), eG.get(), c.bn.get()) != 1 ||
        EC_POINT_mul(c.group.get(), q.get(), nullptr, q.get(), rInv.get(), c.bn.get()) != 1)
        return CommUtilRet::CRYPTO_UPDATE_FAIL;
    // An infinite Q has no key to return; any other Q is written as X || Y.
    if (EC_POINT_is_at_infinity(c.group.get(), q.get()) == 1 || !WritePoint(c, q.get(), pub))
        return CommUtilRet::CRYPTO_UPDATE_FAIL;
    *pubLen = kPoint;
    return CommUtilRet::OK;
}

// ---- Ed25519 ----

uint32_t CommUtil_Inner_ed_private2public(int /*nid*/, const uint8_t* priv, size_t privLen, uint8_t* pub,
                                          size_t* pubLen) {
    if (!priv || privLen != kScalar || !pubLen) return CommUtilRet::ARGUMENTBAD;
    uint32_t rc = CommUtilRet::OK;
    if (!OutputFits(pub, pubLen, kPoint, &rc)) return rc;  // asks for 64 bytes of room, writes 32
    // priv is the 32-byte Ed25519 seed, libcrypto derives the 32-byte public key from it, and
    // *pubLen reports 32.
    PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, priv, kScalar));
    if (!key) return CommUtilRet::CRYPTO_INIT_FAIL;
    size_t len = kScalar;
    if (EVP_PKEY_get_raw_public_key(key.get(), pub, &len) != 1 || len != kScalar)
        return CommUtilRet::CRYPTO_UPDATE_FAIL;
    *pubLen = kScalar;
    return CommUtilRet::OK;
}

uint32_t CommUtil_Inner_ed_signature(int /*nid*/, const uint8_t* priv, size_t privLen, const uint8_t* /*pub*/,
                                     size_t /*pubLen*/, const uint8_t* msg, size_t msgLen, uint8_t* sig,
                                     size_t* sigLen) {
    // Ed25519 signs msg directly with no prehash, since the digest in DigestSignInit is null. The
    // _ex entry passes the caller's digest bytes here as that message, and pub is ignored.
    if (!priv || privLen != kScalar || !msg || msgLen == 0 || !sigLen) return CommUtilRet::ARGUMENTBAD;
    PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, priv, kScalar));
    if (!key) return CommUtilRet::CRYPTO_INIT_FAIL;
    MdCtxPtr md(EVP_MD_CTX_new());
    if (!md) return CommUtilRet::HOST_MEMORY;
    // A first EVP_DigestSign with a null output only reports the signature size, which must be 64.
    // That size then drives the length protocol before the real signature is made.
    size_t need = 0;
    if (EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(md.get(), nullptr, &need, msg, msgLen) != 1 || need != kSignature)
        return CommUtilRet::CRYPTO_INIT_FAIL;
    uint32_t rc = CommUtilRet::OK;
    if (!OutputFits(sig, sigLen, need, &rc)) return rc;
    size_t got = need;
    if (EVP_DigestSign(md.get(), sig, &got, msg, msgLen) != 1 || got != kSignature)
        return CommUtilRet::CRYPTO_UPDATE_FAIL;
    *sigLen = kSignature;
    return CommUtilRet::OK;
}

uint32_t CommUtil_Inner_ed_verify_signature(int /*nid*/, const uint8_t* pub, size_t pubLen, const uint8_t* msg,
                                            size_t msgLen, const uint8_t* sig, size_t sigLen) {
    // pub and msg must each be exactly 32 bytes and sig 64, so through the _ex entry only a
    // 32-byte digest can be verified.
    if (!pub || pubLen != kScalar || !msg || msgLen != kScalar || !sig || sigLen != kSignature)
        return CommUtilRet::ARGUMENTBAD;
    PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub, kScalar));
    if (!key) return CommUtilRet::CRYPTO_INIT_FAIL;
    MdCtxPtr md(EVP_MD_CTX_new());
    if (!md) return CommUtilRet::HOST_MEMORY;
    if (EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1) return CommUtilRet::CRYPTO_INIT_FAIL;
    // EVP_DigestVerify returns 1 only for a valid signature. Any other result, invalid or error,
    // becomes CRYPTO_UPDATE_FAIL.
    if (EVP_DigestVerify(md.get(), sig, sigLen, msg, msgLen) != 1) return CommUtilRet::CRYPTO_UPDATE_FAIL;
    return CommUtilRet::OK;
}

// ---- selector entries ----

uint32_t CommUtil_ec_private2public_ex(uint32_t curve, const uint8_t* priv, size_t privLen, uint8_t* pub,
                                       size_t* pubLen) {
    // Edwards rows go to Ed25519 derivation, which writes 32 bytes. Other rows write a 64-byte X
    // || Y.
    const CurveRow* row = FindCurve(curve);
    if (!row) return CommUtilRet::ARGUMENTBAD;
    return row->edwards ? CommUtil_Inner_ed_private2public(row->nid, priv, privLen, pub, pubLen)
                        : CommUtil_Inner_ec_private2public(row->nid, priv, privLen, pub, pubLen);
}

uint32_t CommUtil_ec_point2compress_ex(uint32_t curve, const uint8_t* point, size_t pointLen, uint8_t* out,
                                       size_t* outLen) {
    const CurveRow* row = FindCurve(curve);
    if (!row) return CommUtilRet::ARGUMENTBAD;
    // Point compression has no Ed25519 path, so such rows get NOT_SUPPORTED, while unknown
    // selectors get ARGUMENTBAD.
    if (row->edwards) return CommUtilRet::NOT_SUPPORTED;
    return CommUtil_Inner_ec_point2compress(row->nid, point, pointLen, out, outLen);
}

uint32_t CommUtil_ec_compress2point_ex(uint32_t curve, const uint8_t* compressed, size_t compressedLen, uint8_t* out,
                                       size_t* outLen) {
    const CurveRow* row = FindCurve(curve);
    if (!row) return CommUtilRet::ARGUMENTBAD;
    if (row->edwards) return CommUtilRet::NOT_SUPPORTED;
    return CommUtil_Inner_ec_compress2point(row->nid, compressed, compressedLen, out, outLen);
}

uint32_t CommUtil_ec_point_add_ex(uint32_t curve, const uint8_t* a, size_t aLen, const uint8_t* b, size_t bLen,
                                  uint8_t* out, size_t* outLen) {
    const CurveRow* row = FindCurve(curve);
    if (!row) return CommUtilRet::ARGUMENTBAD;
    // SM2 rows reach the generic point addition, because only the verify and recovery paths filter
    // by curve.
    if (row->edwards) return CommUtilRet::NOT_SUPPORTED;
    return CommUtil_Inner_ec_point_add(row->nid, a, aLen, b, bLen, out, outLen);
}

uint32_t CommUtil_ec_point_is_infinity_ex(uint32_t curve, const uint8_t* point, size_t pointLen) {
    const CurveRow* row = FindCurve(curve);
    if (!row) return CommUtilRet::ARGUMENTBAD;
    if (row->edwards) return CommUtilRet::NOT_SUPPORTED;
    return CommUtil_Inner_ec_point_is_infinity(row->nid, point, pointLen);
}

uint32_t CommUtil_ec_signature_ex(uint32_t curve, const uint8_t* priv, size_t privLen, const uint8_t* pub,
                                  size_t pubLen, const uint8_t* digest, size_t digestLen, uint8_t* sig,
                                  size_t* sigLen) {
    const CurveRow* row = FindCurve(curve);
    if (!row) return CommUtilRet::ARGUMENTBAD;
    // The digest doubles as the Ed25519 message and pub is dropped, so this path never checks the
    // key pair.
    if (row->edwards)
        return CommUtil_Inner_ed_signature(row->nid, priv, privLen, nullptr, 0, digest, digestLen, sig, sigLen);
    return CommUtil_Inner_ec_signature(row->nid, priv, privLen, pub, pubLen, digest, digestLen, sig, sigLen);
}

uint32_t CommUtil_ec_recover_public_ex(uint32_t curve, uint32_t recoveryId, const uint8_t* digest, size_t digestLen,
                                       const uint8_t* sig, size_t sigLen, uint8_t* pub, size_t* pubLen) {
    const CurveRow* row = FindCurve(curve);
    if (!row) return CommUtilRet::ARGUMENTBAD;
    // Unlike the other entries, an Edwards row here gets FAIL rather than NOT_SUPPORTED. An SM2
    // row passes through and is refused inside with ARGUMENTBAD.
    if (row->edwards) return CommUtilRet::FAIL;
    return CommUtil_Inner_ec_recover_public(row->nid, recoveryId, digest, digestLen, sig, sigLen, pub, pubLen);
}

uint32_t CommUtil_ec_get_order_ex(uint32_t curve, uint8_t* order, size_t* orderLen) {
    const CurveRow* row = FindCurve(curve);
    if (!row) return CommUtilRet::ARGUMENTBAD;
    if (row->edwards) return CommUtilRet::NOT_SUPPORTED;
    return CommUtil_Inner_ec_get_order(row->nid, order, orderLen);
}

uint32_t CommUtil_ec_verify_signature_ex(uint32_t curve, const uint8_t* pub, size_t pubLen, const uint8_t* digest,
                                         size_t digestLen, const uint8_t* sig, size_t sigLen) {
    const CurveRow* row = FindCurve(curve);
    if (!row) return CommUtilRet::ARGUMENTBAD;
    // For Ed25519 the 32-byte pub and message rules of CommUtil_Inner_ed_verify_signature apply.
    // For SM2 the inner ECDSA check answers ARGUMENTBAD.
    if (row->edwards) return CommUtil_Inner_ed_verify_signature(row->nid, pub, pubLen, digest, digestLen, sig, sigLen);
    return CommUtil_Inner_ec_verify_signature(row->nid, pub, pubLen, digest, digestLen, sig, sigLen);
}
