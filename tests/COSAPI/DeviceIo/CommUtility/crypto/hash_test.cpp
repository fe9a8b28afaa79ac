/*
 * Checks the CommUtil digest, HMAC, Keccak-256, PBKDF2 and Base64 functions against published test
 * vectors, against OpenSSL computing the same value, and against the return codes expected for bad
 * arguments. Most functions share one sizing protocol: the caller passes the output capacity in
 * *len, a null output asks for the needed size, and a null len gives ARGUMENTBAD. What happens to
 * *len on BUFFER_TOO_SMALL differs per function, and each test pins it down. The Keccak tests also
 * read sha3_context's word and byte indices and call keccakf directly, so they can rebuild the
 * final padding by hand.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <functional>
#include <string>

#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/DeviceIo/CommUtility/alg_hash.h"
#include "COSAPI/DeviceIo/CommUtility/alg_keccak.h"
#include "crypto_test_util.h"

using namespace cryptotest;

namespace {

using DigestFn = uint32_t (*)(const uint8_t*, uint64_t, uint8_t*, uint64_t*);
using HmacFn = uint32_t (*)(const uint8_t*, int, const uint8_t*, uint64_t, uint8_t*, uint64_t*);

// This string is 56 bytes. With the 0x80 byte and the 8-byte length appended it needs 65 bytes, so
// it forces a second 64-byte block at finalization for SHA-1 and SHA-256.
const std::string k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

// Describes one published digest case. The expected digest is hex text compared with ToHex of the
// output, and size is the digest length in bytes that the function must report through *len.
struct DigestVector {
    const char* name;
    // Every CommUtil digest has this shape: input pointer, input length, output buffer and in/out
    // length.
    DigestFn fn;
    size_t size;
    std::string message;
    const char* digest;
};

// FIPS 180 examples, the RIPEMD-160 reference values, GB/T 32905 examples.
const DigestVector kDigests[] = {
    {"sha1 abc", CommUtil_sha1, 20, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"sha1 448", CommUtil_sha1, 20, k448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"sha256 empty", CommUtil_sha256, 32, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"sha256 abc", CommUtil_sha256, 32, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"sha256 448", CommUtil_sha256, 32, k448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"sha512 abc", CommUtil_sha512, 64, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {"ripemd160 empty", CommUtil_ripemd160, 20, "", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
    {"ripemd160 abc", CommUtil_ripemd160, 20, "abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
    {"sm3 abc", CommUtil_sm3, 32, "abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
    {"sm3 abcd*16", CommUtil_sm3, 32, "abcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcd",
     "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
};

// The 64-byte buffer fits the largest digest in the table, which is SHA-512.
TEST(Digests, PublishedVectors) {
    for (const DigestVector& v : kDigests) {
        // All vectors run inside one test, so the trace labels any failure with the vector's name.
        SCOPED_TRACE(v.name);
        uint8_t out[64];
        uint64_t len = sizeof out;
        const auto* data = reinterpret_cast<const uint8_t*>(v.message.data());
        ASSERT_EQ(CommUtilRet::OK, v.fn(v.message.empty() ? nullptr : data, v.message.size(), out, &len));
        EXPECT_EQ(v.size, len);
        EXPECT_EQ(std::string(v.digest), ToHex(out, len));
    }
}

// Runs every digest through the sizing protocol with the one-byte input 0x61.
TEST(Digests, LengthProtocol) {
    for (const DigestVector& v : kDigests) {
        SCOPED_TRACE(v.name);
        const uint8_t data[1] = {0x61};
        uint64_t len = 0;
        // A null output with len 0 is a size query: the call returns OK and sets len to the digest
        // size.
        EXPECT_EQ(CommUtilRet::OK, v.fn(data, 1, nullptr, &len));
        EXPECT_EQ(v.size, len);
        uint8_t out[64];
        // Asks for a buffer one byte short of the digest size.
        len = v.size - 1;
        EXPECT_EQ(CommUtilRet::BUFFER_TOO_SMALL, v.fn(data, 1, out, &len));
        // For these digests, BUFFER_TOO_SMALL leaves *len as the caller passed it; it is not
        // raised to the needed size, unlike PBKDF2 and Base64 below.
        EXPECT_EQ(v.size - 1, len);
        EXPECT_EQ(CommUtilRet::ARGUMENTBAD, v.fn(data, 1, out, nullptr));
        len = sizeof out;
        EXPECT_EQ(CommUtilRet::ARGUMENTBAD, v.fn(nullptr, 1, out, &len));
    }
}

// Describes one published HMAC case. The key is Bytes so it can hold binary keys, and mac is the
// expected hex output.
struct HmacVector {
    const char* name;
    HmacFn fn;
    Bytes key;
    std::string data;
    const char* mac;
};

// RFC 4231 test cases 1, 2 and 6; RFC 2202 test cases 1 and 2 for SHA-1.
const std::string kTc6 = "Test Using Larger Than Block-Size Key - Hash Key First";
// The tc6 key is longer than SHA-256's 64-byte block. HMAC then hashes the key first, so this case
// covers the long-key branch.
const HmacVector kHmacs[] = {
    {"sha256 tc1", CommUtil_hmac_sha256, Repeat(0x0b, 20), "Hi There",
     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {"sha256 tc2", CommUtil_hmac_sha256, Str("Jefe"), "what do ya want for nothing?",
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {"sha256 tc6", CommUtil_hmac_sha256, Repeat(0xaa, 131), kTc6,
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    {"sha512 tc1", CommUtil_hmac_sha512, Repeat(0x0b, 20), "Hi There",
     "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
     "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
    {"sha512 tc2", CommUtil_hmac_sha512, Str("Jefe"), "what do ya want for nothing?",
     "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
     "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
    {"sha1 tc1", CommUtil_hmac_sha1, Repeat(0x0b, 20), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
    {"sha1 tc2", CommUtil_hmac_sha1, Str("Jefe"), "what do ya want for nothing?",
     "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
};

// Each case runs through the HmacFn pointer it names; the 64-byte buffer fits the SHA-512 MAC.
TEST(Hmac, PublishedVectors) {
    for (const HmacVector& v : kHmacs) {
        SCOPED_TRACE(v.name);
        uint8_t out[64];
        uint64_t len = sizeof out;
        // The key length is an int in HmacFn, hence the cast from size_t.
        ASSERT_EQ(CommUtilRet::OK, v.fn(v.key.data(), static_cast<int>(v.key.size()),
                                        reinterpret_cast<const uint8_t*>(v.data.data()), v.data.size(), out, &len));
        EXPECT_EQ(std::string(v.mac), ToHex(out, len));
    }
}

// A zero-length key must still be a non-null pointer. &key with length 0 must match OpenSSL's HMAC
// over the same empty key, while a null key with length 0 gives CRYPTO_INIT_FAIL rather than
// ARGUMENTBAD.
TEST(Hmac, EmptyKeyIsValidNullKeyIsNot) {
    const Bytes data = Str("message");
    const uint8_t key = 0;
    uint8_t out[32], expected[32];
    uint64_t len = sizeof out;
    ASSERT_EQ(CommUtilRet::OK, CommUtil_hmac_sha256(&key, 0, data.data(), data.size(), out, &len));
    unsigned int elen = 0;
    // OpenSSL's one-shot HMAC returns null on failure, so the assertion guards the comparison that
    // follows.
    ASSERT_NE(nullptr, HMAC(EVP_sha256(), &key, 0, data.data(), data.size(), expected, &elen));
    EXPECT_EQ(ToHex(expected, elen), ToHex(out, len));

    // The previous call set len to 32, so it is reset to the capacity before the next call.
    len = sizeof out;
    EXPECT_EQ(CommUtilRet::CRYPTO_INIT_FAIL, CommUtil_hmac_sha256(nullptr, 0, data.data(), data.size(), out, &len));
}

// key, data, out and len are static so that the capture-less lambdas can reach them. Every lambda
// that passes &len resets it first, because all the calls share it.
TEST(Hmac, BadArgumentsGiveCodes) {
    static const Bytes key(16, 1), data(10, 2);
    static uint8_t out[64];
    static uint64_t len;
    const std::pair<const char*, std::function<uint32_t()>> calls[] = {
        {"empty data",
         [] {
             len = 64;
             // Zero-length data is rejected for HMAC, although the plain digests accept empty
             // input.
             return CommUtil_hmac_sha256(key.data(), 16, data.data(), 0, out, &len);
         }},
        {"null data",
         [] {
             len = 64;
             return CommUtil_hmac_sha256(key.data(), 16, nullptr, 10, out, &len);
         }},
        {"negative key length",
         [] {
             len = 64;
             // The key length is a signed int, so -1 can be passed and must be refused.
             return CommUtil_hmac_sha1(key.data(), -1, data.data(), 10, out, &len);
         }},
        {"null length", [] { return CommUtil_hmac_sha512(key.data(), 16, data.data(), 10, out, nullptr); }},
    };
    // Every row must give ARGUMENTBAD; c.first names the row that failed.
    for (const auto& c : calls) EXPECT_EQ(CommUtilRet::ARGUMENTBAD, c.second()) << c.first;
    // 31 is one byte short of the 32-byte HMAC-SHA-256 output.
    len = 31;
    EXPECT_EQ(CommUtilRet::BUFFER_TOO_SMALL, CommUtil_hmac_sha256(key.data(), 16, data.data(), 10, out, &len));
    len = 0;
    // A null output with len 0 is a size query here too, returning 64 for SHA-512.
    EXPECT_EQ(CommUtilRet::OK, CommUtil_hmac_sha512(key.data(), 16, data.data(), 10, nullptr, &len));
    EXPECT_EQ(64u, len);
}

// ---- Keccak-256 ----

std::string Keccak(const Bytes& data) {
    sha3_context ctx;
    sha3_Init256(&ctx);
    sha3_Update(&ctx, data.data(), data.size());
    return ToHex(sha3_Finalize(&ctx), 32);
}

TEST(Keccak256, PublishedVectors) {
    // Keccak-256 of the empty string: not SHA3-256's a7ffc6f8...
    EXPECT_EQ("c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470", Keccak(Bytes()));
    // Empty input is checked above only through the streaming helper, because CommUtil_sha3
    // refuses zero-length data.
    const std::pair<std::string, const char*> vectors[] = {
        {"abc", "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
        {"The quick brown fox jumps over the lazy dog",
         "4d741b6f1eb29cb2a9b9911c82f56fa8d73b04959d3d9d222895df6c0b28aa15"},
    };
    for (const auto& v : vectors) {
        uint8_t out[32];
        uint64_t len = sizeof out;
        const Bytes data = Str(v.first);
        // CommUtil_sha3 must return the Keccak-256 values, the same ones the streaming path
        // produces.
        ASSERT_EQ(CommUtilRet::OK, CommUtil_sha3(data.data(), data.size(), out, &len));
        EXPECT_EQ(32u, len);
        EXPECT_EQ(std::string(v.second), ToHex(out, 32)) << v.first;
    }
}

// Fetches OpenSSL's SHA3-256 through the provider API and frees it on each call. It serves as the
// reference for the hand-finished sponge below.
std::string OpenSslSha3(const Bytes& data) {
    uint8_t out[32];
    unsigned int len = 0;
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA3-256", nullptr);
    EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
    EVP_MD_free(md);
    return ToHex(out, len);
}

// The sponge with SHA-3's padding byte must give OpenSSL's SHA3-256: this checks
// the permutation and the absorbing at every length around the 136-byte rate.
TEST(Keccak256, SpongeDrivesSha3LikeOpenSsl) {
    // Lengths 0 to 300 cover empty input, exactly one and two full 136-byte blocks, and partial
    // tails: 300 is 2 × 136 + 28.
    for (size_t n = 0; n <= 300; ++n) {
        Bytes data(n);
        // The bytes depend on both i and n, so inputs of different lengths are not prefixes of one
        // another.
        for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 31 + n);
        sha3_context ctx;
        sha3_Init256(&ctx);
        // Absorb in uneven runs to cross word and block edges.
        size_t off = 0, step = 1;
        // Feeds the input in runs whose size follows step, so the runs end at varied offsets
        // within words and blocks.
        while (off < n) {
            const size_t take = std::min(step, n - off);
            sha3_Update(&ctx, data.data() + off, take);
            off += take;
            // Step sizes cycle through 1, 4, 13, 6, 2, 7, 5, 16, 15, 12, 3, 10, 14, 9, 11, 17 and
            // then back to 1, so every run length from 1 to 17 occurs.
            step = step * 3 % 17 + 1;
        }
        // Finishes by hand instead of calling sha3_Finalize. The partial word kept in saved is
        // XORed into the current state word, together with SHA-3's 0x06 domain byte at byteIndex.
        ctx.s[ctx.wordIndex] ^= ctx.saved ^ (static_cast<uint64_t>(0x06) << (8 * ctx.byteIndex));
        // The final 0x80 goes into the top byte of word 16. That is byte 16 × 8 + 7 = 135, the
        // last byte of the 136-byte rate (17 words).
        ctx.s[16] ^= 0x8000000000000000ULL;
        keccakf(ctx.s);
        uint8_t digest[32];
        // Squeezes the first 32 bytes of the state; byte i is taken from word i/8, little-endian
        // within the word.
        for (int i = 0; i < 32; ++i) digest[i] = static_cast<uint8_t>(ctx.s[i / 8] >> (8 * (i % 8)));
        ASSERT_EQ(OpenSslSha3(data), ToHex(digest, 32)) << n;
    }
}

// One byte of input is enough to show that Keccak's padding gives a different result from
// OpenSSL's SHA3-256.
TEST(Keccak256, DiffersFromSha3AndPadsAtTheRateEdge) {
    const Bytes one = {0x42};
    EXPECT_NE(OpenSslSha3(one), Keccak(one));

    // 135 bytes: 0x01 and 0x80 share the last rate byte, one permutation.
    sha3_context ctx;
    // 135 zero bytes stop at word 16, byte 7, the last rate byte. Keccak's 0x01 and the final 0x80
    // then share that byte as 0x81, and only one permutation runs.
    sha3_Init256(&ctx);
    const Bytes d135(135, 0);
    sha3_Update(&ctx, d135.data(), d135.size());
    EXPECT_EQ(16u, ctx.wordIndex);
    EXPECT_EQ(7u, ctx.byteIndex);
    const std::string h135 = ToHex(sha3_Finalize(&ctx), 32);
    // Zero input leaves the state all zero, so the expected state is zero except for 0x81 in the
    // top byte of word 16, permuted once.
    uint64_t manual[25] = {0};
    manual[16] = 0x8100000000000000ULL;
    keccakf(manual);
    uint8_t bytes[32];
    // The squeeze is the same as in the sponge test: little-endian bytes of words 0 to 3.
    for (int i = 0; i < 32; ++i) bytes[i] = static_cast<uint8_t>(manual[i / 8] >> (8 * (i % 8)));
    EXPECT_EQ(ToHex(bytes, 32), h135);

    // 136 bytes: permuted while absorbing, then once more after the padding.
    sha3_Init256(&ctx);
    const Bytes d136(136, 0);
    // 136 bytes fill the rate exactly, so the update itself permutes and wraps wordIndex back to
    // 0.
    sha3_Update(&ctx, d136.data(), d136.size());
    EXPECT_EQ(0u, ctx.wordIndex);
    // The expected value permutes the zero state once for the absorbed block. It then pads a fresh
    // block with 0x01 in byte 0 and 0x80 in byte 135, and permutes again.
    uint64_t twice[25] = {0};
    keccakf(twice);
    twice[0] ^= 0x01;
    twice[16] ^= 0x8000000000000000ULL;
    keccakf(twice);
    for (int i = 0; i < 32; ++i) bytes[i] = static_cast<uint8_t>(twice[i / 8] >> (8 * (i % 8)));
    EXPECT_EQ(ToHex(bytes, 32), ToHex(sha3_Finalize(&ctx), 32));
}

// CommUtil_sha3 follows the same sizing protocol as the other digests, with a fixed 32-byte
// output.
TEST(Keccak256, LengthProtocol) {
    const uint8_t data[3] = {1, 2, 3};
    uint64_t len = 0;
    EXPECT_EQ(CommUtilRet::OK, CommUtil_sha3(data, 3, nullptr, &len));
    EXPECT_EQ(32u, len);
    uint8_t out[32];
    // 31 is one byte short of the 32-byte Keccak-256 output.
    len = 31;
    EXPECT_EQ(CommUtilRet::BUFFER_TOO_SMALL, CommUtil_sha3(data, 3, out, &len));
    len = 32;
    // Zero-length data is ARGUMENTBAD here, unlike the digests in the table, which accept it.
    EXPECT_EQ(CommUtilRet::ARGUMENTBAD, CommUtil_sha3(data, 0, out, &len));
    EXPECT_EQ(CommUtilRet::ARGUMENTBAD, CommUtil_sha3(nullptr, 3, out, &len));
}

// ---- PBKDF2 ----

struct Pbkdf2Vector {
    // Describes one published PBKDF2 case. prfSize is the byte size the PRF is stated to produce,
    // and the length of key's hex sets the derived length requested.
    const char* name;
    HmacFn prf;
    uint64_t prfSize;
    std::string password;
    std::string salt;
    uint32_t iterations;
    const char* key;
};

// RFC 6070 (HMAC-SHA-1) and RFC 7914 section 11 (HMAC-SHA-256).
const Pbkdf2Vector kPbkdf2[] = {
    {"6070 c=1", CommUtil_hmac_sha1, 20, "password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
    {"6070 c=2", CommUtil_hmac_sha1, 20, "password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
    {"6070 c=4096", CommUtil_hmac_sha1, 20, "password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
    {"6070 25 bytes", CommUtil_hmac_sha1, 20, "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
     "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
    {"6070 nul", CommUtil_hmac_sha1, 20, std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096,
     "56fa6aa75548099dcc37d7f03425e0c3"},
    {"7914 c=1", CommUtil_hmac_sha256, 32, "passwd", "salt", 1,
     "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
     "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
    {"7914 c=80000", CommUtil_hmac_sha256, 32, "Password", "NaCl", 80000,
     "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
     "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
};

// The derived length is passed in bits, hence size × 8. The 25-byte SHA-1 case asks for 200 bits,
// which needs two 20-byte PRF blocks with the second cut to 5 bytes; the RFC 7914 cases need two
// full 32-byte blocks.
TEST(Pbkdf2, PublishedVectors) {
    for (const Pbkdf2Vector& v : kPbkdf2) {
        SCOPED_TRACE(v.name);
        const Bytes expected = Hex(v.key);
        // The output buffer is exactly the expected size, so any write past the key would land
        // outside the vector.
        Bytes out(expected.size());
        uint64_t len = out.size();
        ASSERT_EQ(CommUtilRet::OK,
                  CommUtil_pbkdf2(v.prf, v.prfSize, reinterpret_cast<const uint8_t*>(v.password.data()),
                                  v.password.size(), reinterpret_cast<const uint8_t*>(v.salt.data()), v.salt.size(),
                                  v.iterations, static_cast<uint32_t>(expected.size() * 8), out.data(), &len));
        EXPECT_EQ(ToHex(expected), ToHex(out));
        EXPECT_EQ(expected.size(), len);
    }
}

TEST(Pbkdf2, WritesExactlyTheDerivedKeyLength) {
    const Bytes pw = Str("password"), salt = Str("salt");
    Bytes out(64, 0xEE);
    uint64_t len = out.size();
    // 25 bits: 4 bytes, although one SHA-256 block gives 32.
    ASSERT_EQ(CommUtilRet::OK, CommUtil_pbkdf2(CommUtil_hmac_sha256, 32, pw.data(), pw.size(), salt.data(), salt.size(),
                                               1, 25, out.data(), &len));
    // 25 bits round up to ceil(25/8) = 4 bytes.
    EXPECT_EQ(4u, len);
    EXPECT_EQ(Bytes(60, 0xEE), Bytes(out.begin() + 4, out.end())) << "bytes past the derived key were written";

    // 256 bits need 32 bytes, so a capacity of 16 is too small.
    len = 16;
    EXPECT_EQ(CommUtilRet::BUFFER_TOO_SMALL, CommUtil_pbkdf2(CommUtil_hmac_sha256, 32, pw.data(), pw.size(),
                                                             salt.data(), salt.size(), 1, 256, out.data(), &len));
    // Unlike the digests, PBKDF2 writes the needed size back on BUFFER_TOO_SMALL.
    EXPECT_EQ(32u, len);

    // Empty salt is valid.
    len = 32;
    // A null salt with length 0 is accepted, here with two iterations.
    EXPECT_EQ(CommUtilRet::OK,
              CommUtil_pbkdf2(CommUtil_hmac_sha256, 32, pw.data(), pw.size(), nullptr, 0, 2, 256, out.data(), &len));
}

// The inputs are static for the capture-less lambdas, and every lambda resets the shared len
// first.
TEST(Pbkdf2, BadArgumentsGiveCodes) {
    static const Bytes pw = Str("pw"), salt = Str("salt");
    static Bytes out(64);
    static uint64_t len;
    const std::pair<const char*, std::function<uint32_t()>> calls[] = {
        {"null prf",
         [] {
             len = 64;
             return CommUtil_pbkdf2(nullptr, 32, pw.data(), 2, salt.data(), 4, 1, 256, out.data(), &len);
         }},
        {"zero prf size",
         [] {
             len = 64;
             return CommUtil_pbkdf2(CommUtil_hmac_sha256, 0, pw.data(), 2, salt.data(), 4, 1, 256, out.data(), &len);
         }},
        {"prf size not the prf's",
         [] {
             len = 64;
             return CommUtil_pbkdf2(CommUtil_hmac_sha256, 64, pw.data(), 2, salt.data(), 4, 1, 256, out.data(), &len);
         }},
        {"empty password",
         [] {
             len = 64;
             return CommUtil_pbkdf2(CommUtil_hmac_sha256, 32, pw.data(), 0, salt.data(), 4, 1, 256, out.data(), &len);
         }},
        {"zero iterations",
         [] {
             len = 64;
             return CommUtil_pbkdf2(CommUtil_hmac_sha256, 32, pw.data(), 2, salt.data(), 4, 0, 256, out.data(), &len);
         }},
        {"zero bits",
         [] {
             len = 64;
             return CommUtil_pbkdf2(CommUtil_hmac_sha256, 32, pw.data(), 2, salt.data(), 4, 1, 0, out.data(), &len);
         }},
        {"null salt with length",
         [] {
             len = 64;
             // A null salt is refused only when a nonzero length comes with it.
             return CommUtil_pbkdf2(CommUtil_hmac_sha256, 32, pw.data(), 2, nullptr, 4, 1, 256, out.data(), &len);
         }},
        {"null output",
         [] {
             len = 64;
             return CommUtil_pbkdf2(CommUtil_hmac_sha256, 32, pw.data(), 2, salt.data(), 4, 1, 256, nullptr, &len);
         }},
    };
    // Every row must give ARGUMENTBAD; c.first names the row that failed.
    for (const auto& c : calls) EXPECT_EQ(CommUtilRet::ARGUMENTBAD, c.second()) << c.first;
    // A PRF whose output does not fit the stated size passes its own code on.
    len = 64;
    EXPECT_EQ(CommUtilRet::BUFFER_TOO_SMALL,
              CommUtil_pbkdf2(CommUtil_hmac_sha512, 32, pw.data(), 2, salt.data(), 4, 1, 256, out.data(), &len));
}

// ---- Base64 ----

TEST(Base64, Rfc4648Vectors) {
    // The inputs of lengths 1 to 6 cover every remainder mod 3, so the output ends in two, one or
    // no '=' characters.
    const std::pair<std::string, std::string> vectors[] = {
        {"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.first);
        char text[16];
        uint64_t len = sizeof text;
        ASSERT_EQ(CommUtilRet::OK,
                  CommUtil_EncodeBase64(reinterpret_cast<const uint8_t*>(v.first.data()), v.first.size(), text, &len));
        EXPECT_EQ(v.second, std::string(text));
        EXPECT_EQ(v.second.size() + 1, len);

        uint8_t bytes[16];
        len = sizeof bytes;
        // The decoder takes the text length without the terminator and reports the number of
        // decoded bytes in len.
        ASSERT_EQ(CommUtilRet::OK, CommUtil_DecodeBase64(v.second.data(), v.second.size(), bytes, &len));
        EXPECT_EQ(v.first, std::string(reinterpret_cast<char*>(bytes), len));
    }
}

TEST(Base64, LengthsAndNoLineBreaks) {
    const uint8_t data[100] = {0};
    // Encoded size is 4 × ceil(n/3) + 1 for the terminator: 1 to 3 bytes give 5, 4 bytes give 9,
    // and 100 bytes give 4 × 34 + 1 = 137.
    const std::pair<uint64_t, uint64_t> sizes[] = {{1, 5}, {2, 5}, {3, 5}, {4, 9}, {100, 137}};
    for (const auto& s : sizes) {
        uint64_t len = 0;
        ASSERT_EQ(CommUtilRet::OK, CommUtil_EncodeBase64(data, s.first, nullptr, &len));
        EXPECT_EQ(s.second, len) << s.first;
    }
    char text[137];
    uint64_t len = 136;
    EXPECT_EQ(CommUtilRet::BUFFER_TOO_SMALL, CommUtil_EncodeBase64(data, 100, text, &len));
    EXPECT_EQ(137u, len);
    ASSERT_EQ(CommUtilRet::OK, CommUtil_EncodeBase64(data, 100, text, &len));
    // 136 characters come out on a single line; the encoder inserts no line breaks even past
    // typical wrap widths.
    EXPECT_EQ(136u, std::strlen(text));
    EXPECT_EQ(nullptr, std::strchr(text, '\n'));
}

TEST(Base64, DecodingErrorsAndWhiteSpace) {
    uint8_t out[16];
    uint64_t len = sizeof out;
    // These inputs have a length that is not a multiple of 4 with no padding, a character outside
    // the alphabet, and padding before data. Each must give CRYPTO_UPDATE_FAIL.
    const std::string bad[] = {"QUJDQQ", "QU*D", "Q===QUJD"};
    for (const std::string& t : bad) {
        len = sizeof out;
        EXPECT_EQ(CommUtilRet::CRYPTO_UPDATE_FAIL, CommUtil_DecodeBase64(t.data(), t.size(), out, &len)) << t;
    }
    // The decoder must skip the embedded newline and still yield six bytes.
    const std::string spaced = "Zm9v\nYmFy";
    len = sizeof out;
    ASSERT_EQ(CommUtilRet::OK, CommUtil_DecodeBase64(spaced.data(), spaced.size(), out, &len));
    EXPECT_EQ("foobar", std::string(reinterpret_cast<char*>(out), len));
    // 5 is one short of the 6 decoded bytes. The decoder then reports the needed 6.
    len = 5;
    EXPECT_EQ(CommUtilRet::BUFFER_TOO_SMALL, CommUtil_DecodeBase64(spaced.data(), spaced.size(), out, &len));
    EXPECT_EQ(6u, len);
    // Zero-length input is ARGUMENTBAD for both decoding and encoding.
    EXPECT_EQ(CommUtilRet::ARGUMENTBAD, CommUtil_DecodeBase64(spaced.data(), 0, out, &len));
    EXPECT_EQ(CommUtilRet::ARGUMENTBAD, CommUtil_EncodeBase64(out, 0, nullptr, &len));
}

}  // namespace
