/*
 * Exercises the SM2 routines of CommUtil: key generation, signing and verifying with and without
 * an identity, the split hash-then-sign core, encryption in the C1 || C3 || C2 layout, and the
 * three-step key agreement. Results are checked against OpenSSL or against formulas recomputed
 * here. Small helpers wrap CommUtil and OpenSSL calls over fixed sizes: 32-byte private keys,
 * 64-byte x || y public keys and 64-byte r || s signatures. Agreement holds both parties' keys and
 * ephemeral values, so its steps must run in order: step1, then step2, then step3. A closing table
 * checks the return code for each bad argument.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/DeviceIo/CommUtility/alg_sm2.h"
#include "COSAPI/DeviceIo/CommUtility/ec/alg_ec.h"
#include "byte_runs.h"
#include "crypto_test_util.h"
#include "openssl_keys.h"

using namespace cryptotest;

namespace {

using qvtest::Cats;
// A key pair in CommUtil's raw form: a 32-byte private scalar and a 64-byte public point with x
// then y and no 0x04 prefix. ExpectedKey adds that prefix before parsing.
struct KeyPair {
    Bytes priv = Bytes(32);
    Bytes pub = Bytes(64);
};

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
// void. On failure the error is recorded and the zero-filled pair is still returned.
KeyPair NewKey() {
    KeyPair k;
    size_t pubLen = 64, privLen = 32;
    EXPECT_EQ(CommUtilRet::OK, CommUtil_sm2_genkey(k.pub.data(), &pubLen, k.priv.data(), &privLen));
    EXPECT_EQ(64u, pubLen);
    EXPECT_EQ(32u, privLen);
    return k;
}

// A null id is passed as a null pointer with length 0, which the DefaultIdentity test shows
// verifies like the identity 1234567812345678. The output must be exactly 64 bytes of r || s.
Bytes Sign(const KeyPair& k, const Bytes* id, const Bytes& msg) {
    Bytes sig(64);
    size_t len = sig.size();
    EXPECT_EQ(CommUtilRet::OK, CommUtil_sm2_signature(k.priv.data(), 32, id ? id->data() : nullptr, id ? id->size() : 0,
                                                      msg.data(), msg.size(), sig.data(), &len));
    EXPECT_EQ(64u, len);
    return sig;
}

// Returns CommUtil's code unchanged so tests can tell OK from CRYPTO_FINAL_FAIL. The signature
// length is passed as given, so callers can try lengths other than 64.
uint32_t Verify(const KeyPair& k, const Bytes* id, const Bytes& msg, const Bytes& sig) {
    return CommUtil_sm2_verify_signature(k.pub.data(), 64, id ? id->data() : nullptr, id ? id->size() : 0, msg.data(),
                                         msg.size(), sig.data(), sig.size());
}

// SM2 signature of OpenSSL with an identity set on the context before init.
Bytes OpenSslSm2Sign(const KeyPair& k, const Bytes& id, const Bytes& msg) {
    // The identity is set on pctx, and pctx is attached to md before DigestSignInit, so the init
    // uses this context and its identity when computing Z.
    EVP_PKEY* key = EcKey("SM2", "SM2", k.priv, k.pub);
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_CTX_set1_id(pctx, id.data(), id.size());
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_MD_CTX_set_pkey_ctx(md, pctx);
    size_t len = 0;
    EVP_DigestSignInit(md, nullptr, EVP_sm3(), nullptr, key);
    // The first call, with a null buffer, only reports the largest DER size. The second call
    // signs, and len shrinks to the real DER length because r and s are variable-length INTEGERs.
    EVP_DigestSign(md, nullptr, &len, msg.data(), msg.size());
    Bytes der(len);
    EVP_DigestSign(md, der.data(), &len, msg.data(), msg.size());
    der.resize(len);
    // md does not take ownership of a pctx attached with EVP_MD_CTX_set_pkey_ctx, so pctx is freed
    // on its own after md.
    EVP_MD_CTX_free(md);
    EVP_PKEY_CTX_free(pctx);
    EVP_PKEY_free(key);
    // DerToRaw turns the DER SEQUENCE into the 64-byte r || s form that CommUtil verifies.
    return DerToRaw(der);
}

bool OpenSslVerify(const KeyPair& k, const Bytes& id, const Bytes& msg, const Bytes& sig) {
    // An empty private part gives a public-only key, which is enough for verifying.
    EVP_PKEY* key = EcKey("SM2", "SM2", Bytes(), k.pub);
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_CTX_set1_id(pctx, id.data(), id.size());
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_MD_CTX_set_pkey_ctx(md, pctx);
    const Bytes der = RawToDer(sig);
    // Failure at either step gives false. The identity on pctx must match the one used for
    // signing, or the Z values differ and verification fails.
    const bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, key) == 1 &&
                    EVP_DigestVerify(md, der.data(), der.size(), msg.data(), msg.size()) == 1;
    EVP_MD_CTX_free(md);
    EVP_PKEY_CTX_free(pctx);
    EVP_PKEY_free(key);
    return ok;
}

TEST(Sm2Keys, GeneratedPairsMatch) {
    const KeyPair k = NewKey();
    uint8_t pub[64];
    size_t len = sizeof pub;
    // Deriving the public point from the generated private key must reproduce the generated public
    // key byte for byte.
    ASSERT_EQ(CommUtilRet::OK, CommUtil_ec_private2public_ex(COMMUTIL_EC_SM2, k.priv.data(), 32, pub, &len));
    EXPECT_EQ(ToHex(k.pub), ToHex(pub, 64));
}

TEST(Sm2Signature, DefaultIdentityAndCrossChecksWithOpenSsl) {
    const KeyPair k = NewKey();
    const Bytes msg = Str("message digest"), def = Str("1234567812345678"), other = Str("ALICE123@YAHOO.COM");
    const Bytes sig = Sign(k, nullptr, msg);
    // A null identity verifies like the explicit default identity and fails under another
    // identity. The full verify reports that mismatch as CRYPTO_FINAL_FAIL.
    EXPECT_EQ(CommUtilRet::OK, Verify(k, nullptr, msg, sig));
    EXPECT_EQ(CommUtilRet::OK, Verify(k, &def, msg, sig));
    EXPECT_EQ(CommUtilRet::CRYPTO_FINAL_FAIL, Verify(k, &other, msg, sig));
    // OpenSSL, given the default identity, accepts the signature made with no identity.
    EXPECT_TRUE(OpenSslVerify(k, def, msg, sig));

    // Cross-check in both directions with a non-default identity: CommUtil's signature must pass
    // OpenSSL, and OpenSSL's must pass CommUtil.
    const Bytes mine = Sign(k, &other, msg);
    EXPECT_TRUE(OpenSslVerify(k, other, msg, mine));
    const Bytes theirs = OpenSslSm2Sign(k, other, msg);
    EXPECT_EQ(CommUtilRet::OK, Verify(k, &other, msg, theirs));
    Bytes changed = msg;
    // Flipping the low bit of the first message byte changes e, so the same signature must fail.
    changed[0] ^= 1;
    EXPECT_EQ(CommUtilRet::CRYPTO_FINAL_FAIL, Verify(k, &other, changed, theirs));
}

TEST(Sm2Signature, CoreSigningOverTheMessageHash) {
    const KeyPair k = NewKey();
    const Bytes id = Str("ALICE123@YAHOO.COM"), msg = Str("message digest");
    uint8_t e[32];
    size_t eLen = sizeof e;
    // e = SM3(Z || msg), where Z depends on the identity and the public key. Signing e with the
    // core routine must give a signature that the full verify, the core verify and OpenSSL all
    // accept.
    ASSERT_EQ(CommUtilRet::OK,
              CommUtil_sm2_calc_msg_hash(k.pub.data(), 64, id.data(), id.size(), msg.data(), msg.size(), e, &eLen));
    Bytes sig(64);
    size_t len = sig.size();
    ASSERT_EQ(CommUtilRet::OK, CommUtil_sm2_signature_core(k.priv.data(), 32, e, 32, sig.data(), &len));
    EXPECT_EQ(CommUtilRet::OK, Verify(k, &id, msg, sig));
    EXPECT_EQ(CommUtilRet::OK, CommUtil_sm2_verify_signature_core(k.pub.data(), 64, e, 32, sig.data(), 64));
    EXPECT_TRUE(OpenSslVerify(k, id, msg, sig));

    // OpenSSL's signature of the message is a signature of our e: the identity digests agree.
    const Bytes theirs = OpenSslSm2Sign(k, id, msg);
    EXPECT_EQ(CommUtilRet::OK, CommUtil_sm2_verify_signature_core(k.pub.data(), 64, e, 32, theirs.data(), 64));
    // Unlike the full verify, the core verify reports a mismatch as CRYPTO_UPDATE_FAIL.
    e[0] ^= 1;
    EXPECT_EQ(CommUtilRet::CRYPTO_UPDATE_FAIL,
              CommUtil_sm2_verify_signature_core(k.pub.data(), 64, e, 32, theirs.data(), 64));
}

TEST(Sm2Signature, ShortRIsZeroPaddedOnTheLeft) {
    const KeyPair k = NewKey();
    // Only the first two bytes of e vary, so each of the 20000 tries signs a different digest. A
    // signature whose r starts with 0x00 checks that r is written left-padded to 32 bytes, so the
    // 64-byte r || s still verifies.
    Bytes e(32, 0);
    for (int i = 0; i < 20000; ++i) {
        e[0] = static_cast<uint8_t>(i);
        e[1] = static_cast<uint8_t>(i >> 8);
        Bytes sig(64);
        size_t len = sig.size();
        ASSERT_EQ(CommUtilRet::OK, CommUtil_sm2_signature_core(k.priv.data(), 32, e.data(), 32, sig.data(), &len));
        // Digests whose r has a nonzero first byte are skipped. The first one with a zero byte is
        // verified, and the test ends there.
        if (sig[0] != 0) continue;
        EXPECT_EQ(CommUtilRet::OK, CommUtil_sm2_verify_signature_core(k.pub.data(), 64, e.data(), 32, sig.data(), 64));
        return;
    }
    FAIL() << "no signature with a leading zero byte in r";
}

TEST(Sm2Identity, LengthLimit) {
    const KeyPair k = NewKey();
    const Bytes msg = Str("m");
    uint8_t e[32];
    size_t len = sizeof e;
    // 8190 bytes is the longest identity accepted and 8191 the shortest refused.
    const Bytes ok(8190, 'a'), tooLong(8191, 'a');
    EXPECT_EQ(CommUtilRet::OK,
              CommUtil_sm2_calc_msg_hash(k.pub.data(), 64, ok.data(), ok.size(), msg.data(), 1, e, &len));
    // len is in/out, so it is set back to the buffer size before the second call.
    len = sizeof e;
    EXPECT_EQ(CommUtilRet::CRYPTO_UPDATE_FAIL,
              CommUtil_sm2_calc_msg_hash(k.pub.data(), 64, tooLong.data(), tooLong.size(), msg.data(), 1, e, &len));
}

TEST(Sm2Encryption, RoundTripLengthsAndTampering) {
    const KeyPair k = NewKey();
    const Bytes msg = Str("sixteen byte key");
    size_t len = 0;
    // A null output buffer makes encrypt only report the size: 64 bytes of C1, 32 of C3 and the
    // 16-byte message as C2 give 112.
    ASSERT_EQ(CommUtilRet::OK, CommUtil_sm2_encrypt(k.pub.data(), 64, msg.data(), msg.size(), nullptr, &len));
    EXPECT_EQ(112u, len);
    Bytes ct(112);
    // With one byte too few the call returns BUFFER_TOO_SMALL, and len still reports the needed
    // 112 so the caller can resize.
    len = 111;
    EXPECT_EQ(CommUtilRet::BUFFER_TOO_SMALL,
              CommUtil_sm2_encrypt(k.pub.data(), 64, msg.data(), msg.size(), ct.data(), &len));
    EXPECT_EQ(112u, len);
    ASSERT_EQ(CommUtilRet::OK, CommUtil_sm2_encrypt(k.pub.data(), 64, msg.data(), msg.size(), ct.data(), &len));
    EXPECT_EQ(112u, len);

    Bytes back(16);
    len = back.size();
    ASSERT_EQ(CommUtilRet::OK, CommUtil_sm2_decrypt(k.priv.data(), 32, ct.data(), ct.size(), back.data(), &len));
    EXPECT_EQ(msg, back);
    len = 0;
    // Decrypt also reports the plaintext size when given a null buffer: 112 − 96 = 16.
    EXPECT_EQ(CommUtilRet::OK, CommUtil_sm2_decrypt(k.priv.data(), 32, ct.data(), ct.size(), nullptr, &len));
    EXPECT_EQ(16u, len);
    len = 15;
    EXPECT_EQ(CommUtilRet::BUFFER_TOO_SMALL,
              CommUtil_sm2_decrypt(k.priv.data(), 32, ct.data(), ct.size(), back.data(), &len));
    EXPECT_EQ(16u, len);

    // Offset 70 lies in C3 (bytes 64 to 95) and offset 100 in C2 (from byte 96). Changing either
    // must fail the hash check with CRYPTO_UPDATE_FAIL.
    for (size_t at : {70u, 100u}) {  // a bit of C3, a bit of C2
        Bytes bad = ct;
        bad[at] ^= 0x01;
        len = back.size();
        EXPECT_EQ(CommUtilRet::CRYPTO_UPDATE_FAIL,
                  CommUtil_sm2_decrypt(k.priv.data(), 32, bad.data(), bad.size(), back.data(), &len))
            << at;
    }
    // An unrelated private key gives a different shared point, so the C3 check fails the same way.
    const KeyPair other = NewKey();
    len = back.size();
    EXPECT_EQ(CommUtilRet::CRYPTO_UPDATE_FAIL,
              CommUtil_sm2_decrypt(other.priv.data(), 32, ct.data(), ct.size(), back.data(), &len));
    len = back.size();
    // 95 bytes is one less than C1 plus C3 with no C2, and is refused as a bad argument. The 96
    // zero bytes in the final table instead reach the crypto and fail there.
    EXPECT_EQ(CommUtilRet::ARGUMENTBAD, CommUtil_sm2_decrypt(k.priv.data(), 32, ct.data(), 95, back.data(), &len));
}

// C1 || C3 || C2 against OpenSSL's DER ciphertext, both ways.
TEST(Sm2Encryption, CrossChecksWithOpenSsl) {
    const KeyPair k = NewKey();
    EVP_PKEY* key = EcKey("SM2", "SM2", k.priv, k.pub);
    ASSERT_NE(nullptr, key);
    const Bytes msg = Str("a communication key of 32 bytes!");

    // msg.size() + 96 bytes, which is 128 for this 32-byte message.
    Bytes ct(msg.size() + 96);
    size_t len = ct.size();
    ASSERT_EQ(CommUtilRet::OK, CommUtil_sm2_encrypt(k.pub.data(), 64, msg.data(), msg.size(), ct.data(), &len));
    // The raw ciphertext is cut at fixed offsets (C1x at 0, C1y at 32, C3 at 64, C2 at 96) and
    // rewrapped as OpenSSL's DER SM2 ciphertext structure.
    SM2_Inner_Ciphertext* c = SM2_Inner_Ciphertext_new();
    BN_bin2bn(ct.data(), 32, c->C1x);
    BN_bin2bn(ct.data() + 32, 32, c->C1y);
    ASN1_OCTET_STRING_set(c->C3, ct.data() + 64, 32);
    ASN1_OCTET_STRING_set(c->C2, ct.data() + 96, static_cast<int>(msg.size()));
    unsigned char* der = nullptr;
    const int derLen = i2d_SM2_Inner_Ciphertext(c, &der);
    SM2_Inner_Ciphertext_free(c);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    ASSERT_EQ(1, EVP_PKEY_decrypt_init(ctx));
    // derLen is larger than the plaintext inside it, so it serves as the output capacity; plainLen
    // then shrinks to 32.
    Bytes plain(derLen);
    size_t plainLen = plain.size();
    ASSERT_EQ(1, EVP_PKEY_decrypt(ctx, plain.data(), &plainLen, der, static_cast<size_t>(derLen)));
    plain.resize(plainLen);
    EXPECT_EQ(msg, plain);
    OPENSSL_free(der);

    ASSERT_EQ(1, EVP_PKEY_encrypt_init(ctx));
    size_t tlen = 0;
    // OpenSSL's own ciphertext is sized by a first call with a null buffer, then produced and
    // parsed back from DER.
    ASSERT_EQ(1, EVP_PKEY_encrypt(ctx, nullptr, &tlen, msg.data(), msg.size()));
    Bytes theirs(tlen);
    ASSERT_EQ(1, EVP_PKEY_encrypt(ctx, theirs.data(), &tlen, msg.data(), msg.size()));
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    const unsigned char* p = theirs.data();
    c = d2i_SM2_Inner_Ciphertext(nullptr, &p, static_cast<long>(tlen));
    ASSERT_NE(nullptr, c);
    Bytes raw(96 + msg.size(), 0);
    // BN_bn2binpad left-pads a coordinate with fewer significant bytes to the full 32, keeping the
    // fixed offsets CommUtil reads. C3 and C2 are copied as 32 bytes and as the message length.
    BN_bn2binpad(c->C1x, raw.data(), 32);
    BN_bn2binpad(c->C1y, raw.data() + 32, 32);
    std::copy(ASN1_STRING_get0_data(c->C3), ASN1_STRING_get0_data(c->C3) + 32, raw.begin() + 64);
    std::copy(ASN1_STRING_get0_data(c->C2), ASN1_STRING_get0_data(c->C2) + msg.size(), raw.begin() + 96);
    SM2_Inner_Ciphertext_free(c);
    Bytes back(msg.size());
    len = back.size();
    ASSERT_EQ(CommUtilRet::OK, CommUtil_sm2_decrypt(k.priv.data(), 32, raw.data(), raw.size(), back.data(), &len));
    EXPECT_EQ(msg, back);
}

// ---- key agreement ----

struct Agreement {
    // Each Agreement gets fresh long-term pairs for A and B. rA/RA are A's ephemeral scalar and
    // point from step1, rB/RB are B's from step2, and sB and s2 are the two confirmation values
    // step2 writes.
    KeyPair a = NewKey(), b = NewKey();
    Bytes idA = Str("ALICE123@YAHOO.COM"), idB = Str("BILL456@YAHOO.COM");
    Bytes rA = Bytes(32), RA = Bytes(64), rB = Bytes(32), RB = Bytes(64), sB = Bytes(32), s2 = Bytes(32);

    // A's side begins by writing an ephemeral rA and its point RA, which step2 reads.
    void step1() {
        size_t rLen = 32, RLen = 64;
        ASSERT_EQ(CommUtilRet::OK, CommUtil_sm2_keyagreement_step1(rA.data(), &rLen, RA.data(), &RLen));
    }
    // B's side takes A's public key, RA, B's private key and both identities. It writes rB, RB,
    // the klen-byte key into kB, and sB and s2. The code is returned so tests can expect failures.
    uint32_t step2(Bytes* kB, size_t klen) {
        size_t rLen = 32, RLen = 64, sbLen = 32, s2Len = 32;
        return CommUtil_sm2_keyagreement_step2(a.pub.data(), 64, RA.data(), 64, b.priv.data(), 32, idA.data(),
                                               idA.size(), idB.data(), idB.size(), rB.data(), &rLen, RB.data(), &RLen,
                                               kB->data(), klen, sB.data(), &sbLen, s2.data(), &s2Len);
    }
    // A's side finishes from rA, B's public key and RB. It checks sbIn, then writes kA and, when
    // sA is given, A's confirmation. It reads rA and RB, so step1 and step2 (or a test setting RB)
    // must come first.
    uint32_t step3(Bytes* kA, size_t klen, const Bytes& sbIn, Bytes* sA) {
        size_t saLen = 32;
        return CommUtil_sm2_keyagreement_step3(a.priv.data(), 32, rA.data(), 32, b.pub.data(), 64, RB.data(), 64,
                                               idA.data(), idA.size(), idB.data(), idB.size(), sbIn.data(), sbIn.size(),
                                               kA->data(), klen, sA ? sA->data() : nullptr, &saLen);
    }
};

TEST(Sm2KeyAgreement, BothSidesAgree) {
    // Lengths around the 32-byte SM3 block: 1 and 16 use part of one block, 32 uses exactly one,
    // 33 needs a second, and 100 needs four.
    for (size_t klen : {1u, 16u, 32u, 33u, 100u}) {
        SCOPED_TRACE(klen);
        Agreement g;
        g.step1();
        Bytes kB(klen), kA(klen), sA(32);
        ASSERT_EQ(CommUtilRet::OK, g.step2(&kB, klen));
        ASSERT_EQ(CommUtilRet::OK, g.step3(&kA, klen, g.sB, &sA));
        EXPECT_EQ(kA, kB);
        // A's confirmation sA must equal the s2 that B computed for checking it.
        EXPECT_EQ(sA, g.s2);

        Bytes forged = g.sB;
        // A one-bit change in B's confirmation value must make A's check fail.
        forged[31] ^= 1;
        EXPECT_EQ(CommUtilRet::CRYPTO_FINAL_FAIL, g.step3(&kA, klen, forged, &sA));
        EXPECT_EQ(kA, kB) << "the key is written before the check";
    }
}

TEST(Sm2KeyAgreement, LimitsAndLengths) {
    Agreement g;
    g.step1();
    Bytes small(32);
    // A key length of 0x40000001 bytes is expected to be refused by step2 with CRYPTO_UPDATE_FAIL.
    EXPECT_EQ(CommUtilRet::CRYPTO_UPDATE_FAIL, g.step2(&small, 0x40000001));

    Bytes r(32), R(64, 0xEE);
    size_t rLen = 32, RLen = 63;
    // A 63-byte R buffer is one byte short, so the call returns BUFFER_TOO_SMALL with RLen set to
    // the needed 64.
    EXPECT_EQ(CommUtilRet::BUFFER_TOO_SMALL, CommUtil_sm2_keyagreement_step1(r.data(), &rLen, R.data(), &RLen));
    EXPECT_EQ(64u, RLen);
    EXPECT_EQ(Bytes(64, 0xEE), R) << "nothing is written";

    // A peer point off the curve.
    g.RA[63] ^= 1;
    Bytes kB(16);
    EXPECT_EQ(CommUtilRet::CRYPTO_UPDATE_FAIL, g.step2(&kB, 16));
}

// A point of the SM2 curve whose X is a small number (none of the random
// keys has one): the first X from 1 up that decompresses.
Bytes SmallXPoint() {
    // Prefix 0x02 marks a compressed point with even y, and the last byte of the big-endian x
    // holds the candidate. An x whose right side has no square root fails to decompress, and the
    // next x is tried.
    uint8_t compressed[33] = {0x02};
    Bytes point(64);
    for (uint8_t x = 1; x < 255; ++x) {
        compressed[32] = x;
        size_t len = point.size();
        if (CommUtil_ec_compress2point_ex(COMMUTIL_EC_SM2, compressed, 33, point.data(), &len) == CommUtilRet::OK)
            return point;
    }
    ADD_FAILURE() << "no small X on the curve";
    return point;
}

// One-shot SM3 of data into 32 bytes.
Bytes Sm3Of(const Bytes& data) {
    Bytes out(32);
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sm3(), nullptr);
    return out;
}

// Big-endian bytes of v, left-padded with zeros to 32, the width of every SM2 field element and
// scalar here.
Bytes Bn32(const BIGNUM* v) {
    Bytes out(32);
    BN_bn2binpad(v, out.data(), 32);
    return out;
}

// The key of one side, computed here from the textbook formulas: tOwn =
// dOwn + x̄(ROwn) rOwn, P = tOwn (PubPeer + x̄(RPeer) RPeer), K = KDF(xP || yP
// || ZA || ZB), with x̄ = 2^127 + (x mod 2^127) and the cofactor 1.
Bytes ExpectedKey(const Bytes& dOwn, const Bytes& rOwn, const Bytes& pubPeer, const Bytes& rPeerPoint,
                  const Bytes& pubA, const Bytes& idA, const Bytes& pubB, const Bytes& idB, size_t klen) {
    EC_GROUP* g = EC_GROUP_new_by_curve_name(NID_sm2);
    BN_CTX* bn = BN_CTX_new();
    BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new(), *gx = BN_new(), *gy = BN_new(), *two127 = BN_new();
    // The curve coefficients a and b and the generator coordinates feed the Z hashes below. p is
    // fetched only because EC_GROUP_get_curve fills it.
    EC_GROUP_get_curve(g, p, a, b, bn);
    EC_POINT_get_affine_coordinates(g, EC_GROUP_get0_generator(g), gx, gy, bn);
    BN_set_bit(two127, 127);
    const BIGNUM* n = EC_GROUP_get0_order(g);
    auto point = [&](const Bytes& xy) {
        EC_POINT* pt = EC_POINT_new(g);
        // Prepends 0x04 so the 64-byte x || y parses as an uncompressed point.
        Bytes oct = Cats({Bytes{0x04}, xy});
        EC_POINT_oct2point(g, pt, oct.data(), oct.size(), bn);
        return pt;
    };
    // x̄ keeps the low 127 bits of x and sets bit 127. For x = 1, x̄ = 2^127 + 1; for any x, x̄
    // lies in [2^127, 2^128).
    auto xbar = [&](const Bytes& xy) {
        BIGNUM* x = BN_bin2bn(xy.data(), 32, nullptr);
        BN_nnmod(x, x, two127, bn);
        BN_add(x, x, two127);
        return x;
    };
    auto z = [&](const Bytes& id, const Bytes& pub) {
        const Bytes entl{static_cast<uint8_t>(id.size() * 8 >> 8), static_cast<uint8_t>(id.size() * 8)};
        return Sm3Of(Cats({entl, id, Bn32(a), Bn32(b), Bn32(gx), Bn32(gy), pub}));
    };

    // Only the scalar rOwn is passed in, so the own ephemeral point is recomputed as rOwn·G.
    BIGNUM* rOwnBn = BN_bin2bn(rOwn.data(), 32, nullptr);
    EC_POINT* ownR = EC_POINT_new(g);
    EC_POINT_mul(g, ownR, rOwnBn, nullptr, nullptr, bn);
    Bytes ownRxy(64);
    BIGNUM *x = BN_new(), *y = BN_new();
    EC_POINT_get_affine_coordinates(g, ownR, x, y, bn);
    ownRxy = Cats({Bn32(x), Bn32(y)});

    BIGNUM *t = BN_new(), *xOwn = xbar(ownRxy), *xPeer = xbar(rPeerPoint);
    BIGNUM* dOwnBn = BN_bin2bn(dOwn.data(), 32, nullptr);
    // t = (dOwn + x̄Own·rOwn) mod n, built as the product first, then the sum.
    BN_mod_mul(t, xOwn, rOwnBn, n, bn);
    BN_mod_add(t, t, dOwnBn, n, bn);
    EC_POINT *peerPub = point(pubPeer), *peerR = point(rPeerPoint), *sum = EC_POINT_new(g);
    // sum = t·(PubPeer + x̄Peer·RPeer): first x̄Peer·RPeer, then PubPeer is added, then the result
    // is multiplied by t.
    EC_POINT_mul(g, sum, nullptr, peerR, xPeer, bn);
    EC_POINT_add(g, sum, sum, peerPub, bn);
    EC_POINT_mul(g, sum, nullptr, sum, t, bn);
    EC_POINT_get_affine_coordinates(g, sum, x, y, bn);
    // ZA always comes before ZB, whichever side is computing, so both sides hash the same seed.
    const Bytes seed = Cats({Bn32(x), Bn32(y), z(idA, pubA), z(idB, pubB)});

    Bytes key;
    // The KDF hashes seed || ct with a 32-bit big-endian counter starting at 1 and joins the
    // 32-byte blocks. For klen 48 it uses ct 1 and 2, giving 64 bytes, then cuts to 48.
    for (uint32_t ct = 1; key.size() < klen; ++ct) {
        const Bytes block = Sm3Of(Cats({seed, Bytes{static_cast<uint8_t>(ct >> 24), static_cast<uint8_t>(ct >> 16),
                                                   static_cast<uint8_t>(ct >> 8), static_cast<uint8_t>(ct)}}));
        key.insert(key.end(), block.begin(), block.end());
    }
    key.resize(klen);

    for (EC_POINT* pt : {ownR, peerPub, peerR, sum}) EC_POINT_free(pt);
    for (BIGNUM* v : {p, a, b, gx, gy, two127, rOwnBn, x, y, t, xOwn, xPeer, dOwnBn}) BN_free(v);
    BN_CTX_free(bn);
    EC_GROUP_free(g);
    return key;
}

TEST(Sm2KeyAgreement, PeerEphemeralKeyWithSmallX) {
    const size_t klen = 48;
    // For a small X, x̄ is simply 2^127 + X. Each block below compares a real step's key with
    // ExpectedKey, and the first block checks the formulas on an ordinary run.
    const Bytes small = SmallXPoint();
    {
        SCOPED_TRACE("the formulas here agree with an ordinary run");
        Agreement g;
        g.step1();
        Bytes kB(klen);
        ASSERT_EQ(CommUtilRet::OK, g.step2(&kB, klen));
        EXPECT_EQ(ToHex(ExpectedKey(g.b.priv, g.rB, g.a.pub, g.RA, g.a.pub, g.idA, g.b.pub, g.idB, klen)), ToHex(kB));
    }
    {
        SCOPED_TRACE("responder, the initiator's ephemeral key has a small X");
        Agreement g;
        // step1 is skipped because B's key uses only the point RA, not A's scalar.
        g.RA = small;
        Bytes kB(klen);
        ASSERT_EQ(CommUtilRet::OK, g.step2(&kB, klen));
        EXPECT_EQ(ToHex(ExpectedKey(g.b.priv, g.rB, g.a.pub, small, g.a.pub, g.idA, g.b.pub, g.idB, klen)), ToHex(kB));
    }
    {
        SCOPED_TRACE("initiator, the responder's ephemeral key has a small X");
        Agreement g;
        g.step1();
        g.RB = small;
        Bytes kA(klen);
        // An empty sB and a null sA are passed, and the expected OK shows step3 derives the key
        // without the confirmation. RB is set directly because step2 is not run.
        ASSERT_EQ(CommUtilRet::OK, g.step3(&kA, klen, Bytes(), nullptr));
        EXPECT_EQ(ToHex(ExpectedKey(g.a.priv, g.rA, g.b.pub, small, g.a.pub, g.idA, g.b.pub, g.idB, klen)), ToHex(kA));
    }
}

// Bad lengths and keys across the SM2 entries, as a table.
TEST(Sm2, BadArgumentsGiveCodes) {
    // These are static locals because the captureless lambdas in the table cannot capture but can
    // name variables with static storage. len and len2 are the shared in/out lengths that each row
    // sets.
    static const KeyPair k = NewKey();
    static const Bytes msg = Str("msg"), dig(32, 1), sig(64, 1), id = Str("id"), ct(96, 0);
    static Bytes out(256);
    static size_t len, len2;
    struct Row {
        const char* name;
        std::function<uint32_t()> call;
        uint32_t expected;
    };
    const Row rows[] = {
        {"genkey null",
         [] {
             len = 64;
             // A null private-key buffer is refused as a bad argument.
             return CommUtil_sm2_genkey(out.data(), &len, nullptr, &len2);
         },
         CommUtilRet::ARGUMENTBAD},
        {"genkey short public",
         [] {
             len = 63;
             len2 = 32;
             return CommUtil_sm2_genkey(out.data(), &len, out.data() + 64, &len2);
         },
         CommUtilRet::BUFFER_TOO_SMALL},
        {"genkey short private",
         [] {
             len = 64;
             len2 = 31;
             return CommUtil_sm2_genkey(out.data(), &len, out.data() + 64, &len2);
         },
         CommUtilRet::BUFFER_TOO_SMALL},
        {"sign short key",
         [] {
             len = 64;
             return CommUtil_sm2_signature(k.priv.data(), 31, nullptr, 0, msg.data(), 3, out.data(), &len);
         },
         CommUtilRet::ARGUMENTBAD},
        {"sign empty message",
         [] {
             len = 64;
             return CommUtil_sm2_signature(k.priv.data(), 32, nullptr, 0, msg.data(), 0, out.data(), &len);
         },
         CommUtilRet::ARGUMENTBAD},
        {"sign short output",
         [] {
             len = 63;
             return CommUtil_sm2_signature(k.priv.data(), 32, nullptr, 0, msg.data(), 3, out.data(), &len);
         },
         CommUtilRet::BUFFER_TOO_SMALL},
        {"sign zero key",
         [] {
             len = 64;
             Bytes z(32, 0);
             return CommUtil_sm2_signature(z.data(), 32, nullptr, 0, msg.data(), 3, out.data(), &len);
         },
         CommUtilRet::CRYPTO_INIT_FAIL},
        {"verify short key",
         [] { return CommUtil_sm2_verify_signature(k.pub.data(), 63, nullptr, 0, msg.data(), 3, sig.data(), 64); },
         CommUtilRet::ARGUMENTBAD},
        {"verify null signature",
         [] { return CommUtil_sm2_verify_signature(k.pub.data(), 64, nullptr, 0, msg.data(), 3, nullptr, 64); },
         CommUtilRet::ARGUMENTBAD},
        {"verify key off curve",
         [] {
             Bytes p = k.pub;
             p[0] ^= 1;
             return CommUtil_sm2_verify_signature(p.data(), 64, nullptr, 0, msg.data(), 3, sig.data(), 64);
         },
         CommUtilRet::CRYPTO_INIT_FAIL},
        {"verify odd signature",
         [] { return CommUtil_sm2_verify_signature(k.pub.data(), 64, nullptr, 0, msg.data(), 3, sig.data(), 63); },
         CommUtilRet::CRYPTO_FINAL_FAIL},
        {"core short digest",
         [] {
             // The core routines take exactly 32 digest bytes: 31 is refused here when signing,
             // and 33 in the next row when verifying.
             len = 64;
             return CommUtil_sm2_signature_core(k.priv.data(), 32, dig.data(), 31, out.data(), &len);
         },
         CommUtilRet::ARGUMENTBAD},
        {"core verify short digest",
         [] { return CommUtil_sm2_verify_signature_core(k.pub.data(), 64, dig.data(), 33, sig.data(), 64); },
         CommUtilRet::ARGUMENTBAD},
        {"core verify bad",
         [] { return CommUtil_sm2_verify_signature_core(k.pub.data(), 64, dig.data(), 32, sig.data(), 64); },
         CommUtilRet::CRYPTO_UPDATE_FAIL},
        {"hash empty id",
         [] {
             len = 32;
             // Unlike signing, where a null id selects the default identity, calc_msg_hash refuses
             // an identity of length 0.
             return CommUtil_sm2_calc_msg_hash(k.pub.data(), 64, id.data(), 0, msg.data(), 3, out.data(), &len);
         },
         CommUtilRet::ARGUMENTBAD},
        {"hash short output",
         [] {
             len = 31;
             return CommUtil_sm2_calc_msg_hash(k.pub.data(), 64, id.data(), 2, msg.data(), 3, out.data(), &len);
         },
         CommUtilRet::BUFFER_TOO_SMALL},
        {"encrypt short key",
         [] {
             len = 256;
             return CommUtil_sm2_encrypt(k.pub.data(), 32, msg.data(), 3, out.data(), &len);
         },
         CommUtilRet::ARGUMENTBAD},
        {"encrypt empty",
         [] {
             len = 256;
             return CommUtil_sm2_encrypt(k.pub.data(), 64, msg.data(), 0, out.data(), &len);
         },
         CommUtilRet::ARGUMENTBAD},
        {"decrypt 96 zero bytes",
         [] {
             len = 256;
             // 96 zero bytes meet the minimum length, so the call gets past the argument checks
             // and fails in the crypto instead.
             return CommUtil_sm2_decrypt(k.priv.data(), 32, ct.data(), 96, out.data(), &len);
         },
         CommUtilRet::CRYPTO_UPDATE_FAIL},
        {"step2 empty id",
         [] {
             Bytes kb(16);
             size_t a = 32, b = 64;
             return CommUtil_sm2_keyagreement_step2(k.pub.data(), 64, k.pub.data(), 64, k.priv.data(), 32, id.data(), 0,
                                                    id.data(), 2, out.data(), &a, out.data() + 32, &b, kb.data(), 16,
                                                    nullptr, nullptr, nullptr, nullptr);
         },
         CommUtilRet::ARGUMENTBAD},
        {"step2 zero klen",
         [] {
             Bytes kb(16);
             size_t a = 32, b = 64;
             // klen 0 is refused; apart from that, this row matches the previous one except that
             // A's identity has its 2 bytes.
             return CommUtil_sm2_keyagreement_step2(k.pub.data(), 64, k.pub.data(), 64, k.priv.data(), 32, id.data(), 2,
                                                    id.data(), 2, out.data(), &a, out.data() + 32, &b, kb.data(), 0,
                                                    nullptr, nullptr, nullptr, nullptr);
         },
         CommUtilRet::ARGUMENTBAD},
        {"step3 short key",
         [] {
             Bytes ka(16);
             return CommUtil_sm2_keyagreement_step3(k.priv.data(), 31, k.priv.data(), 32, k.pub.data(), 64,
                                                    k.pub.data(), 64, id.data(), 2, id.data(), 2, nullptr, 0, ka.data(),
                                                    16, nullptr, nullptr);
         },
         CommUtilRet::ARGUMENTBAD},
    };
    // Rows run in order on the shared statics, and each row's name is printed on a mismatch.
    for (const Row& r : rows) EXPECT_EQ(r.expected, r.call()) << r.name;
}

}  // namespace
