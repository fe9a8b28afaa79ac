/*
 * Checks the symmetric cipher wrappers of alg_cipher.h against published test vectors and against
 * the OpenSSL EVP interface. It covers AES, SM4, DES and 3DES in ECB, CBC, CFB and OFB, AES-256
 * and SM4 in GCM, and a 24-byte-key DES MAC. The Ecb, Cbc and Stream adapters fold three C
 * signatures into one ModeFn, so one parameterised test runs each block or stream function in both
 * directions. BadCall tables pin the return code for each bad key, IV, pointer or length. The GCM
 * tests also reach the internal GHASH, field multiply and pre-counter helpers, and require that a
 * failed tag check writes nothing and reports length 0.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <string>

#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/DeviceIo/CommUtility/alg_cipher.h"
#include "crypto_test_util.h"

using namespace cryptotest;

namespace {

// One uniform shape for the fourteen block and stream functions.
using ModeFn = std::function<uint32_t(const Bytes& key, const Bytes* iv, const Bytes& in, uint8_t* out,
                                      uint64_t* outLen, int padding, int encrypt)>;

// Adapts an ECB function to ModeFn. The IV argument is ignored, and the padding and direction
// flags pass straight through.
ModeFn Ecb(uint32_t (*fn)(const uint8_t*, size_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*, int, int)) {
    return [fn](const Bytes& key, const Bytes*, const Bytes& in, uint8_t* out, uint64_t* outLen, int pad, int enc) {
        return fn(key.data(), key.size(), in.data(), in.size(), out, outLen, pad, enc);
    };
}
// Adapts a CBC function. A null IV pointer is forwarded as null with length 0, so tests can see
// how each cipher treats a missing IV.
ModeFn Cbc(uint32_t (*fn)(const uint8_t*, size_t, const uint8_t*, size_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*,
                          int, int)) {
    return [fn](const Bytes& key, const Bytes* iv, const Bytes& in, uint8_t* out, uint64_t* outLen, int pad, int enc) {
        return fn(key.data(), key.size(), iv ? iv->data() : nullptr, iv ? iv->size() : 0, in.data(), in.size(), out,
                  outLen, pad, enc);
    };
}
// Adapts a CFB or OFB function. These take no padding flag, so the padding argument of ModeFn is
// dropped.
ModeFn Stream(uint32_t (*fn)(const uint8_t*, size_t, const uint8_t*, size_t, const uint8_t*, uint64_t, uint8_t*,
                             uint64_t*, int)) {
    return [fn](const Bytes& key, const Bytes* iv, const Bytes& in, uint8_t* out, uint64_t* outLen, int, int enc) {
        return fn(key.data(), key.size(), iv ? iv->data() : nullptr, iv ? iv->size() : 0, in.data(), in.size(), out,
                  outLen, enc);
    };
}

// The spaces between 16-byte blocks only aid reading. The tests expect Hex to ignore them, as the
// 3DES entry and the MAC key below also rely on.
const char* kSp38aPlain = "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
                          "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710";
const char* kAes128Key = "2b7e151628aed2a6abf7158809cf4f3c";
const char* kAes256Key = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const char* kSp38aIv = "000102030405060708090a0b0c0d0e0f";

// One published case, stored as hex text. The test turns each field into bytes with Hex.
struct ModeVector {
    const char* name;
    ModeFn fn;
    const char* key;
    const char* iv;  // null for ECB
    const char* plain;
    const char* cipher;
};

// NIST SP 800-38A F.1-F.5, GB/T 32907 A.1, the DES example of FIPS 46 tutorials,
// SP 800-67 3DES example.
const ModeVector kModeVectors[] = {
    {"AES-128-ECB", Ecb(CommUtil_aes128_ecb), kAes128Key, nullptr, kSp38aPlain,
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
    {"AES-128-CBC", Cbc(CommUtil_aes128_cbc), kAes128Key, kSp38aIv, kSp38aPlain,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {"AES-256-ECB", Ecb(CommUtil_aes256_ecb), kAes256Key, nullptr, kSp38aPlain,
     "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
     "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
    {"AES-256-CBC", Cbc(CommUtil_aes256_cbc), kAes256Key, kSp38aIv, kSp38aPlain,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {"AES-256-CFB", Stream(CommUtil_aes256_cfb), kAes256Key, kSp38aIv, kSp38aPlain,
     "dc7e84bfda79164b7ecd8486985d386039ffed143b28b1c832113c6331e5407b"
     "df10132415e54b92a13ed0a8267ae2f975a385741ab9cef82031623d55b1e471"},
    {"AES-256-OFB", Stream(CommUtil_aes256_ofb), kAes256Key, kSp38aIv, kSp38aPlain,
     "dc7e84bfda79164b7ecd8486985d38604febdc6740d20b3ac88f6ad82a4fb08d"
     "71ab47a086e86eedf39d1c5bba97c4080126141d67f37be8538f5a8be740e484"},
    {"SM4-ECB", Ecb(CommUtil_sm4_ecb), "0123456789abcdeffedcba9876543210", nullptr, "0123456789abcdeffedcba9876543210",
     "681edf34d206965e86b3e94f536e4246"},
    {"DES-ECB", Ecb(CommUtil_des_ecb), "133457799bbcdff1", nullptr, "0123456789abcdef", "85e813540f0ab405"},
    {"3DES-ECB", Ecb(CommUtil_3des_ede3_ecb), "0123456789abcdef23456789abcdef01456789abcdef0123", nullptr,
     "5468652071756663 6b2062726f776e20 666f78206a756d70", "a826fd8ce53b855f cce21c8112256fe6 68d5c05dd9b6b900"},
};

class ModeVectorTest : public ::testing::TestWithParam<ModeVector> {};

TEST_P(ModeVectorTest, EncryptsAndDecryptsThePublishedVector) {
    const ModeVector& v = GetParam();
    const Bytes key = Hex(v.key), plain = Hex(v.plain), cipher = Hex(v.cipher);
    const Bytes iv = v.iv ? Hex(v.iv) : Bytes();
    // Out is 16 bytes larger than the input to leave room for a padding block. Padding is off
    // here, so block modes need whole blocks, which every vector has.
    Bytes out(plain.size() + 16);
    uint64_t outLen = out.size();
    // Encrypt with padding 0 and direction 1. outLen is then reset to the full capacity before
    // decrypting, because each call overwrites it with the count written.
    ASSERT_EQ(CommUtilRet::OK, v.fn(key, v.iv ? &iv : nullptr, plain, out.data(), &outLen, 0, 1));
    EXPECT_EQ(ToHex(cipher), ToHex(out.data(), outLen));

    outLen = out.size();
    ASSERT_EQ(CommUtilRet::OK, v.fn(key, v.iv ? &iv : nullptr, cipher, out.data(), &outLen, 0, 0));
    EXPECT_EQ(ToHex(plain), ToHex(out.data(), outLen));
}

// Test names are the vector names with '-' replaced by '_', since parameter names may hold only
// letters, digits and underscores: "AES-128-ECB" becomes AES_128_ECB.
INSTANTIATE_TEST_SUITE_P(Published, ModeVectorTest, ::testing::ValuesIn(kModeVectors), [](const auto& info) {
    std::string n = info.param.name;
    for (char& c : n)
        if (c == '-') c = '_';
    return n;
});

// SM4 in the modes without a published vector, against the cipher interface itself.
struct Sm4Mode {
    const char* name;
    ModeFn fn;
    const char* evpName;
    // Padding is 1 for CBC and ECB so the wrapper matches EVP's default padding; it is 0 for the
    // stream modes, whose adapter drops it anyway.
    int padding;
};

TEST(Sm4Modes, MatchTheCipherInterface) {
    const Sm4Mode modes[] = {
        {"cbc", Cbc(CommUtil_sm4_cbc), "SM4-CBC", 1},
        {"ofb", Stream(CommUtil_sm4_ofb), "SM4-OFB", 0},
        {"cfb", Stream(CommUtil_sm4_cfb), "SM4-CFB", 0},
        {"ecb", Ecb(CommUtil_sm4_ecb), "SM4-ECB", 1},
    };
    const Bytes key = Hex("0123456789abcdeffedcba9876543210");
    const Bytes iv = Hex("00112233445566778899aabbccddeeff");
    // 1000 bytes is not a multiple of 16, so CBC and ECB must pad up to 1008 bytes while OFB and
    // CFB keep 1000.
    Bytes plain(1000);
    // The filler i*7+3 differs from block to block, so a misplaced or repeated block would change
    // the ciphertext.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + 3);
    for (const Sm4Mode& m : modes) {
        SCOPED_TRACE(m.name);
        // The expected ciphertext comes from EVP with its default padding. The wrapper must
        // produce the same bytes and then decrypt them back to the plaintext.
        EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, m.evpName, nullptr);
        ASSERT_NE(nullptr, c);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        Bytes expected(plain.size() + 16);
        int a = 0, b = 0;
        ASSERT_EQ(1, EVP_EncryptInit_ex(ctx, c, nullptr, key.data(), iv.data()));
        ASSERT_EQ(1, EVP_EncryptUpdate(ctx, expected.data(), &a, plain.data(), static_cast<int>(plain.size())));
        ASSERT_EQ(1, EVP_EncryptFinal_ex(ctx, expected.data() + a, &b));
        expected.resize(static_cast<size_t>(a + b));
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(c);

        Bytes out(plain.size() + 16);
        uint64_t outLen = out.size();
        ASSERT_EQ(CommUtilRet::OK, m.fn(key, &iv, plain, out.data(), &outLen, m.padding, 1));
        out.resize(outLen);
        EXPECT_EQ(ToHex(expected), ToHex(out));
        Bytes back(out.size());
        uint64_t backLen = back.size();
        // Decryption gets a buffer the size of the ciphertext. With padding it reports fewer
        // bytes, and resize trims back to that count.
        ASSERT_EQ(CommUtilRet::OK, m.fn(key, &iv, out, back.data(), &backLen, m.padding, 0));
        back.resize(backLen);
        EXPECT_EQ(plain, back);
    }
}

// With padding on, an input that is already 16 bytes gets a whole extra padding block, giving 32
// bytes out; decryption strips it back to 16.
TEST(BlockModes, Sm4CbcWithPaddingAddsAWholeBlockToAlignedInput) {
    const Bytes key(16, 0x11), iv(16, 0x22), plain(16, 0x33);
    Bytes out(32);
    uint64_t outLen = out.size();
    ASSERT_EQ(CommUtilRet::OK,
              CommUtil_sm4_cbc(key.data(), 16, iv.data(), 16, plain.data(), 16, out.data(), &outLen, 1, 1));
    EXPECT_EQ(32u, outLen);
    Bytes back(32);
    uint64_t backLen = back.size();
    ASSERT_EQ(CommUtilRet::OK,
              CommUtil_sm4_cbc(key.data(), 16, iv.data(), 16, out.data(), 32, back.data(), &backLen, 1, 0));
    back.resize(backLen);
    EXPECT_EQ(plain, back);
}

TEST(BlockModes, UnpaddedPartialBlockFailsInTheFinalStep) {
    const Bytes key(32, 1), in(15, 2);
    Bytes out(32);
    uint64_t outLen = out.size();
    // Without padding, 15 bytes do not fill a block. The call gets past the argument checks and
    // fails in the final step with CRYPTO_FINAL_FAIL.
    EXPECT_EQ(CommUtilRet::CRYPTO_FINAL_FAIL,
              CommUtil_aes256_ecb(key.data(), 32, in.data(), 15, out.data(), &outLen, 0, 1));
}

// For DES and 3DES CBC, a null IV gives the same ciphertext as an explicit 8-byte zero IV. SM4 CBC
// instead rejects a null IV with ARGUMENTBAD.
TEST(BlockModes, NullIvIsZeroForDesAndRefusedForSm4) {
    const Bytes key = Hex("133457799bbcdff1"), zero(8, 0), in(16, 0x5a);
    Bytes a(16), b(16);
    uint64_t aLen = 16, bLen = 16;
    ASSERT_EQ(CommUtilRet::OK, CommUtil_des_cbc(key.data(), 8, nullptr, 0, in.data(), 16, a.data(), &aLen, 0, 1));
    ASSERT_EQ(CommUtilRet::OK, CommUtil_des_cbc(key.data(), 8, zero.data(), 8, in.data(), 16, b.data(), &bLen, 0, 1));
    EXPECT_EQ(a, b);

    const Bytes key3(24, 0x21);
    aLen = bLen = 16;
    ASSERT_EQ(CommUtilRet::OK,
              CommUtil_3des_ede3_cbc(key3.data(), 24, nullptr, 0, in.data(), 16, a.data(), &aLen, 0, 1));
    ASSERT_EQ(CommUtilRet::OK,
              CommUtil_3des_ede3_cbc(key3.data(), 24, zero.data(), 8, in.data(), 16, b.data(), &bLen, 0, 1));
    EXPECT_EQ(a, b);

    const Bytes key4(16, 1);
    Bytes out(32);
    uint64_t outLen = out.size();
    EXPECT_EQ(CommUtilRet::ARGUMENTBAD,
              CommUtil_sm4_cbc(key4.data(), 16, nullptr, 0, in.data(), 16, out.data(), &outLen, 0, 1));
}

// OFB and CFB act as stream modes: five bytes in, five out. The padding flag has no say in the
// length.
TEST(BlockModes, StreamModesKeepTheLength) {
    const Bytes key(16, 3), iv(16, 4), in = Str("hello");
    for (auto fn : {CommUtil_sm4_ofb, CommUtil_sm4_cfb}) {
        Bytes out(5);
        uint64_t outLen = out.size();
        ASSERT_EQ(CommUtilRet::OK, fn(key.data(), 16, iv.data(), 16, in.data(), 5, out.data(), &outLen, 1));
        EXPECT_EQ(5u, outLen);
    }
}

// Bad keys, IVs, outputs and pointers: codes, never a read or write past a buffer.
struct BadCall {
    const char* name;
    // A captureless lambda over static buffers, so each entry sets len itself before calling and
    // entries do not depend on order.
    std::function<uint32_t()> call;
    uint32_t expected;
};

TEST(BlockModes, BadArgumentsGiveCodes) {
    static const Bytes key32(32, 1), key15(15, 1), key7(7, 1), key23(23, 1), iv16(16, 2), iv15(15, 2), iv7(7, 2),
        in16(16, 3);
    // Static so the captureless lambdas in the table can reach the buffers.
    static Bytes out(64);
    static uint64_t len;
    const BadCall calls[] = {
        {"aes256 short key",
         [] {
             len = 64;
             return CommUtil_aes256_ecb(key15.data(), 31, in16.data(), 16, out.data(), &len, 0, 1);
         },
         CommUtilRet::ARGUMENTBAD},
        {"aes128 short key",
         [] {
             len = 64;
             return CommUtil_aes128_cbc(key15.data(), 15, iv16.data(), 16, in16.data(), 16, out.data(), &len, 0, 1);
         },
         CommUtilRet::ARGUMENTBAD},
        {"aes128 short iv",
         [] {
             len = 64;
             // Sixteen bytes of key32 form a valid AES-128 key, so only the 15-byte IV can be the
             // fault.
             return CommUtil_aes128_cbc(key32.data(), 16, iv15.data(), 15, in16.data(), 16, out.data(), &len, 0, 1);
         },
         CommUtilRet::ARGUMENTBAD},
        {"aes256 ofb short iv",
         [] {
             len = 64;
             return CommUtil_aes256_ofb(key32.data(), 32, iv15.data(), 15, in16.data(), 16, out.data(), &len, 1);
         },
         CommUtilRet::ARGUMENTBAD},
        {"des short key",
         [] {
             len = 64;
             return CommUtil_des_ecb(key7.data(), 7, in16.data(), 16, out.data(), &len, 0, 1);
         },
         CommUtilRet::ARGUMENTBAD},
        {"des short iv",
         [] {
             len = 64;
             // Eight bytes of key32 form a valid DES key; the 7-byte IV is what is refused.
             return CommUtil_des_cbc(key32.data(), 8, iv7.data(), 7, in16.data(), 16, out.data(), &len, 0, 1);
         },
         CommUtilRet::ARGUMENTBAD},
        {"3des short key",
         [] {
             len = 64;
             return CommUtil_3des_ede3_ecb(key23.data(), 23, in16.data(), 16, out.data(), &len, 0, 1);
         },
         CommUtilRet::ARGUMENTBAD},
        {"sm4 short key",
         [] {
             len = 64;
             return CommUtil_sm4_ecb(key15.data(), 15, in16.data(), 16, out.data(), &len, 1, 1);
         },
         CommUtilRet::ARGUMENTBAD},
        {"sm4 cfb short iv",
         [] {
             len = 64;
             // A valid 16-byte SM4 key with a 15-byte IV: the IV length alone is rejected.
             return CommUtil_sm4_cfb(key32.data(), 16, iv15.data(), 15, in16.data(), 16, out.data(), &len, 1);
         },
         CommUtilRet::ARGUMENTBAD},
        {"null key",
         [] {
             len = 64;
             return CommUtil_sm4_ecb(nullptr, 16, in16.data(), 16, out.data(), &len, 1, 1);
         },
         CommUtilRet::ARGUMENTBAD},
        {"null input",
         [] {
             len = 64;
             return CommUtil_sm4_ecb(key32.data(), 16, nullptr, 16, out.data(), &len, 1, 1);
         },
         CommUtilRet::ARGUMENTBAD},
        {"null output",
         [] {
             len = 64;
             return CommUtil_sm4_ecb(key32.data(), 16, in16.data(), 16, nullptr, &len, 1, 1);
         },
         CommUtilRet::ARGUMENTBAD},
        {"null length", [] { return CommUtil_sm4_ecb(key32.data(), 16, in16.data(), 16, out.data(), nullptr, 1, 1); },
         CommUtilRet::ARGUMENTBAD},
        {"empty input",
         [] {
             len = 64;
             // A zero input length is ARGUMENTBAD even with padding on.
             return CommUtil_sm4_ecb(key32.data(), 16, in16.data(), 0, out.data(), &len, 1, 1);
         },
         CommUtilRet::ARGUMENTBAD},
        {"padded output one block short",
         [] {
             // Padded, 16 bytes of input need 32 bytes of output, so a capacity of 31 is one
             // short.
             len = 31;
             return CommUtil_sm4_cbc(key32.data(), 16, iv16.data(), 16, in16.data(), 16, out.data(), &len, 1, 1);
         },
         CommUtilRet::BUFFER_TOO_SMALL},
        {"unpadded output short",
         [] {
             // Unpadded, 16 bytes in need exactly 16 out, so 15 fails.
             len = 15;
             return CommUtil_aes256_ecb(key32.data(), 32, in16.data(), 16, out.data(), &len, 0, 1);
         },
         CommUtilRet::BUFFER_TOO_SMALL},
        {"stream output short",
         [] {
             len = 4;
             return CommUtil_sm4_ofb(key32.data(), 16, iv16.data(), 16, in16.data(), 5, out.data(), &len, 1);
         },
         CommUtilRet::BUFFER_TOO_SMALL},
        {"decrypt output short",
         [] {
             len = 15;
             // On decryption the capacity must cover the input length, 16, even though removing
             // padding could leave less, so 15 is refused.
             return CommUtil_aes128_ecb(key32.data(), 16, in16.data(), 16, out.data(), &len, 1, 0);
         },
         CommUtilRet::BUFFER_TOO_SMALL},
        {"bad padding",
         [] {
             len = 64;
             // The same input with room to spare gets through the argument checks. The test
             // expects its decrypted last block to fail the padding check in the final step.
             return CommUtil_aes128_ecb(key32.data(), 16, in16.data(), 16, out.data(), &len, 1, 0);
         },
         CommUtilRet::CRYPTO_FINAL_FAIL},
    };
    for (const BadCall& c : calls) EXPECT_EQ(c.expected, c.call()) << c.name;

    // The need is written back with BUFFER_TOO_SMALL.
    len = 31;
    ASSERT_EQ(CommUtilRet::BUFFER_TOO_SMALL,
              CommUtil_sm4_cbc(key32.data(), 16, iv16.data(), 16, in16.data(), 16, out.data(), &len, 1, 1));
    // Sixteen bytes of padded CBC input need two blocks, so 32 is reported.
    EXPECT_EQ(32u, len);
}

// A heap buffer of exactly the needed size: no write past it.
TEST(BlockModes, WritesExactlyIntoAnExactBuffer) {
    const Bytes key(16, 9), iv(16, 8), in(20, 7);
    // Twenty bytes pad up to 32, two blocks, which is exactly what is allocated. A write past it
    // would land outside the allocation, where a memory checker can see it.
    auto* out = new uint8_t[32];
    uint64_t outLen = 32;
    EXPECT_EQ(CommUtilRet::OK, CommUtil_sm4_cbc(key.data(), 16, iv.data(), 16, in.data(), 20, out, &outLen, 1, 1));
    EXPECT_EQ(32u, outLen);
    delete[] out;
}

// ---- GCM ----

struct GcmVector {
    const char* name;
    const char* key;
    const char* iv;
    const char* aad;
    const char* plain;
    const char* cipher;
    // The tag is 16 bytes in every entry, written as 32 hex digits.
    const char* tag;
};

// AES-256 test cases 13 to 18 of the GCM submission to NIST (McGrew and Viega).
const GcmVector kAesGcm[] = {
    {"tc13", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "", "",
     "530f8afbc74536b9a963b4f1c4cb738b"},
    {"tc14", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
     "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"tc15", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", "",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657b"
     "a637b391aafd255",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0ab"
     "cc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"tc16", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657b"
     "a637b39",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0ab"
     "cc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
    {"tc17", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbad",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657b"
     "a637b39",
     "c3762df1ca787d32ae47c13bf19844cbaf1ae14d0b976afac52ff7d79bba9de0feb582d33934a4f0954cc2363bc73f7862ac430e64abe499f"
     "47c9b1f",
     "3a337dbf46a792c45e454913fe2ea8f2"},
    {"tc18", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728c3c0c95156809539fcf0e2429a6b525416aedbf5a0de6a57a"
     "637b39b",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657b"
     "a637b39",
     "5a8def2f0c9e53f1f75d7853659e2a20eeb2b22aafde6419a058ab4f6f746bf40fc0c3b780f244452da3ebf1c5d82cdea2418997200ef82e4"
     "4ae7e3f",
     "a44a8266ee1c8eb0c8b5d4cf5ae9f19a"},
};

using GcmEncryptFn = uint32_t (*)(const uint8_t*, size_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t,
                                  const uint8_t*, uint64_t, uint8_t*, uint64_t*, uint8_t*, uint64_t*);
using GcmDecryptFn = uint32_t (*)(const uint8_t*, size_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t,
                                  const uint8_t*, uint64_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*);

// Non-null even for empty data (the functions require the pointers).
const uint8_t* P(const Bytes& b) {
    // A static byte gives empty vectors a real address, because data() of an empty vector may be
    // null.
    static const uint8_t empty = 0;
    return b.empty() ? &empty : b.data();
}

// Encrypts with the output capacity exactly the plaintext length and the tag capacity 16, then
// compares ciphertext and tag. It then decrypts with that tag and compares the plaintext. Buffers
// are one byte larger so even empty vectors get a buffer, and empty additional data is passed as
// null with length 0.
void CheckGcmVector(const GcmVector& v, GcmEncryptFn enc, GcmDecryptFn dec) {
    SCOPED_TRACE(v.name);
    const Bytes key = Hex(v.key), iv = Hex(v.iv), aad = Hex(v.aad), plain = Hex(v.plain), cipher = Hex(v.cipher);
    Bytes out(plain.size() + 1), tag(16);
    uint64_t outLen = plain.size(), tagLen = 16;
    ASSERT_EQ(CommUtilRet::OK,
              enc(key.data(), key.size(), iv.data(), iv.size(), P(plain), plain.size(),
                  aad.empty() ? nullptr : aad.data(), aad.size(), out.data(), &outLen, tag.data(), &tagLen));
    EXPECT_EQ(ToHex(cipher), ToHex(out.data(), outLen));
    EXPECT_EQ(std::string(v.tag), ToHex(tag));
    EXPECT_EQ(16u, tagLen);

    Bytes back(cipher.size() + 1);
    uint64_t backLen = cipher.size();
    ASSERT_EQ(CommUtilRet::OK,
              dec(key.data(), key.size(), iv.data(), iv.size(), P(cipher), cipher.size(),
                  aad.empty() ? nullptr : aad.data(), aad.size(), tag.data(), 16, back.data(), &backLen));
    EXPECT_EQ(ToHex(plain), ToHex(back.data(), backLen));
}

TEST(Aes256Gcm, PublishedVectors) {
    for (const GcmVector& v : kAesGcm) CheckGcmVector(v, CommUtil_aes256_gcm_encrypt, CommUtil_aes256_gcm_decrypt);
}

// RFC 8998, appendix A.1 (SM4-GCM).
TEST(Sm4Gcm, Rfc8998Vector) {
    const GcmVector v = {"rfc8998",
                         "0123456789abcdeffedcba9876543210",
                         "00001234567800000000abcd",
                         "feedfacedeadbeeffeedfacedeadbeefabaddad2",
                         "aaaaaaaaaaaaaaaabbbbbbbbbbbbbbbbccccccccccccccccdddddddddddddddd"
                         "eeeeeeeeeeeeeeeeffffffffffffffffeeeeeeeeeeeeeeeeaaaaaaaaaaaaaaaa",
                         "17f399f08c67d5ee19d0dc9969c4bb7d5fd46fd3756489069157b282bb200735"
                         "d82710ca5c22f0ccfa7cbf93d496ac15a56834cbcf98c397b4024a2691233b8d",
                         "83de3541e4c2b58177e065a9bf7b62ec"};
    CheckGcmVector(v, CommUtil_sm4_gcm_encrypt, CommUtil_sm4_gcm_decrypt);
}

// The field multiplication against test case 2 of the GCM submission to NIST
// (H = E(0^128, 0^128), one ciphertext block, empty additional data).
TEST(Sm4Gcm, GhashMatchesTheGcmSubmission) {
    const Bytes h = Hex("66e94bd4ef8a2c3b884cfa59ca342b2e");
    const Bytes c = Hex("0388dace60b6a392f328c2b971b2fe78");
    uint8_t out[16];
    // Null additional data with length 0 is accepted. The result is GHASH over the one ciphertext
    // block and the final length block.
    sm4_gcm_ghash(h.data(), nullptr, 0, c.data(), c.size(), out);
    EXPECT_EQ("f38cbb1ad69223dcc3457ae5b6b0f885", ToHex(out, 16));

    // x * 1 = x, where 1 is the block with only the leftmost bit set.
    const Bytes one = Hex("80000000000000000000000000000000");
    // This checks GCM's reflected bit order: a multiply that took the rightmost bit as the unit
    // would not return c unchanged.
    ghash_multiply(c.data(), one.data(), out);
    EXPECT_EQ(ToHex(c), ToHex(out, 16));
}

// The pre-counter block for an IV of other than 96 bits, checked through AES:
// the tag that AES-GCM gives equals GHASH(A, C) xor E(K, J0) from these steps.
TEST(Sm4Gcm, PreCounterBlockForLongIvsMatchesAesGcm) {
    // With a 60-byte IV, J0 is GHASH over the zero-padded IV and its bit length, not the IV
    // followed by a counter of 1, so this reaches the long-IV path of gcm_compute_j0.
    const GcmVector& v = kAesGcm[5];  // 60-byte IV
    const Bytes key = Hex(v.key), iv = Hex(v.iv), aad = Hex(v.aad), cipher = Hex(v.cipher);
    EVP_CIPHER* ecb = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ASSERT_EQ(1, EVP_EncryptInit_ex(ctx, ecb, nullptr, key.data(), nullptr));
    // Unpadded ECB gives the raw block cipher, used here for H = E(K, 0^128) and then E(K, J0).
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    uint8_t h[16] = {0}, j0[16], ekj0[16], s[16];
    int n = 0;
    // H is computed in place: h is both input and output of the zero-block encryption.
    ASSERT_EQ(1, EVP_EncryptUpdate(ctx, h, &n, h, 16));
    gcm_compute_j0(h, iv.data(), iv.size(), j0);
    ASSERT_EQ(1, EVP_EncryptUpdate(ctx, ekj0, &n, j0, 16));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(ecb);
    sm4_gcm_ghash(h, aad.data(), aad.size(), cipher.data(), cipher.size(), s);
    // XOR with E(K, J0) completes the tag, which is then compared with tc18's published value.
    for (int i = 0; i < 16; ++i) s[i] ^= ekj0[i];
    EXPECT_EQ(std::string(v.tag), ToHex(s, 16));
}

class GcmTamperTest : public ::testing::TestWithParam<std::pair<GcmEncryptFn, GcmDecryptFn>> {};

TEST_P(GcmTamperTest, RoundTripsAndRefusesEveryChangeLeavingNothing) {
    const auto [enc, dec] = GetParam();
    // The key size follows the pair under test: 32 bytes for AES-256, 16 for SM4.
    const size_t keyLen = enc == CommUtil_aes256_gcm_encrypt ? 32 : 16;
    const Bytes key(keyLen, 0x42), aad = Str("header");
    const Bytes plain = Str("secret payload that must not leak when the tag fails");
    // A 12-byte IV takes the direct counter path and a 16-byte IV the GHASH-derived J0, so both
    // pre-counter forms round-trip here.
    for (size_t ivLen : {12u, 16u}) {
        SCOPED_TRACE(ivLen);
        const Bytes iv(ivLen, 0x17);
        Bytes cipher(plain.size()), tag(16);
        uint64_t cLen = cipher.size(), tagLen = 16;
        ASSERT_EQ(CommUtilRet::OK, enc(key.data(), keyLen, iv.data(), ivLen, plain.data(), plain.size(), aad.data(),
                                       aad.size(), cipher.data(), &cLen, tag.data(), &tagLen));
        Bytes back(plain.size());
        uint64_t backLen = back.size();
        ASSERT_EQ(CommUtilRet::OK, dec(key.data(), keyLen, iv.data(), ivLen, cipher.data(), cLen, aad.data(),
                                       aad.size(), tag.data(), 16, back.data(), &backLen));
        EXPECT_EQ(plain, back);

        for (int what = 0; what < 3; ++what) {
            Bytes c2 = cipher, t2 = tag, a2 = aad;
            (what == 0 ? t2[5] : what == 1 ? c2[3] : a2[1]) ^= 0x01;
            // The output starts zeroed, so any plaintext written before the tag check failed would
            // show up in the comparison below.
            Bytes out(plain.size(), 0);
            uint64_t outLen = out.size();
            EXPECT_EQ(CommUtilRet::CRYPTO_FINAL_FAIL, dec(key.data(), keyLen, iv.data(), ivLen, c2.data(), c2.size(),
                                                          a2.data(), a2.size(), t2.data(), 16, out.data(), &outLen))
                << what;
            // A failed check also reports 0 bytes written.
            EXPECT_EQ(0u, outLen);
            EXPECT_EQ(Bytes(plain.size(), 0), out) << "unverified plaintext left in the output";
        }
    }

    // Empty plaintext: a tag only.
    const Bytes iv(12, 1);
    uint8_t dummy = 0, tag[16];
    uint64_t outLen = 0, tagLen = 16;
    // &dummy meets the non-null requirement for input and output while both lengths are 0. The
    // result is a 16-byte tag with no ciphertext.
    ASSERT_EQ(CommUtilRet::OK,
              enc(key.data(), keyLen, iv.data(), 12, &dummy, 0, nullptr, 0, &dummy, &outLen, tag, &tagLen));
    EXPECT_EQ(0u, outLen);
    EXPECT_EQ(16u, tagLen);
}

INSTANTIATE_TEST_SUITE_P(Both, GcmTamperTest,
                         ::testing::Values(std::make_pair(CommUtil_aes256_gcm_encrypt, CommUtil_aes256_gcm_decrypt),
                                           std::make_pair(CommUtil_sm4_gcm_encrypt, CommUtil_sm4_gcm_decrypt)));

TEST(Gcm, BadArgumentsGiveCodes) {
    static const Bytes key(32, 1), iv(12, 2), in(16, 3), tag(16, 4);
    static Bytes out(16), tagOut(16);
    static uint64_t len, tagLen;
    const BadCall calls[] = {
        {"aes short key",
         [] {
             len = 16;
             tagLen = 16;
             return CommUtil_aes256_gcm_encrypt(key.data(), 31, iv.data(), 12, in.data(), 16, nullptr, 0, out.data(),
                                                &len, tagOut.data(), &tagLen);
         },
         CommUtilRet::ARGUMENTBAD},
        {"sm4 short key",
         [] {
             len = 16;
             tagLen = 16;
             return CommUtil_sm4_gcm_encrypt(key.data(), 15, iv.data(), 12, in.data(), 16, nullptr, 0, out.data(), &len,
                                             tagOut.data(), &tagLen);
         },
         CommUtilRet::ARGUMENTBAD},
        {"empty iv",
         [] {
             len = 16;
             tagLen = 16;
             return CommUtil_sm4_gcm_encrypt(key.data(), 16, iv.data(), 0, in.data(), 16, nullptr, 0, out.data(), &len,
                                             tagOut.data(), &tagLen);
         },
         CommUtilRet::ARGUMENTBAD},
        {"output short",
         [] {
             len = 15;
             tagLen = 16;
             return CommUtil_aes256_gcm_encrypt(key.data(), 32, iv.data(), 12, in.data(), 16, nullptr, 0, out.data(),
                                                &len, tagOut.data(), &tagLen);
         },
         CommUtilRet::BUFFER_TOO_SMALL},
        {"tag short",
         [] {
             len = 16;
             tagLen = 15;
             return CommUtil_sm4_gcm_encrypt(key.data(), 16, iv.data(), 12, in.data(), 16, nullptr, 0, out.data(), &len,
                                             tagOut.data(), &tagLen);
         },
         CommUtilRet::BUFFER_TOO_SMALL},
        {"given tag short",
         [] {
             len = 16;
             // The tag is an input here, so a 15-byte tag is ARGUMENTBAD rather than
             // BUFFER_TOO_SMALL.
             return CommUtil_aes256_gcm_decrypt(key.data(), 32, iv.data(), 12, in.data(), 16, nullptr, 0, tag.data(),
                                                15, out.data(), &len);
         },
         CommUtilRet::ARGUMENTBAD},
        {"null tag",
         [] {
             len = 16;
             return CommUtil_sm4_gcm_decrypt(key.data(), 16, iv.data(), 12, in.data(), 16, nullptr, 0, nullptr, 16,
                                             out.data(), &len);
         },
         CommUtilRet::ARGUMENTBAD},
        {"null aad with length",
         [] {
             len = 16;
             tagLen = 16;
             // A null pointer for additional data is accepted only with length 0; with length 5 it
             // is refused.
             return CommUtil_sm4_gcm_encrypt(key.data(), 16, iv.data(), 12, in.data(), 16, nullptr, 5, out.data(), &len,
                                             tagOut.data(), &tagLen);
         },
         CommUtilRet::ARGUMENTBAD},
        {"decrypt output short",
         [] {
             len = 15;
             // Decryption output must hold the full ciphertext length, 16, so 15 is too small.
             return CommUtil_sm4_gcm_decrypt(key.data(), 16, iv.data(), 12, in.data(), 16, nullptr, 0, tag.data(), 16,
                                             out.data(), &len);
         },
         CommUtilRet::BUFFER_TOO_SMALL},
        {"null output length",
         [] {
             return CommUtil_aes256_gcm_decrypt(key.data(), 32, iv.data(), 12, in.data(), 16, nullptr, 0, tag.data(),
                                                16, out.data(), nullptr);
         },
         CommUtilRet::ARGUMENTBAD},
    };
    for (const BadCall& c : calls) EXPECT_EQ(c.expected, c.call()) << c.name;
}

// ---- retail MAC ----

Bytes DesStep(const char* name, const uint8_t* key, const Bytes& iv, const Bytes& in, int enc) {
    // Runs one DES step through EVP with padding off; an empty IV is passed as null for ECB.
    // Return codes are not checked, so a failed step shows only as a mismatch in the caller.
    EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, name, nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 8);
    int a = 0, b = 0;
    EVP_CipherInit_ex(ctx, c, nullptr, key, iv.empty() ? nullptr : iv.data(), enc);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &a, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + a, &b);
    out.resize(static_cast<size_t>(a + b));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(c);
    return out;
}

TEST(RetailMac, IsDesCbcThenDecryptAndEncryptOfTheLastBlock) {
    const Bytes key = Hex("0123456789abcdef fedcba9876543210 89abcdef01234567");
    const Bytes iv = Hex("0000000000000000");
    const Bytes data = Str("Now is the time for all ");  // 24 bytes
    uint8_t mac[8];
    uint64_t macLen = 8;
    // The 24-byte key is read as three 8-byte DES keys. The 24 bytes of data are three whole
    // blocks, so no padding is involved.
    ASSERT_EQ(CommUtilRet::OK,
              CommUtil_2des_mac8(key.data(), 24, iv.data(), 8, data.data(), data.size(), mac, &macLen));
    EXPECT_EQ(8u, macLen);

    // Same steps through the cipher interface (the legacy provider is loaded by now).
    const Bytes cbc = DesStep("DES-CBC", key.data(), iv, data, 1);
    // Only the last 8-byte block of the CBC output goes on.
    const Bytes last(cbc.end() - 8, cbc.end());
    // That block is decrypted under the second key (bytes 8 to 15), then encrypted under the third
    // (bytes 16 to 23) on the next line. The result must equal the MAC.
    const Bytes step2 = DesStep("DES-ECB", key.data() + 8, Bytes(), last, 0);
    const Bytes step3 = DesStep("DES-ECB", key.data() + 16, Bytes(), step2, 1);
    EXPECT_EQ(ToHex(step3), ToHex(mac, 8));
}

TEST(RetailMac, LengthsAndKeys) {
    static const Bytes key(24, 0x31), iv(8, 0), d9(9, 1), d16(16, 1);
    static uint8_t mac[8];
    static uint64_t len;
    // Data must be whole 8-byte blocks: 9 bytes fail in the final step while 16 succeed. The key
    // must be 24 bytes, the IV 8 and the MAC capacity at least 8, and empty data is refused.
    const BadCall calls[] = {
        {"9 bytes",
         [] {
             len = 8;
             return CommUtil_2des_mac8(key.data(), 24, iv.data(), 8, d9.data(), 9, mac, &len);
         },
         CommUtilRet::CRYPTO_FINAL_FAIL},
        {"16 bytes",
         [] {
             len = 8;
             return CommUtil_2des_mac8(key.data(), 24, iv.data(), 8, d16.data(), 16, mac, &len);
         },
         CommUtilRet::OK},
        {"short key",
         [] {
             len = 8;
             return CommUtil_2des_mac8(key.data(), 16, iv.data(), 8, d16.data(), 16, mac, &len);
         },
         CommUtilRet::ARGUMENTBAD},
        {"short iv",
         [] {
             len = 8;
             return CommUtil_2des_mac8(key.data(), 24, iv.data(), 7, d16.data(), 16, mac, &len);
         },
         CommUtilRet::ARGUMENTBAD},
        {"short output",
         [] {
             len = 7;
             return CommUtil_2des_mac8(key.data(), 24, iv.data(), 8, d16.data(), 16, mac, &len);
         },
         CommUtilRet::BUFFER_TOO_SMALL},
        {"no data",
         [] {
             len = 8;
             return CommUtil_2des_mac8(key.data(), 24, iv.data(), 8, d16.data(), 0, mac, &len);
         },
         CommUtilRet::ARGUMENTBAD},
    };
    for (const BadCall& c : calls) EXPECT_EQ(c.expected, c.call()) << c.name;
}

}  // namespace
