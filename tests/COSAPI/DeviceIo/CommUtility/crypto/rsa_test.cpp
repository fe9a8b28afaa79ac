/*
 * Checks CommUtil's RSA functions, which take the modulus n and private exponent d as raw
 * big-endian byte strings and no public exponent. Keys come from OpenSSL, generated once per bit
 * size through Key() and cached in a heap map that a global gtest environment frees after the run.
 * Signatures are compared byte for byte with OpenSSL's SHA-256 PKCS#1 v1.5 signatures, and padded
 * encryption is decrypted across both implementations. Table-driven cases pin the return codes for
 * bad keys and bad lengths.
 */
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <functional>
#include <map>
#include <string>

#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/DeviceIo/CommUtility/alg_rsa.h"
#include "crypto_test_util.h"

using namespace cryptotest;

namespace {

// n and d are padded to the modulus length, bits/8 bytes, so both can be passed with the same
// length.
struct RsaKey {
    EVP_PKEY* pkey = nullptr;
    Bytes n, d;
};

// BN_bn2binpad left-pads with zeros to len bytes, so a d shorter than the modulus still comes out
// at modulus length. BN_clear_free wipes the BIGNUM before freeing it.
Bytes Param(EVP_PKEY* key, const char* name, size_t len) {
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(key, name, &bn);
    Bytes out(len);
    BN_bn2binpad(bn, out.data(), static_cast<int>(len));
    BN_clear_free(bn);
    return out;
}

// One key per size for the whole run (generation is the slow part), freed
// when the tests end, before OpenSSL's own clean-up.
std::map<unsigned, RsaKey>& Keys() {
    // The map is allocated with new and never deleted, so it is still valid when TearDown runs.
    static auto* keys = new std::map<unsigned, RsaKey>;
    return *keys;
}

class RsaKeyRelease : public ::testing::Environment {
public:
    void TearDown() override {
        // Frees every cached key. Clearing the map means a later Key() call would generate a fresh
        // key.
        for (auto& k : Keys()) EVP_PKEY_free(k.second.pkey);
        Keys().clear();
    }
};
// Registering at static-initialization time makes gtest own the environment and call TearDown
// after all tests.
const auto* const kRelease = ::testing::AddGlobalTestEnvironment(new RsaKeyRelease);

const RsaKey& Key(unsigned bits) {
    RsaKey& k = Keys()[bits];
    // The first request for a size generates the key, and later requests reuse it. std::map
    // references stay valid across inserts, so returned references remain usable.
    if (!k.pkey) {
        k.pkey = EVP_RSA_gen(bits);
        // For example, 2048 bits gives 256-byte n and d.
        k.n = Param(k.pkey, OSSL_PKEY_PARAM_RSA_N, bits / 8);
        k.d = Param(k.pkey, OSSL_PKEY_PARAM_RSA_D, bits / 8);
    }
    return k;
}

// EVP_DigestSign hashes msg with SHA-256 and signs it with RSA's default PKCS#1 v1.5 padding. A
// size query comes before the real call.
Bytes OpenSslRsaSign(const RsaKey& k, const Bytes& msg) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    size_t len = 0;
    EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, k.pkey);
    EVP_DigestSign(md, nullptr, &len, msg.data(), msg.size());
    Bytes sig(len);
    EVP_DigestSign(md, sig.data(), &len, msg.data(), msg.size());
    EVP_MD_CTX_free(md);
    return sig;
}

class RsaSizeTest : public ::testing::TestWithParam<unsigned> {};

// PKCS#1 v1.5 signatures are deterministic: ours equal OpenSSL's byte for byte,
// also for moduli above 256 bytes.
TEST_P(RsaSizeTest, SignaturesEqualOpenSsl) {
    const RsaKey& k = Key(GetParam());
    const size_t kLen = k.n.size();
    for (const Bytes& msg : {Str("abc"), Bytes(1000, 0x5a)}) {
        // The eight extra 0xEE bytes show whether the signer writes past kLen.
        Bytes sig(kLen + 8, 0xEE);
        size_t len = sig.size();
        ASSERT_EQ(CommUtilRet::OK, CommUtil_rsa_private_sig(k.n.data(), kLen, k.d.data(), kLen, msg.data(), msg.size(),
                                                            sig.data(), &len));
        EXPECT_EQ(kLen, len);
        EXPECT_EQ(Bytes(8, 0xEE), Bytes(sig.begin() + kLen, sig.end()));
        sig.resize(kLen);
        EXPECT_EQ(ToHex(OpenSslRsaSign(k, msg)), ToHex(sig));
        EXPECT_EQ(CommUtilRet::OK,
                  CommUtil_rsa_public_verify(k.n.data(), kLen, msg.data(), msg.size(), sig.data(), kLen));
        Bytes flipped = msg;
        flipped[0] ^= 1;
        EXPECT_EQ(CommUtilRet::CRYPTO_UPDATE_FAIL,
                  CommUtil_rsa_public_verify(k.n.data(), kLen, flipped.data(), flipped.size(), sig.data(), kLen));
        // A signature length one short of the modulus fails as CRYPTO_UPDATE_FAIL, not
        // ARGUMENTBAD.
        EXPECT_EQ(CommUtilRet::CRYPTO_UPDATE_FAIL,
                  CommUtil_rsa_public_verify(k.n.data(), kLen, msg.data(), msg.size(), sig.data(), kLen - 1));
    }
    Bytes sig(kLen);
    size_t len = kLen - 1;
    const Bytes msg = Str("m");
    EXPECT_EQ(CommUtilRet::BUFFER_TOO_SMALL,
              CommUtil_rsa_private_sig(k.n.data(), kLen, k.d.data(), kLen, msg.data(), 1, sig.data(), &len));
    // On BUFFER_TOO_SMALL the signer leaves len as passed rather than setting it to kLen.
    EXPECT_EQ(kLen - 1, len);
}

TEST_P(RsaSizeTest, PaddedEncryptionRoundTripsAndCrossChecks) {
    const RsaKey& k = Key(GetParam());
    const size_t kLen = k.n.size(), chunk = kLen - 11;
    Bytes msg(chunk + 55);
    for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i);
    size_t len = 0;
    ASSERT_EQ(CommUtilRet::OK,
              CommUtil_rsa_public_encrypt_padding(k.n.data(), kLen, msg.data(), msg.size(), nullptr, &len));
    EXPECT_EQ(2 * kLen, len);
    Bytes ct(len);
    ASSERT_EQ(CommUtilRet::OK,
              CommUtil_rsa_public_encrypt_padding(k.n.data(), kLen, msg.data(), msg.size(), ct.data(), &len));

    Bytes back(msg.size());
    len = back.size();
    ASSERT_EQ(CommUtilRet::OK, CommUtil_rsa_private_decrypt_padding(k.n.data(), kLen, k.d.data(), kLen, ct.data(),
                                                                    ct.size(), back.data(), &len));
    EXPECT_EQ(msg, back);

    // OpenSSL opens our first chunk; we open OpenSSL's.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(k.pkey, nullptr);
    ASSERT_EQ(1, EVP_PKEY_decrypt_init(ctx));
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    Bytes plain(kLen);
    size_t plainLen = plain.size();
    // Only the first kLen bytes, the first ciphertext chunk, are given to OpenSSL.
    ASSERT_EQ(1, EVP_PKEY_decrypt(ctx, plain.data(), &plainLen, ct.data(), kLen));
    EXPECT_EQ(Bytes(msg.begin(), msg.begin() + chunk), Bytes(plain.begin(), plain.begin() + plainLen));
    ASSERT_EQ(1, EVP_PKEY_encrypt_init(ctx));
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    Bytes theirs(kLen);
    size_t tlen = theirs.size();
    // OpenSSL encrypts the first 20 message bytes as a single chunk for CommUtil to decrypt.
    ASSERT_EQ(1, EVP_PKEY_encrypt(ctx, theirs.data(), &tlen, msg.data(), 20));
    EVP_PKEY_CTX_free(ctx);
    len = back.size();
    ASSERT_EQ(CommUtilRet::OK, CommUtil_rsa_private_decrypt_padding(k.n.data(), kLen, k.d.data(), kLen, theirs.data(),
                                                                    kLen, back.data(), &len));
    EXPECT_EQ(Bytes(msg.begin(), msg.begin() + 20), Bytes(back.begin(), back.begin() + len));

    Bytes bad = ct;
    // Flipping a bit in the first block breaks its padding on decryption, which must give
    // CRYPTO_UPDATE_FAIL.
    bad[5] ^= 0x40;
    len = back.size();
    EXPECT_EQ(
        CommUtilRet::CRYPTO_UPDATE_FAIL,
        CommUtil_rsa_private_decrypt_padding(k.n.data(), kLen, k.d.data(), kLen, bad.data(), kLen, back.data(), &len));
}

// 1024, 2048 and 3072 bits give moduli of 128, 256 and 384 bytes.
INSTANTIATE_TEST_SUITE_P(Sizes, RsaSizeTest, ::testing::Values(1024u, 2048u, 3072u));

TEST(Rsa, ChunkSizesOf2048BitKeys) {
    const RsaKey& k = Key(2048);
    const Bytes m300(300, 7), m245(245, 1), m255(255, 0), m512(512, 0);
    size_t len = 0;
    // 300 bytes exceed the 245-byte chunk, so the size query returns two blocks (512); the
    // 245-byte message fits one block (256).
    ASSERT_EQ(CommUtilRet::OK, CommUtil_rsa_public_encrypt_padding(k.n.data(), 256, m300.data(), 300, nullptr, &len));
    EXPECT_EQ(512u, len);
    len = 0;
    ASSERT_EQ(CommUtilRet::OK, CommUtil_rsa_public_encrypt_padding(k.n.data(), 256, m245.data(), 245, nullptr, &len));
    EXPECT_EQ(256u, len);
    Bytes out(600);
    // 511 is one short. Unlike signing, this call raises len to the needed 512.
    len = 511;
    EXPECT_EQ(CommUtilRet::BUFFER_TOO_SMALL,
              CommUtil_rsa_public_encrypt_padding(k.n.data(), 256, m300.data(), 300, out.data(), &len));
    EXPECT_EQ(512u, len);

    len = out.size();
    // Raw encryption needs whole 256-byte chunks, so 255 bytes are ARGUMENTBAD.
    EXPECT_EQ(CommUtilRet::ARGUMENTBAD,
              CommUtil_rsa_public_encrypt(k.n.data(), 256, m255.data(), 255, out.data(), &len));
    // Raw: two chunks below the modulus (leading zero bytes).
    len = out.size();
    ASSERT_EQ(CommUtilRet::OK, CommUtil_rsa_public_encrypt(k.n.data(), 256, m512.data(), 512, out.data(), &len));
    EXPECT_EQ(512u, len);
    Bytes raw(512);
    // Each chunk starts with a zero byte at i % 256 == 0. Since n's top byte is nonzero, every
    // chunk stays below the modulus; the other bytes are i × 5 mod 256.
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = i % 256 == 0 ? 0 : static_cast<uint8_t>(i * 5);
    len = out.size();
    ASSERT_EQ(CommUtilRet::OK, CommUtil_rsa_public_encrypt(k.n.data(), 256, raw.data(), 512, out.data(), &len));
    Bytes back(512);
    size_t backLen = back.size();
    ASSERT_EQ(CommUtilRet::OK,
              CommUtil_rsa_private_decrypt(k.n.data(), 256, k.d.data(), 256, out.data(), 512, back.data(), &backLen));
    EXPECT_EQ(raw, back);
}

TEST(Rsa, BadKeysAndLengthsGiveCodes) {
    // These values are static for the capture-less lambdas in rows, and each lambda that passes
    // &len sets it first.
    static const RsaKey& k = Key(2048);
    static const Bytes msg = Str("msg"), n100(100, 0xC1), in256(256, 1);
    static Bytes out(600);
    static size_t len;
    struct Row {
        const char* name;
        std::function<uint32_t()> call;
        uint32_t expected;
    };
    const Row rows[] = {
        {"modulus of 100 bytes",
         [] { return CommUtil_rsa_public_verify(n100.data(), 100, msg.data(), 3, in256.data(), 100); },
         CommUtilRet::ARGUMENTBAD},
        {"exponent length differs",
         [] {
             len = 600;
             return CommUtil_rsa_private_sig(k.n.data(), 256, k.d.data(), 255, msg.data(), 3, out.data(), &len);
         },
         CommUtilRet::ARGUMENTBAD},
        {"modulus with a zero top byte",
         [] {
             // A zero top byte makes the modulus shorter than its stated 256 bytes, which is
             // refused.
             Bytes n = k.n;
             n[0] = 0;
             len = 600;
             return CommUtil_rsa_public_encrypt_padding(n.data(), 256, msg.data(), 3, out.data(), &len);
         },
         CommUtilRet::ARGUMENTBAD},
        {"sign null output",
         [] {
             len = 600;
             return CommUtil_rsa_private_sig(k.n.data(), 256, k.d.data(), 256, msg.data(), 3, nullptr, &len);
         },
         CommUtilRet::ARGUMENTBAD},
        {"sign empty message",
         [] {
             len = 600;
             return CommUtil_rsa_private_sig(k.n.data(), 256, k.d.data(), 256, msg.data(), 0, out.data(), &len);
         },
         CommUtilRet::ARGUMENTBAD},
        {"verify empty signature",
         [] { return CommUtil_rsa_public_verify(k.n.data(), 256, msg.data(), 3, in256.data(), 0); },
         CommUtilRet::ARGUMENTBAD},
        {"encrypt null length",
         [] { return CommUtil_rsa_public_encrypt(k.n.data(), 256, in256.data(), 256, out.data(), nullptr); },
         CommUtilRet::ARGUMENTBAD},
        {"decrypt partial chunk",
         [] {
             len = 600;
             return CommUtil_rsa_private_decrypt(k.n.data(), 256, k.d.data(), 256, in256.data(), 255, out.data(), &len);
         },
         CommUtilRet::ARGUMENTBAD},
        {"decrypt short output",
         [] {
             len = 255;
             return CommUtil_rsa_private_decrypt(k.n.data(), 256, k.d.data(), 256, in256.data(), 256, out.data(), &len);
         },
         CommUtilRet::BUFFER_TOO_SMALL},
        {"raw input above modulus",
         [] {
             // An all-0xFF chunk is not below the modulus. It fails as CRYPTO_UPDATE_FAIL rather
             // than ARGUMENTBAD.
             Bytes big(256, 0xFF);
             len = 600;
             return CommUtil_rsa_public_encrypt(k.n.data(), 256, big.data(), 256, out.data(), &len);
         },
         CommUtilRet::CRYPTO_UPDATE_FAIL},
        {"padding type 2",
         [] {
             len = 600;
             // The inner encrypt takes a padding selector, and the value 2 is refused.
             return CommUtil_Inner_rsa_public_encrypt(2, k.n.data(), 256, msg.data(), 3, out.data(), &len);
         },
         CommUtilRet::ARGUMENTBAD},
    };
    // Each row is checked against its own expected code, with its name added on failure.
    for (const Row& r : rows) EXPECT_EQ(r.expected, r.call()) << r.name;
}

}  // namespace
