// The key-operation frame's parts on their own: the body writer's length
// fields and limit, the SM2 ciphertext splitter, the release of marked
// buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/crypto/crypto_test_util.h"
#include "byte_runs.h"
#include "COSAPI/skf/SKFKeyOp.h"

namespace {

using cryptotest::Hex;
using Bytes = std::vector<uint8_t>;
using qvtest::Cat;
using qvtest::Counting;

// Copies the body's bytes into a vector so each test can compare them with a Hex(...) result using
// EXPECT_EQ.
Bytes Of(const SKFBody& b) {
    return Bytes(b.data(), b.data() + b.size());
}

// The expected bytes trace each call in order: 7F, then 0102 and 03040506 with the high byte
// first. Each lenBytes call writes its length (0003 or 00000003) before the bytes. A null pointer
// with length 0 writes only a 32-bit zero length, and len16 of 0xFFFF is the largest value a
// 16-bit length field accepts.
TEST(SKFBodyWriter, FieldsHighByteFirst) {
    SKFBody body;
    SKFBodyWriter w = body.writer();
    const Bytes id = Hex("41 42 43");
    w.u8(0x7F);
    w.be16(0x0102);
    w.be32(0x03040506);
    w.lenBytes16(id.data(), id.size());
    w.lenBytes32(id.data(), id.size());
    w.lenBytes32(nullptr, 0);
    w.len16(0xFFFF);
    ASSERT_EQ(w.status(), COSRet::OK);
    EXPECT_EQ(Of(body), Hex("7F 0102 03040506 0003 414243 00000003 414243 00000000 FFFF"));
}

// Each case writes into a fresh body. The writer must then report DATA_LEN_ERROR, and the body
// must hold only the bytes written before the refusal.
TEST(SKFBodyWriter, RefusesWhatDoesNotFit) {
    struct Case {
        const char* what;
        void (*write)(SKFBodyWriter& w);
        size_t kept;  // bytes written before the refusal
    } cases[] = {
        {"len16 of 65,536", [](SKFBodyWriter& w) { w.len16(0x10000); }, 0},
        {"len32 of 2^32", [](SKFBodyWriter& w) { w.len32(0x100000000ull); }, 0},
        {"lenBytes32 of 2^32 + 1: no field, no bytes",
         [](SKFBodyWriter& w) {
             // b spans one byte but the length claims 2^32 + 1, which no 32-bit length field can
             // hold. The test expects the refusal before any byte is read, leaving only be16's two
             // bytes.
             const unsigned char b = 0;
             w.be16(1);
             w.lenBytes32(&b, 0x100000001ull);
         },
         2},
        {"a body past 65,535 bytes",
         [](SKFBodyWriter& w) {
             // be32's 4 bytes plus 0xFFFC (65,532) bytes make 65,536, one past the 65,535-byte
             // limit. So the run is refused whole and only the 4 bytes stay.
             const Bytes big(0xFFFC, 1);
             w.be32(0);
             w.bytes(big.data(), big.size());
         },
         4},
        {"nothing after a refusal",
         [](SKFBodyWriter& w) {
             // The refusal sticks: be32 after it adds nothing, the size stays 0 and the status
             // stays DATA_LEN_ERROR.
             w.len16(0x10000);
             w.be32(7);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SKFBody body;
        SKFBodyWriter w = body.writer();
        c.write(w);
        EXPECT_FALSE(w.ok());
        EXPECT_EQ(w.status(), COSRet::DATA_LEN_ERROR);
        EXPECT_EQ(body.size(), c.kept);
    }
    // Exactly 65,535 bytes fit.
    SKFBody body;
    SKFBodyWriter w = body.writer();
    // 0xFFFF bytes fill the body to exactly the 65,535-byte limit, so the status must stay OK.
    const Bytes full(0xFFFF, 2);
    w.bytes(full.data(), full.size());
    EXPECT_EQ(w.status(), COSRet::OK);
}

// The expected body is C1 and C3 copied as given, then a 4-byte big-endian C2 length, then C2. For
// 256 bits and 112 bytes, the head is 64 + 32 = 96, C2 is 16 bytes and the length field is
// 00000010. Refused inputs must leave the body empty.
TEST(SKFSM2Cipher, SplitsWithTheC2Length) {
    struct Case {
        uint32_t bits;
        size_t cipherLen;
        uint32_t ret;
        Bytes lengthField;
    } cases[] = {
        {256, 112, COSRet::OK, Hex("00000010")},  // C1 64, C3 32, C2 16
        {256, 96, COSRet::OK, Hex("00000000")},   // no C2
        {255, 95, COSRet::OK, Hex("00000000")},   // C1 of 63 bytes
        {256, 95, COSRet::ARGUMENTBAD, {}},       // one byte short of C1 and C3
        {256, 0, COSRet::ARGUMENTBAD, {}},       {0xFFFFFFFF, 1000, COSRet::ARGUMENTBAD, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cipherLen);
        const Bytes cipher = Counting(c.cipherLen, 1);
        SKFBody body;
        SKFBodyWriter w = body.writer();
        ASSERT_EQ(SKF_PutSM2Cipher(w, c.bits, cipher.data(), cipher.size()), c.ret);
        if (c.ret != COSRet::OK) {
            EXPECT_EQ(body.size(), 0u);
            continue;
        }
        // head is C1 plus the 32-byte C3, with C1 taken as bits >> 2. For 256 bits that is 64 + 32
        // = 96; for 255 bits it is 63 + 32 = 95.
        const size_t head = (c.bits >> 2) + 32;
        Bytes want(cipher.begin(), cipher.begin() + static_cast<std::ptrdiff_t>(head));
        want.insert(want.end(), c.lengthField.begin(), c.lengthField.end());
        want.insert(want.end(), cipher.begin() + static_cast<std::ptrdiff_t>(head), cipher.end());
        EXPECT_EQ(Of(body), want);
    }
    SKFBody body;
    SKFBodyWriter w = body.writer();
    // A null cipher with a nonzero length is refused rather than read.
    EXPECT_EQ(SKF_PutSM2Cipher(w, 256, nullptr, 200), COSRet::ARGUMENTBAD);
}

// C1 of a given size (2 * (bits/8) for 255 bits: 62 bytes, not 63).
TEST(SKFSM2Cipher, GivenC1Size) {
    // With a given C1 of 62 bytes, 94 bytes leave exactly 32 for C3 and nothing for C2. The body
    // is therefore the cipher followed by a zero length.
    const Bytes cipher = Counting(94, 1);
    SKFBody body;
    SKFBodyWriter w = body.writer();
    ASSERT_EQ(SKF_PutSM2CipherC1(w, 62, cipher.data(), cipher.size()), COSRet::OK);
    Bytes want = cipher;
    want.insert(want.end(), 4, 0);  // no C2
    EXPECT_EQ(Of(body), want);
    SKFBody refused;
    SKFBodyWriter r = refused.writer();
    // C1 of 63 leaves only 31 bytes for C3, so it is refused. A C1 near UINT64_MAX, where adding
    // C3's 32 bytes would pass 64 bits, is refused too. Both refusals leave the body empty.
    EXPECT_EQ(SKF_PutSM2CipherC1(r, 63, cipher.data(), cipher.size()), COSRet::ARGUMENTBAD);
    EXPECT_EQ(SKF_PutSM2CipherC1(r, UINT64_MAX - 8, cipher.data(), cipher.size()), COSRet::ARGUMENTBAD);
    EXPECT_EQ(refused.size(), 0u);
}

// One call to the release hook: the buffer kind, its size, whether it was marked key-bearing, and
// whether every byte was zero when shown.
struct KeyOpRelease {
    SKFBufferKind kind;
    size_t size;
    bool keyBearing;
    bool cleared;
};
// Filled by RecordKeyOpRelease; each test clears it before installing the hook.
std::vector<KeyOpRelease> g_keyOpReleases;

// Checks every byte for zero; a zero-length buffer counts as cleared.
void RecordKeyOpRelease(SKFBufferKind kind, const void* p, size_t n, SKFKeyBearing keyBearing) {
    const auto* b = static_cast<const unsigned char*>(p);
    bool cleared = true;
    for (size_t i = 0; i < n; ++i) cleared = cleared && b[i] == 0;
    g_keyOpReleases.push_back({kind, n, keyBearing == SKFKeyBearing::Yes, cleared});
}

// The hook is installed before the two bodies exist and removed after their scope ends, so exactly
// their releases are recorded. secret is declared after plain and destroyed first, so it is entry
// 0. Its recorded size is 40 writes of 32 bytes, 1280, and it must arrive zeroed. plain, unmarked,
// must arrive with its bytes left in place.
TEST(SKFRelease, MarkedBodiesAreClearedOnRelease) {
    g_keyOpReleases.clear();
    SKF_SetReleaseHook(RecordKeyOpRelease);
    const Bytes key = Counting(32, 0x90);
    {
        SKFBody plain;
        SKFBody secret(SKFKeyBearing::Yes);
        SKFBodyWriter wp = plain.writer();
        SKFBodyWriter ws = secret.writer();
        wp.bytes(key.data(), key.size());
        // Growth: each block given back on the way is cleared too.
        for (int i = 0; i < 40; ++i) ws.bytes(key.data(), key.size());
    }
    SKF_SetReleaseHook(nullptr);
    ASSERT_EQ(g_keyOpReleases.size(), 2u);
    EXPECT_TRUE(g_keyOpReleases[0].keyBearing);
    EXPECT_EQ(g_keyOpReleases[0].size, 40u * 32);
    EXPECT_TRUE(g_keyOpReleases[0].cleared);
    EXPECT_FALSE(g_keyOpReleases[1].keyBearing);
    EXPECT_FALSE(g_keyOpReleases[1].cleared);
    // A null buffer is not shown.
    SKF_SetReleaseHook(RecordKeyOpRelease);
    // A null pointer with a nonzero size must not reach the hook, so the count stays at 2.
    SKF_ReleaseBuffer(SKFBufferKind::Reply, nullptr, 10, SKFKeyBearing::Yes);
    SKF_SetReleaseHook(nullptr);
    EXPECT_EQ(g_keyOpReleases.size(), 2u);
}

// 00 00 01 00, C1 (64), C3 (32), 00 00 00 10, C2 (16), handle 00 05.
const Bytes kReplyC1C3 = Counting(96, 0x10);
const Bytes kReplyC2 = Counting(16, 0xC0);
// Cat joins two runs at a time. The reply is 4 + 96 + 4 + 16 + 2 = 122 bytes.
const Bytes kSm2CipherReply = Cat(Cat(Cat(Cat(Hex("00000100"), kReplyC1C3), Hex("00000010")), kReplyC2), Hex("0005"));

// 00000100 gives 256 bits, and C1 plus C3 (96) plus C2 (16) give cipherLen 112. With the handle
// flag true, the last two bytes 0005 become handle 5. SKF_CopySM2Cipher must write C1, C3 and C2
// back to back, without the length field.
TEST(SKFReplyReaders, SM2CipherReply) {
    SKFSM2CipherReply c;
    ASSERT_EQ(SKF_ReadSM2CipherReply(kSm2CipherReply.data(), kSm2CipherReply.size(), true, &c), COSRet::OK);
    EXPECT_EQ(c.bits, 256u);
    EXPECT_EQ(c.handle, 5u);
    ASSERT_EQ(c.cipherLen(), 112u);
    Bytes out(112);
    SKF_CopySM2Cipher(c, out.data());
    EXPECT_EQ(out, Cat(kReplyC1C3, kReplyC2));
    // Without the handle the same reply minus its last two bytes.
    SKFSM2CipherReply d;
    ASSERT_EQ(SKF_ReadSM2CipherReply(kSm2CipherReply.data(), kSm2CipherReply.size() - 2, false, &d), COSRet::OK);
    EXPECT_EQ(d.cipherLen(), 112u);
    // C2 of 0: the handle right after the length field.
    const Bytes empty = Cat(Cat(Cat(Hex("00000100"), kReplyC1C3), Hex("00000000")), Hex("0007"));
    ASSERT_EQ(SKF_ReadSM2CipherReply(empty.data(), empty.size(), true, &d), COSRet::OK);
    EXPECT_EQ(d.cipherLen(), 96u);
    EXPECT_EQ(d.handle, 7u);
    // Bit length 255: C1 of 63 bytes.
    const Bytes odd = Cat(Cat(Hex("000000FF"), Counting(95, 1)), Hex("00000000"));
    ASSERT_EQ(SKF_ReadSM2CipherReply(odd.data(), odd.size(), false, &d), COSRet::OK);
    EXPECT_EQ(d.c1c3Len, 95u);
}

// Each prefix of the reply must fail, and bits must keep its preset 77. The reader is thus
// expected to change its output only once the whole reply checks out.
TEST(SKFReplyReaders, CutRepliesAreRefusedUntouched) {
    // Every length short of the whole reply, and lengths that point past it.
    for (size_t n = 0; n < kSm2CipherReply.size(); ++n) {
        SCOPED_TRACE(n);
        SKFSM2CipherReply c;
        c.bits = 77;
        EXPECT_EQ(SKF_ReadSM2CipherReply(kSm2CipherReply.data(), n, true, &c), COSRet::RECEIVE_DATA_INVALID);
        EXPECT_EQ(c.bits, 77u);
    }
    // The bad replies are: a bit length of FFFFFFFF, whose C1 cannot fit in 200 bytes; a C2 length
    // of FFFFFFFF with two bytes after it; and a C2 length of 0x11 with no C2 bytes at all.
    for (const Bytes& bad :
         {Cat(Hex("FFFFFFFF"), Counting(200, 1)), Cat(Cat(Hex("00000100"), kReplyC1C3), Hex("FFFFFFFF 0102")),
          Cat(Cat(Hex("00000100"), kReplyC1C3), Hex("00000011"))}) {
        SKFSM2CipherReply c;
        EXPECT_EQ(SKF_ReadSM2CipherReply(bad.data(), bad.size(), false, &c), COSRet::RECEIVE_DATA_INVALID);
    }
    // The reply is 257 bits, a 64-byte temporary key, then a 4-byte handle 00012345. Every shorter
    // length must fail and leave bits at its starting 0.
    const Bytes agreement = Cat(Cat(Hex("00000101"), Counting(64, 1)), Hex("00012345"));
    SKFAgreementReply a;
    ASSERT_EQ(SKF_ReadAgreementReply(agreement.data(), agreement.size(), &a), COSRet::OK);
    EXPECT_EQ(a.bits, 257u);
    EXPECT_EQ(a.tempKeyLen, 64u);
    EXPECT_EQ(a.handleField, 0x12345u);
    for (size_t n = 0; n < agreement.size(); ++n) {
        SKFAgreementReply b;
        EXPECT_EQ(SKF_ReadAgreementReply(agreement.data(), n, &b), COSRet::RECEIVE_DATA_INVALID) << n;
        EXPECT_EQ(b.bits, 0u);
    }
    // Two keys, then a 4-byte handle or a 2-byte key id.
    const Bytes tmp = Counting(64, 0x80);
    // In the two-key form, the second key carries its own bit length, 0x102 (258). handleLen picks
    // the width of the trailing field, which is read big-endian into handleField: 0005 as 5 or
    // 00012345 as 0x12345. Every truncation must fail without touching the output.
    for (uint64_t handleLen : {kSKFAgreementHandleLen, kSKFKeyIdLen}) {
        SCOPED_TRACE(handleLen);
        const Bytes two = Cat(Cat(Cat(Cat(Hex("00000100"), Counting(64, 1)), Hex("00000102")), tmp),
                              handleLen == kSKFKeyIdLen ? Hex("0005") : Hex("00012345"));
        SKFAgreementReply t;
        ASSERT_EQ(SKF_ReadAgreementReply(two.data(), two.size(), &t, true, handleLen), COSRet::OK);
        EXPECT_EQ(t.bits, 256u);
        EXPECT_EQ(t.bits2, 258u);
        EXPECT_EQ(Bytes(t.key2, t.key2 + t.key2Len), tmp);
        EXPECT_EQ(t.handleField, handleLen == kSKFKeyIdLen ? 5u : 0x12345u);
        for (size_t n = 0; n < two.size(); ++n) {
            SKFAgreementReply b;
            EXPECT_EQ(SKF_ReadAgreementReply(two.data(), n, &b, true, handleLen), COSRet::RECEIVE_DATA_INVALID) << n;
            EXPECT_EQ(b.bits, 0u);
        }
    }
    // A 4-byte length of 3 is followed by its three bytes, and at must point at them inside plain.
    // Every shorter input must fail and leave len at 99.
    const Bytes plain = Cat(Hex("00000003"), Hex("AABBCC"));
    const unsigned char* at = nullptr;
    uint64_t len = 99;
    ASSERT_EQ(SKF_ReadLengthPrefixed(plain.data(), plain.size(), &at, &len), COSRet::OK);
    EXPECT_EQ(Bytes(at, at + len), Hex("AABBCC"));
    for (size_t n = 0; n < plain.size(); ++n) {
        len = 99;
        EXPECT_EQ(SKF_ReadLengthPrefixed(plain.data(), n, &at, &len), COSRet::RECEIVE_DATA_INVALID);
        EXPECT_EQ(len, 99u);
    }
}

// The expected lengths fit two rules: kind 1 with 2 * (bits / 8) bytes, and kind 0 with bits / 8 +
// 4 bytes. For 256 bits these give 64, and for 2048 bits 260. At 32 bits both rules give 8 and
// kind 1 is expected. On failure the bits already read still show, kind stays 9 and materialLen
// stays 0.
TEST(SKFReplyReaders, PublicKeyAndSignature) {
    struct Case {
        Bytes reply;
        uint32_t ret;
        uint32_t bits;
        uint8_t kind;
        size_t n;
    } cases[] = {
        {Cat(Hex("00000100"), Counting(64, 1)), COSRet::OK, 256, 1, 64},
        {Cat(Hex("00000800"), Counting(260, 1)), COSRet::OK, 2048, 0, 260},
        {Cat(Hex("00000020"), Counting(8, 1)), COSRet::OK, 32, 1, 8},  // both rules give 8: ECC first
        {Cat(Hex("00000100"), Counting(63, 1)), COSRet::RECEIVE_DATA_INVALID, 256, 9, 0},
        {Hex("000001"), COSRet::RECEIVE_DATA_INVALID, 0, 9, 0},
    };
    for (const Case& c : cases) {
        SKFPublicKeyReply k;
        k.kind = 9;
        EXPECT_EQ(SKF_ReadPublicKeyReply(c.reply.data(), c.reply.size(), &k), c.ret);
        EXPECT_EQ(k.bits, c.bits);
        EXPECT_EQ(k.kind, c.kind);
        EXPECT_EQ(k.materialLen, c.n);
    }
    struct SigCase {
        Bytes reply;
        uint32_t ret;
        uint32_t bits;
        size_t n;
    } sigs[] = {
        {Cat(Hex("00000100"), Counting(64, 1)), COSRet::OK, 256, 64},
        {Cat(Hex("00000100"), Counting(70, 1)), COSRet::OK, 256, 64},
        {Cat(Hex("00000100"), Counting(63, 1)), COSRet::RECEIVE_DATA_INVALID, 256, 0},
        {Hex("000001"), COSRet::RECEIVE_DATA_INVALID, 0, 0},
        {Hex("FFFFFFFF"), COSRet::RECEIVE_DATA_INVALID, 0xFFFFFFFF, 0},
    };
    // A 256-bit signature takes 64 bytes, and bytes past them are ignored (70 gives 64). Fewer
    // than 64 fails. The bit length read, even FFFFFFFF, is kept on failure while signatureLen
    // stays 0.
    for (const SigCase& c : sigs) {
        SKFSignatureReply s;
        EXPECT_EQ(SKF_ReadSignatureReply(c.reply.data(), c.reply.size(), &s), c.ret);
        EXPECT_EQ(s.bits, c.bits);
        EXPECT_EQ(s.signatureLen, c.n);
    }
}

}  // namespace
