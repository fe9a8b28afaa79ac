/*
 * Exercises the CommUtil elliptic-curve API through the selector passed as the first argument of
 * each CommUtil_ec_*_ex call. A parameterised suite runs the same checks on three
 * short-Weierstrass curves: key derivation, compression round trips, point addition, the point at
 * infinity, off-curve rejection and ECDSA signing with low-s, OpenSSL cross-checks and key
 * recovery. A table test then pins the return code for unsupported selectors and bad lengths. The
 * Ed25519 tests use selector 2, checking published vectors and signatures in both directions
 * against OpenSSL. Points are 64-byte X||Y values without a prefix byte, and scalars and signature
 * halves are 32 bytes.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <functional>
#include <string>

#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/DeviceIo/CommUtility/ec/alg_ec.h"
#include "crypto_test_util.h"
#include "openssl_keys.h"

using namespace cryptotest;

namespace {

// One curve under test; gx, gy and p are 64-digit hex strings (32 bytes each), and group is the
// name given to OpenSSL when building a key for cross-checking.
struct Curve {
    const char* name;
    uint32_t selector;
    const char* group;  // OpenSSL group name
    const char* gx;
    const char* gy;
    const char* p;  // field prime
};

// Base points from SEC 2 (secp256k1, secp256r1) and GM/T 0003.5 (SM2).
const Curve kCurves[] = {
    {"secp256k1", COMMUTIL_EC_SECP256K1, "secp256k1",
     "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798",
     "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8",
     "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f"},
    {"p256", COMMUTIL_EC_P256, "prime256v1", "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296",
     "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5",
     "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff"},
    {"sm2", COMMUTIL_EC_SM2, "SM2", "32c4ae2c1f1981195f9904466a39c9948fe30bbff2660be1715a4589334c74c7",
     "bc3736a2f4f6779c59bdcee36b692153d0a9877cc62a474002df32e52139f0a0",
     "fffffffeffffffffffffffffffffffffffffffff00000000ffffffffffffffff"},
};

// Joins X and Y into the 64-byte point layout the API reads and writes.
Bytes G(const Curve& c) {
    Bytes g = Hex(c.gx);
    const Bytes y = Hex(c.gy);
    g.insert(g.end(), y.begin(), y.end());
    return g;
}

// A small integer as 32 big-endian bytes, e.g. Scalar(3) is 31 zero bytes then 0x03; the first
// curve test relies on Scalar(1) yielding the base point.
Bytes Scalar(uint8_t last) {
    Bytes d(32, 0);
    d[31] = last;
    return d;
}

// The library is asked for the curve order n; a failure is recorded by EXPECT_EQ but the (zeroed)
// buffer is still returned, and the reported length is not checked.
Bytes Order(const Curve& c) {
    Bytes n(32);
    size_t len = n.size();
    EXPECT_EQ(CommUtilRet::OK, CommUtil_ec_get_order_ex(c.selector, n.data(), &len));
    return n;
}

// -P: Y replaced by p - Y.
Bytes Negate(const Curve& c, const Bytes& point) {
    // Both values are read as 32-byte big-endian numbers; the result p - Y is written back
    // left-padded to 32 bytes so the point keeps its fixed 64-byte layout.
    BIGNUM* p = BN_bin2bn(Hex(c.p).data(), 32, nullptr);
    BIGNUM* y = BN_bin2bn(point.data() + 32, 32, nullptr);
    BN_sub(y, p, y);
    Bytes out(point.begin(), point.begin() + 32);
    out.resize(64);
    BN_bn2binpad(y, out.data() + 32, 32);
    BN_free(p);
    BN_free(y);
    return out;
}

// The derived public key as 64 bytes; as in Order, a failing call is recorded but the buffer is
// returned anyway.
Bytes PublicOf(const Curve& c, const Bytes& d) {
    Bytes pub(64);
    size_t len = pub.size();
    EXPECT_EQ(CommUtilRet::OK, CommUtil_ec_private2public_ex(c.selector, d.data(), d.size(), pub.data(), &len));
    return pub;
}

// Each TEST_P below runs once per kCurves entry through the instantiation further down.
class CurveTest : public ::testing::TestWithParam<Curve> {};

TEST_P(CurveTest, KeyOfOneIsTheBasePointAndCompressionRoundTrips) {
    const Curve& c = GetParam();
    EXPECT_EQ(ToHex(G(c)), ToHex(PublicOf(c, Scalar(1))));

    // The compressed prefix must be 0x02 for even Y and 0x03 for odd Y; p[63] is the least
    // significant byte of Y, so its low bit is the parity.
    for (uint8_t k : {1, 2, 3, 7}) {
        const Bytes p = PublicOf(c, Scalar(k));
        uint8_t comp[33];
        size_t compLen = sizeof comp;
        ASSERT_EQ(CommUtilRet::OK, CommUtil_ec_point2compress_ex(c.selector, p.data(), 64, comp, &compLen));
        EXPECT_EQ(33u, compLen);
        EXPECT_EQ((p[63] & 1) ? 0x03 : 0x02, comp[0]);
        uint8_t back[64];
        size_t backLen = sizeof back;
        // Decompressing must restore exactly the 64 bytes that were compressed.
        ASSERT_EQ(CommUtilRet::OK, CommUtil_ec_compress2point_ex(c.selector, comp, 33, back, &backLen));
        EXPECT_EQ(ToHex(p), ToHex(back, backLen));
    }
}

TEST_P(CurveTest, AdditionAgreesWithScalarMultiplication) {
    const Curve& c = GetParam();
    const Bytes p1 = PublicOf(c, Scalar(1)), p2 = PublicOf(c, Scalar(2)), p3 = PublicOf(c, Scalar(3));
    uint8_t sum[64];
    size_t len = sizeof sum;
    // 1G + 2G must equal the key of 3, tying addition to scalar multiplication.
    ASSERT_EQ(CommUtilRet::OK, CommUtil_ec_point_add_ex(c.selector, p1.data(), 64, p2.data(), 64, sum, &len));
    EXPECT_EQ(ToHex(p3), ToHex(sum, len));
    // A null output with len 0 is a size query: it must return OK and set len to the 64 bytes a
    // sum needs.
    len = 0;
    EXPECT_EQ(CommUtilRet::OK, CommUtil_ec_point_add_ex(c.selector, p1.data(), 64, p2.data(), 64, nullptr, &len));
    EXPECT_EQ(64u, len);
}

// Infinity has no 64-byte affine form: its producers fail, the test knows zeros.
TEST_P(CurveTest, InfinityIsAFailureNotAnEmptyResult) {
    const Curve& c = GetParam();
    const Bytes g = G(c);
    uint8_t out[64];
    size_t len = sizeof out;
    // G + (-G) is the point at infinity, so the sum fails, while len is still set to 64.
    EXPECT_EQ(CommUtilRet::CRYPTO_UPDATE_FAIL,
              CommUtil_ec_point_add_ex(c.selector, g.data(), 64, Negate(c, g).data(), 64, out, &len));
    EXPECT_EQ(64u, len);

    // Private keys n and 0 both give n·G = 0·G = infinity, so deriving a public key from either
    // must fail.
    for (const Bytes& d : {Order(c), Bytes(32, 0)}) {
        len = sizeof out;
        EXPECT_EQ(CommUtilRet::CRYPTO_UPDATE_FAIL, CommUtil_ec_private2public_ex(c.selector, d.data(), 32, out, &len));
        EXPECT_EQ(64u, len);
    }

    // The infinity check returns 1 or 0 here but error codes for bad input (see the off-curve
    // test), so results are compared with exact values rather than truthiness.
    const Bytes zeros(64, 0);
    EXPECT_EQ(1u, CommUtil_ec_point_is_infinity_ex(c.selector, zeros.data(), 64));
    EXPECT_EQ(0u, CommUtil_ec_point_is_infinity_ex(c.selector, g.data(), 64));
}

TEST_P(CurveTest, PointsOffTheCurveAreRefused) {
    const Curve& c = GetParam();
    Bytes off = G(c);
    // Flipping the low bit of Y gives a point the test expects every operation to reject.
    off[63] ^= 0x01;
    uint8_t out[64];
    size_t len = sizeof out;
    EXPECT_EQ(CommUtilRet::CRYPTO_UPDATE_FAIL, CommUtil_ec_point2compress_ex(c.selector, off.data(), 64, out, &len));
    len = sizeof out;
    EXPECT_EQ(CommUtilRet::CRYPTO_UPDATE_FAIL,
              CommUtil_ec_point_add_ex(c.selector, off.data(), 64, G(c).data(), 64, out, &len));
    EXPECT_EQ(CommUtilRet::CRYPTO_UPDATE_FAIL, CommUtil_ec_point_is_infinity_ex(c.selector, off.data(), 64));
    Bytes comp(33, 0);
    // Only 0x02 and 0x03 are valid compressed prefixes, so 0x05 must be refused before any X is
    // used.
    comp[0] = 0x05;
    len = sizeof out;
    EXPECT_EQ(CommUtilRet::CRYPTO_UPDATE_FAIL, CommUtil_ec_compress2point_ex(c.selector, comp.data(), 33, out, &len));
}

TEST_P(CurveTest, SignaturesAreLowSCanonicalAndAcceptedByOpenSsl) {
    const Curve& c = GetParam();
    // The RFC 6979 A.2.5 private key, reused on every curve.
    const Bytes d = Hex("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
    const Bytes pub = PublicOf(c, d);
    const Bytes n = Order(c);
    // half = floor(n / 2); a low-s signature has s no greater than this.
    BIGNUM* half = BN_bin2bn(n.data(), 32, nullptr);
    BN_rshift1(half, half);
    // ECDSA over the SM2 curve has no verifier here (ours refuses that curve).
    const bool verifiable = c.selector != COMMUTIL_EC_SM2;
    EVP_PKEY* key = verifiable ? EcKey("EC", c.group, d, pub) : nullptr;
    if (verifiable) {
        ASSERT_NE(nullptr, key);
    }

    for (int i = 0; i < 16; ++i) {
        Bytes digest(32);
        // Each round signs a different digest, digest[j] = i*13 + j truncated to a byte, e.g.
        // round 1 starts 13, 14, 15.
        for (size_t j = 0; j < 32; ++j) digest[j] = static_cast<uint8_t>(i * 13 + j);
        Bytes sig(64);
        size_t len = sig.size();
        // Odd rounds pass the matching public key and even rounds pass none, so signing is tested
        // both with and without it.
        ASSERT_EQ(CommUtilRet::OK, CommUtil_ec_signature_ex(c.selector, d.data(), 32, i % 2 ? pub.data() : nullptr, 64,
                                                            digest.data(), 32, sig.data(), &len));
        // s is the second 32 bytes of the raw r||s signature.
        BIGNUM* s = BN_bin2bn(sig.data() + 32, 32, nullptr);
        EXPECT_LE(BN_cmp(s, half), 0);
        BN_free(s);
        EXPECT_EQ(1u, CommUtil_Inner_ec_is_canonical(sig.data(), 64));
        if (!verifiable) continue;
        // The raw 64-byte signature is passed to the OpenSSL check through RawToDer; SM2 rounds
        // skip this block and key is null for them.
        EXPECT_TRUE(PkeyVerify(key, RawToDer(sig), digest));
        EXPECT_EQ(CommUtilRet::OK,
                  CommUtil_ec_verify_signature_ex(c.selector, pub.data(), 64, digest.data(), 32, sig.data(), 64));

        // Recovery: one of the two ids gives the signer's key.
        int found = 0;
        // Exactly one of the two recovery ids must give back the signer's key; found == 2 would
        // fail as well.
        for (uint32_t id : {0u, 1u}) {
            uint8_t rec[64];
            size_t recLen = sizeof rec;
            if (CommUtil_ec_recover_public_ex(c.selector, id, digest.data(), 32, sig.data(), 64, rec, &recLen) ==
                    CommUtilRet::OK &&
                ToHex(rec, recLen) == ToHex(pub))
                ++found;
        }
        EXPECT_EQ(1, found);

        // OpenSSL's signature (not normalised) is accepted by ours.
        const Bytes theirs = DerToRaw(PkeySign(key, digest));
        EXPECT_EQ(CommUtilRet::OK,
                  CommUtil_ec_verify_signature_ex(c.selector, pub.data(), 64, digest.data(), 32, theirs.data(), 64));
        // Changing one digest bit must make the same signature fail.
        Bytes wrong = digest;
        wrong[0] ^= 1;
        EXPECT_EQ(CommUtilRet::CRYPTO_UPDATE_FAIL,
                  CommUtil_ec_verify_signature_ex(c.selector, pub.data(), 64, wrong.data(), 32, sig.data(), 64));
    }
    // key is null on the SM2 run, and EVP_PKEY_free accepts null.
    BN_free(half);
    EVP_PKEY_free(key);
}

TEST_P(CurveTest, SignatureLengthProtocolRunsAfterSigning) {
    const Curve& c = GetParam();
    const Bytes d = Scalar(5), digest(32, 0x33);
    // A null signature buffer with len 0 is a size query that returns OK with len 64.
    size_t len = 0;
    EXPECT_EQ(CommUtilRet::OK,
              CommUtil_ec_signature_ex(c.selector, d.data(), 32, nullptr, 0, digest.data(), 32, nullptr, &len));
    EXPECT_EQ(64u, len);
    uint8_t sig[64];
    // One byte too little gives BUFFER_TOO_SMALL and reports the 64 bytes needed.
    len = 63;
    EXPECT_EQ(CommUtilRet::BUFFER_TOO_SMALL,
              CommUtil_ec_signature_ex(c.selector, d.data(), 32, nullptr, 0, digest.data(), 32, sig, &len));
    EXPECT_EQ(64u, len);
    // A public key that does not belong to the private key.
    const Bytes other = PublicOf(c, Scalar(6));
    len = 64;
    // Passing the key of 6 with the private key 5 must be refused with CRYPTO_INIT_FAIL.
    EXPECT_EQ(CommUtilRet::CRYPTO_INIT_FAIL,
              CommUtil_ec_signature_ex(c.selector, d.data(), 32, other.data(), 64, digest.data(), 32, sig, &len));
    // The order itself is no key.
    const Bytes n = Order(c);
    len = 64;
    // A private key equal to the order n must be refused with CRYPTO_INIT_FAIL as well.
    EXPECT_EQ(CommUtilRet::CRYPTO_INIT_FAIL,
              CommUtil_ec_signature_ex(c.selector, n.data(), 32, nullptr, 0, digest.data(), 32, sig, &len));
}

// Instances are named by Curve::name, e.g.
// Weierstrass/CurveTest.AdditionAgreesWithScalarMultiplication/p256.
INSTANTIATE_TEST_SUITE_P(Weierstrass, CurveTest, ::testing::ValuesIn(kCurves),
                         [](const auto& info) { return std::string(info.param.name); });

// RFC 6979 A.2.5: the P-256 key pair.
TEST(EcKeys, P256PublishedKeyPair) {
    const Bytes d = Hex("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
    // The expected value is the published Qx followed by Qy; kCurves[1] is the P-256 entry.
    EXPECT_EQ("60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
              "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299",
              ToHex(PublicOf(kCurves[1], d)));
}

TEST(EcKeys, CanonicalForm) {
    // Each head is written at the start of r (part 0) or s (part 1) over 0x11 filler; the cases
    // expect 0 when a half starts with a byte of 0x80 or more, or with 0x00 followed by a byte
    // below 0x80, and 1 otherwise.
    const std::pair<const char*, uint32_t> cases[] = {
        {"0080", 1u}, {"007f", 0u}, {"80", 0u}, {"01", 1u}, {"7f", 1u},
    };
    for (const auto& cs : cases) {
        const Bytes head = Hex(cs.first);
        for (int part = 0; part < 2; ++part) {
            Bytes sig(64, 0x11);
            std::copy(head.begin(), head.end(), sig.begin() + part * 32);
            EXPECT_EQ(cs.second, CommUtil_Inner_ec_is_canonical(sig.data(), 64)) << cs.first << " part " << part;
        }
    }
    // A length other than 64 or a null pointer yields ARGUMENTBAD instead of 0 or 1.
    const Bytes sig(63, 1);
    EXPECT_EQ(CommUtilRet::ARGUMENTBAD, CommUtil_Inner_ec_is_canonical(sig.data(), 63));
    EXPECT_EQ(CommUtilRet::ARGUMENTBAD, CommUtil_Inner_ec_is_canonical(nullptr, 64));
}

// Selector rules and bad lengths, as a table.
TEST(EcKeys, SelectorsAndBadArgumentsGiveCodes) {
    // These have static storage so the captureless lambdas below can use them; each row resets len
    // itself so no row depends on an earlier one.
    static const Bytes d = Scalar(3), p64 = G(kCurves[0]), dig(32, 1), sig(64, 1), c33(33, 2);
    static uint8_t out[64];
    static size_t len;
    // name is streamed with a failing row so the report shows which case broke.
    struct Row {
        const char* name;
        std::function<uint32_t()> call;
        uint32_t expected;
    };
    const Row rows[] = {
        {"ed compress",
         [] {
             len = 64;
             // With selector 2, compression, decompression, addition, the infinity check and the
             // order query must all return NOT_SUPPORTED.
             return CommUtil_ec_point2compress_ex(2, p64.data(), 64, out, &len);
         },
         CommUtilRet::NOT_SUPPORTED},
        {"ed decompress",
         [] {
             len = 64;
             return CommUtil_ec_compress2point_ex(2, c33.data(), 33, out, &len);
         },
         CommUtilRet::NOT_SUPPORTED},
        {"ed add",
         [] {
             len = 64;
             return CommUtil_ec_point_add_ex(2, p64.data(), 64, p64.data(), 64, out, &len);
         },
         CommUtilRet::NOT_SUPPORTED},
        {"ed infinity", [] { return CommUtil_ec_point_is_infinity_ex(2, p64.data(), 64); }, CommUtilRet::NOT_SUPPORTED},
        {"ed order",
         [] {
             len = 64;
             return CommUtil_ec_get_order_ex(2, out, &len);
         },
         CommUtilRet::NOT_SUPPORTED},
        {"ed recover",
         [] {
             len = 64;
             // Recovery with selector 2 must return FAIL, a different code from the other
             // unsupported operations.
             return CommUtil_ec_recover_public_ex(2, 0, dig.data(), 32, sig.data(), 64, out, &len);
         },
         CommUtilRet::FAIL},
        {"sm2 verify",
         [] { return CommUtil_ec_verify_signature_ex(3, p64.data(), 64, dig.data(), 32, sig.data(), 64); },
         CommUtilRet::ARGUMENTBAD},
        {"sm2 recover",
         [] {
             len = 64;
             return CommUtil_ec_recover_public_ex(3, 0, dig.data(), 32, sig.data(), 64, out, &len);
         },
         CommUtilRet::ARGUMENTBAD},
        {"selector 4 key",
         [] {
             len = 64;
             // Selector 4 must be refused with ARGUMENTBAD by key derivation, order and signing.
             return CommUtil_ec_private2public_ex(4, d.data(), 32, out, &len);
         },
         CommUtilRet::ARGUMENTBAD},
        {"selector 4 order",
         [] {
             len = 64;
             return CommUtil_ec_get_order_ex(4, out, &len);
         },
         CommUtilRet::ARGUMENTBAD},
        {"selector 4 sign",
         [] {
             len = 64;
             return CommUtil_ec_signature_ex(4, d.data(), 32, nullptr, 0, dig.data(), 32, out, &len);
         },
         CommUtilRet::ARGUMENTBAD},
        {"high bits ignored",
         [] {
             len = 64;
             // Selector 0x100 must still be accepted for the order query.
             return CommUtil_ec_get_order_ex(0x100, out, &len);
         },
         CommUtilRet::OK},
        {"short private key",
         [] {
             len = 64;
             return CommUtil_ec_private2public_ex(0, d.data(), 31, out, &len);
         },
         CommUtilRet::ARGUMENTBAD},
        {"short public output",
         [] {
             len = 63;
             return CommUtil_ec_private2public_ex(1, d.data(), 32, out, &len);
         },
         CommUtilRet::BUFFER_TOO_SMALL},
        {"short point",
         [] {
             len = 64;
             return CommUtil_ec_point2compress_ex(0, p64.data(), 63, out, &len);
         },
         CommUtilRet::ARGUMENTBAD},
        {"short compressed output",
         [] {
             len = 32;
             return CommUtil_ec_point2compress_ex(0, p64.data(), 64, out, &len);
         },
         CommUtilRet::BUFFER_TOO_SMALL},
        {"short compressed point",
         [] {
             len = 64;
             return CommUtil_ec_compress2point_ex(0, c33.data(), 32, out, &len);
         },
         CommUtilRet::ARGUMENTBAD},
        {"short sum output",
         [] {
             len = 63;
             return CommUtil_ec_point_add_ex(0, p64.data(), 64, p64.data(), 64, out, &len);
         },
         CommUtilRet::BUFFER_TOO_SMALL},
        {"infinity short point", [] { return CommUtil_ec_point_is_infinity_ex(0, p64.data(), 65); },
         CommUtilRet::ARGUMENTBAD},
        {"short order output",
         [] {
             len = 31;
             return CommUtil_ec_get_order_ex(0, out, &len);
         },
         CommUtilRet::BUFFER_TOO_SMALL},
        {"order null length", [] { return CommUtil_ec_get_order_ex(0, out, nullptr); }, CommUtilRet::ARGUMENTBAD},
        {"sign empty digest",
         [] {
             len = 64;
             return CommUtil_ec_signature_ex(0, d.data(), 32, nullptr, 0, dig.data(), 0, out, &len);
         },
         CommUtilRet::ARGUMENTBAD},
        {"sign public length 0",
         [] {
             len = 64;
             // A non-null public key with length 0 is refused, while the other tests pass a null
             // key with length 0 without error.
             return CommUtil_ec_signature_ex(0, d.data(), 32, p64.data(), 0, dig.data(), 32, out, &len);
         },
         CommUtilRet::ARGUMENTBAD},
        {"verify short digest",
         [] { return CommUtil_ec_verify_signature_ex(0, p64.data(), 64, dig.data(), 31, sig.data(), 64); },
         CommUtilRet::ARGUMENTBAD},
        {"verify short signature",
         [] { return CommUtil_ec_verify_signature_ex(1, p64.data(), 64, dig.data(), 32, sig.data(), 63); },
         CommUtilRet::ARGUMENTBAD},
        {"verify key off curve",
         [] {
             // Unlike the point operations, verifying with an off-curve key returns
             // CRYPTO_INIT_FAIL.
             Bytes k = p64;
             k[0] ^= 1;
             return CommUtil_ec_verify_signature_ex(0, k.data(), 64, dig.data(), 32, sig.data(), 64);
         },
         CommUtilRet::CRYPTO_INIT_FAIL},
        {"recover id 2",
         [] {
             len = 64;
             // Only recovery ids 0 and 1 are accepted.
             return CommUtil_ec_recover_public_ex(0, 2, dig.data(), 32, sig.data(), 64, out, &len);
         },
         CommUtilRet::ARGUMENTBAD},
        {"recover short output",
         [] {
             len = 63;
             return CommUtil_ec_recover_public_ex(0, 0, dig.data(), 32, sig.data(), 64, out, &len);
         },
         CommUtilRet::BUFFER_TOO_SMALL},
        {"ed short key",
         [] {
             len = 64;
             return CommUtil_ec_private2public_ex(2, d.data(), 31, out, &len);
         },
         CommUtilRet::ARGUMENTBAD},
        {"ed verify message of 31",
         [] { return CommUtil_ec_verify_signature_ex(2, dig.data(), 32, dig.data(), 31, sig.data(), 64); },
         CommUtilRet::ARGUMENTBAD},
        {"ed sign empty message",
         [] {
             len = 64;
             return CommUtil_ec_signature_ex(2, d.data(), 32, nullptr, 0, dig.data(), 0, out, &len);
         },
         CommUtilRet::ARGUMENTBAD},
    };
    // Every row runs even after a failure, since EXPECT_EQ does not stop the loop.
    for (const Row& r : rows) EXPECT_EQ(r.expected, r.call()) << r.name;
}

// ---- Ed25519, RFC 8032 section 7.1 ----

struct EdVector {
    // All fields are hex; secret and pub are 32 bytes and sig is 64.
    const char* name;
    const char* secret;
    const char* pub;
    const char* msg;
    const char* sig;
};

const EdVector kEd[] = {
    {"test2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"test3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
     "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(Ed25519, Rfc8032Vectors) {
    for (const EdVector& v : kEd) {
        SCOPED_TRACE(v.name);
        const Bytes sk = Hex(v.secret), msg = Hex(v.msg);
        size_t len = 0;
        // With a null output, the size query still returns OK.
        ASSERT_EQ(CommUtilRet::OK, CommUtil_ec_private2public_ex(2, sk.data(), 32, nullptr, &len));
        EXPECT_EQ(64u, len);  // the size query asks for 64 bytes of room
        uint8_t pub[64];
        len = sizeof pub;
        // The real call then writes a 32-byte key and sets len to 32, so callers must use the
        // returned length instead of the queried one.
        ASSERT_EQ(CommUtilRet::OK, CommUtil_ec_private2public_ex(2, sk.data(), 32, pub, &len));
        EXPECT_EQ(32u, len);
        EXPECT_EQ(std::string(v.pub), ToHex(pub, 32));

        uint8_t sig[64];
        len = sizeof sig;
        // Ed25519 signing is deterministic, so the result must match the published signature byte
        // for byte.
        ASSERT_EQ(CommUtilRet::OK,
                  CommUtil_ec_signature_ex(2, sk.data(), 32, nullptr, 0, msg.data(), msg.size(), sig, &len));
        EXPECT_EQ(std::string(v.sig), ToHex(sig, len));
    }
}

TEST(Ed25519, CrossChecksWithOpenSslOver32ByteMessages) {
    const Bytes sk = Hex(kEd[0].secret), pub = Hex(kEd[0].pub), msg(32, 0x5c);
    uint8_t sig[64];
    size_t len = sizeof sig;
    ASSERT_EQ(CommUtilRet::OK, CommUtil_ec_signature_ex(2, sk.data(), 32, nullptr, 0, msg.data(), 32, sig, &len));

    EVP_PKEY* pk = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub.data(), 32);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // Ed25519 uses the one-shot EVP_DigestVerify with no separate digest, hence the null digest
    // type.
    ASSERT_EQ(1, EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, pk));
    EXPECT_EQ(1, EVP_DigestVerify(md, sig, 64, msg.data(), 32));
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(pk);

    // The reverse direction: OpenSSL signs the same message and the CommUtil verifier must accept
    // it.
    EVP_PKEY* sk2 = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, sk.data(), 32);
    md = EVP_MD_CTX_new();
    uint8_t theirs[64];
    size_t tlen = sizeof theirs;
    ASSERT_EQ(1, EVP_DigestSignInit(md, nullptr, nullptr, nullptr, sk2));
    ASSERT_EQ(1, EVP_DigestSign(md, theirs, &tlen, msg.data(), 32));
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(sk2);
    EXPECT_EQ(CommUtilRet::OK, CommUtil_ec_verify_signature_ex(2, pub.data(), 32, msg.data(), 32, theirs, 64));
    // Flipping one signature bit must make verification fail with CRYPTO_UPDATE_FAIL.
    theirs[10] ^= 1;
    EXPECT_EQ(CommUtilRet::CRYPTO_UPDATE_FAIL,
              CommUtil_ec_verify_signature_ex(2, pub.data(), 32, msg.data(), 32, theirs, 64));
}

}  // namespace
