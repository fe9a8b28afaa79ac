// External ECC key pairs and their records, the second-version session-key
// import and initialisations, and the twenty session-key, cipher, digest and
// MAC operations sending the same APDUs on every binding: tables of cases
// (arguments, the exact APDU, the scripted reply, the answer and the outputs)
// on every binding over its sender and the fake transport, and on the
// facade connections of the smart-key COS types (the serial key's on the
// simulator).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/skf/SKFBindings.h"
#include "COSAPI/skf/SKFKeyOp.h"
#include "COSAPI/skf/SKFRecords.h"
#include "skf_binding_fixture.h"
#include "skf_facade.h"
#include "skf_peer.h"

namespace {

using namespace qvtest;  // the bindings' rows, fixture and golden-case helpers

// Fixture run once per BindingCase (GetParam); it drives the binding's api against a scripted peer
// that records each command and whether it went encrypted.
class SKFV2Test : public SKFBindingFixture {
protected:
    // Runs a table plain and again with the sender's key block installed.
    // The second versions and genExtECCKey pass no crypt parameter: their
    // commands go plain; a first version (no "_v2" in its name, in a table
    // that is not allSecond) goes encrypted where the binding sends so.
    void RunPlainAndKeyed(const std::vector<Golden>& cases, bool allSecond) {
        // The plain pass must come first: installKey is never undone inside the test, so the key
        // block stays installed for every case of the second pass.
        for (bool keyed : {false, true}) {
            SCOPED_TRACE(keyed ? "key block" : "plain");
            if (keyed) GetParam().installKey(sender.get());
            for (const Golden& c : cases) {
                SCOPED_TRACE(c.what);
                // Every scripted step is queued before the call. Done() then checks that the call
                // used all of them, in order.
                for (const ApduStep& step : c.script) peer->Expect(step.apdu, step.data, step.sw);
                const size_t before = Writes();
                EXPECT_EQ(c.call(*api, handle, ctx()), c.ret);
                // A case with no script is one the binding must reject before any transport
                // traffic, so the write count may not move.
                if (c.script.empty()) {
                    EXPECT_EQ(Writes(), before);
                }
                // Which version a case is comes only from its name. Renaming a row to add or drop
                // "_v2" flips the encryption it is expected to use, e.g. "encryptInit padding flag
                // and feedback" counts as a first version.
                const bool second = allSecond || std::string(c.what).find("_v2") != std::string::npos;
                const bool encrypted = keyed && !second && GetParam().sendsEncrypted;
                // Each command recorded for this case must carry the same flag: all plain, or all
                // encrypted when keyed, first-version and the binding sends encrypted.
                for (bool e : peer->Encrypted()) EXPECT_EQ(e, encrypted);
                EXPECT_TRUE(peer->Done());
            }
        }
    }

    // Runs the twenty calls of SameApduCases and compares what the key got.
    void SendsTheSameApdus();
};

// Application id, container id, algorithm id.
Bytes Head(uint16_t app, uint16_t container, uint32_t alg) {
    // Eight big-endian bytes; Head(1, 2, 0x401) gives 00 01 00 02 00 00 04 01.
    return Cat(Cat(Be16(app), Be16(container)), Be32(alg));
}

// ---- genExtECCKey ----

Bytes BlobBytes(const void* p, size_t n) {
    // Copies the raw bytes, padding included, so two records compare equal only if every byte
    // matches.
    const auto* b = static_cast<const uint8_t*>(p);
    return Bytes(b, b + n);
}
template <class T>
Bytes BlobBytes(const T& r) {
    return BlobBytes(&r, sizeof(r));
}

// The records a reply gives for bits: each value at the start of its field.
void Want(uint16_t bits, const Bytes& reply, _COSAPI_SKF_ECCPUBLICKEYBLOB* pub, _COSAPI_SKF_ECCPRIVATEKEYBLOB* pri) {
    // c is bits / 8, truncated: 256 gives 32, 257 gives 32, 519 gives 64 and 7 gives 0. X comes
    // from reply[0, c), Y from [c, 2c) and the private value from [2c, 3c); the rest of each field
    // stays zero.
    const size_t c = bits / 8;
    std::memset(pub, 0, sizeof(*pub));
    std::memset(pri, 0, sizeof(*pri));
    pub->BitLen = bits;
    pri->BitLen = bits;
    // With fewer than 8 bits nothing is copied; only BitLen is set and both records are otherwise
    // zero.
    if (c == 0) return;
    std::memcpy(pub->XCoordinate, reply.data(), c);
    std::memcpy(pub->YCoordinate, reply.data() + c, c);
    std::memcpy(pri->PrivateKey, reply.data() + 2 * c, c);
}

Golden V2GenExt(const char* what, uint16_t bits, std::vector<ApduStep> script, uint32_t ret, bool nullPub = false,
              bool nullPri = false) {
    // The expected values come from the first scripted reply. A case with no script has no reply,
    // which is only used when the call fails.
    const Bytes reply = script.empty() ? Bytes{} : script[0].data;
    // Records are expected to change only when the call answers OK.
    const bool filled = ret == COSRet::OK;
    return {what, std::move(script),
            [=](SKFAPI& api, void* h, void* ctx) {
                _COSAPI_SKF_ECCPUBLICKEYBLOB pub;
                _COSAPI_SKF_ECCPRIVATEKEYBLOB pri;
                // The 0xAA sentinel shows any byte the call touched. The wanted records start from
                // the same pattern, so a failing call must leave them byte for byte as they were.
                std::memset(&pub, 0xAA, sizeof(pub));
                std::memset(&pri, 0xAA, sizeof(pri));
                const uint32_t r = api.genExtECCKey(h, ctx, bits, nullPub ? nullptr : &pub, nullPri ? nullptr : &pri);
                _COSAPI_SKF_ECCPUBLICKEYBLOB wantPub;
                _COSAPI_SKF_ECCPRIVATEKEYBLOB wantPri;
                std::memset(&wantPub, 0xAA, sizeof(wantPub));
                std::memset(&wantPri, 0xAA, sizeof(wantPri));
                if (filled) Want(bits, reply, &wantPub, &wantPri);
                // Success overwrites every byte; a failure none.
                EXPECT_EQ(BlobBytes(pub), BlobBytes(wantPub));
                EXPECT_EQ(BlobBytes(pri), BlobBytes(wantPri));
                return r;
            },
            ret};
}

TEST_P(SKFV2Test, GenExtECCKey) {
    // 96 bytes are three 32-byte values for 256 bits; 192 bytes are three 64-byte values for 519
    // bits.
    const Bytes r96 = Counting(96, 1);
    const Bytes r192 = Counting(192, 1);
    // The command for 256 bits; the other rows build theirs with Case4, with the bit length as two
    // big-endian bytes (257 as 01 01, 519 as 02 07).
    const Bytes apdu256 = Hex("80 F3 00 00 00 00 02 01 00 00 00");
    // 0, 520 and 65535 bits and null records fail before anything is sent. A 95-byte or empty
    // reply is shorter than three 32-byte values, and a longer reply is accepted with the extra
    // bytes ignored.
    const std::vector<Golden> cases = {
        V2GenExt("256 bits", 256, {{apdu256, r96}}, COSRet::OK),
        V2GenExt("257 bits copy 32 bytes each", 257, {{Case4(0xF3, 0, 0, Hex("01 01"), 0), r96}}, COSRet::OK),
        V2GenExt("7 bits copy none", 7, {{Case4(0xF3, 0, 0, Hex("00 07"), 0)}}, COSRet::OK),
        V2GenExt("519 bits fill the fields", 519, {{Case4(0xF3, 0, 0, Hex("02 07"), 0), r192}}, COSRet::OK),
        V2GenExt("a longer reply", 256, {{apdu256, r192}}, COSRet::OK),
        V2GenExt("bit length 0", 0, {}, COSRet::ARGUMENTBAD),
        V2GenExt("520 bits do not fit", 520, {}, COSRet::ARGUMENTBAD),
        V2GenExt("65535 bits", 65535, {}, COSRet::ARGUMENTBAD),
        V2GenExt("null public key", 256, {}, COSRet::ARGUMENTBAD, true, false),
        V2GenExt("null private key", 256, {}, COSRet::ARGUMENTBAD, false, true),
        V2GenExt("refused", 256, {{apdu256, {}, 0x6A82}}, COSRet::FILE_NOT_FOUND),
        V2GenExt("95-byte reply", 256, {{apdu256, Counting(95, 1)}}, COSRet::RECEIVE_DATA_INVALID),
        V2GenExt("empty reply", 256, {{apdu256, {}}}, COSRet::RECEIVE_DATA_INVALID),
    };
    // allSecond: genExtECCKey passes no crypt parameter, so every row goes plain even with the key
    // block installed.
    RunPlainAndKeyed(cases, true);
}

// One released buffer as the hook saw it: whether it was a reply, whether it was marked
// key-bearing, and whether all its bytes were zero.
struct V2Release {
    bool reply;
    bool keyBearing;
    bool cleared;
};
// A global because the release hook is a plain function and cannot capture. It points at the
// test's local vector only while the hook is installed.
std::vector<V2Release>* g_v2Releases = nullptr;
void RecordV2Release(SKFBufferKind kind, const void* p, size_t n, SKFKeyBearing keyBearing) {
    const auto* b = static_cast<const unsigned char*>(p);
    bool zero = true;
    // Every byte is checked; an empty buffer counts as cleared.
    for (size_t i = 0; i < n; ++i) zero = zero && b[i] == 0;
    g_v2Releases->push_back({kind == SKFBufferKind::Reply, keyBearing == SKFKeyBearing::Yes, zero});
}

// The reply holds the private value: it is cleared when released, also when
// it is refused.
TEST_P(SKFV2Test, GenExtECCKeyReplyIsCleared) {
    std::vector<V2Release> released;
    g_v2Releases = &released;
    // Installed before both calls and removed at 159 before the pointer is reset. A release after
    // the test would otherwise write through a dangling pointer.
    SKF_SetReleaseHook(RecordV2Release);
    _COSAPI_SKF_ECCPUBLICKEYBLOB pub;
    _COSAPI_SKF_ECCPRIVATEKEYBLOB pri;
    peer->Answer(Counting(96, 1));
    EXPECT_EQ(api->genExtECCKey(handle, ctx(), 256, &pub, &pri), COSRet::OK);
    // A 95-byte reply fails the length check, but its buffer must still be released cleared.
    peer->Answer(Counting(95, 1));
    EXPECT_EQ(api->genExtECCKey(handle, ctx(), 256, &pub, &pri), COSRet::RECEIVE_DATA_INVALID);
    SKF_SetReleaseHook(nullptr);
    g_v2Releases = nullptr;
    size_t replies = 0;
    for (const V2Release& r : released) {
        if (!r.reply) continue;
        replies++;
        EXPECT_TRUE(r.keyBearing);
        EXPECT_TRUE(r.cleared);
    }
    // Exactly one reply release per call, the failing one included; releases of other kinds are
    // skipped above.
    EXPECT_EQ(replies, 2u);
}

// ---- importSessionKey_v2 ----

Golden ImportV2(const char* what, uint32_t wrapAlg, uint32_t bits, Bytes key, std::vector<ApduStep> script, uint32_t ret,
                uint16_t wantHandle, bool nullKey = false, bool nullHandle = false) {
    return {what, std::move(script),
            [=](SKFAPI& api, void* h, void* ctx) {
                // The sentinel shows a failing call leaves the handle untouched; each failing row
                // expects 0xBEEF back.
                uint16_t k = 0xBEEF;
                const uint32_t r =
                    api.importSessionKey_v2(h, ctx, 1, 2, 0x401, wrapAlg, bits, nullKey ? nullptr : key.data(),
                                            key.size(), nullHandle ? nullptr : &k);
                EXPECT_EQ(k, wantHandle);
                return r;
            },
            ret};
}

TEST_P(SKFV2Test, ImportSessionKeyV2) {
    const Bytes rsa = Counting(128, 1);
    const Bytes sm2 = Counting(112, 1);
    const Bytes ecc = Counting(64, 1);
    const Bytes ecc70 = Counting(70, 1);
    const Bytes head = Head(1, 2, 0x401);
    // RSA: the head, the key length 0x80 (128) and the 128 bytes as given; 8 + 4 + 128 = 140.
    const Bytes rsaBody = Cat(Cat(head, Hex("00 00 00 80")), rsa);
    // SM2: the head, a declared 0x78 (120 = 112 + 8), 256 bits, X || Y (64), the hash (32), the
    // length 0x10 and the last 16 bytes; 8 + 8 + 64 + 32 + 4 + 16 = 132.
    const Bytes sm2Body =
        Cat(Cat(Cat(Cat(Cat(head, Hex("00 00 00 78 00 00 01 00")), Slice(sm2, 0, 64)), Slice(sm2, 64, 32)),
                Hex("00 00 00 10")),
            Slice(sm2, 96, 16));
    // ECC: the head, a declared 0x44 (68 = 64 + 4), 256 bits and bits / 4 = 64 key bytes; 8 + 8 +
    // 64 = 80.
    const Bytes eccBody = Cat(Cat(head, Hex("00 00 00 44 00 00 01 00")), ecc);
    ASSERT_EQ(rsaBody.size(), 140u);
    ASSERT_EQ(sm2Body.size(), 132u);
    ASSERT_EQ(eccBody.size(), 80u);
    const uint32_t OK = COSRet::OK;
    const uint32_t BAD = COSRet::ARGUMENTBAD;
    // The reply's first two bytes are the handle, big-endian: 00 05 gives 5 and 12 34 gives
    // 0x1234. A third byte is ignored (00 06 FF gives 6), and a reply under two bytes is invalid.
    // SM2 needs at least 96 bytes and ECC at least bits / 4; one byte fewer fails before sending.
    const std::vector<Golden> cases = {
        ImportV2("RSA wrapped", 0x00010000, 256, rsa, {{Case4(0xA0, 0, 0, rsaBody, 2), Hex("00 05")}}, OK, 5),
        ImportV2("SM2 wrapped", 0x00020100, 256, sm2, {{Case4(0xA0, 0, 0, sm2Body, 2), Hex("12 34")}}, OK, 0x1234),
        ImportV2("ECC by bits", 0x00040100, 256, ecc, {{Case4(0xA0, 0, 0, eccBody, 2), Hex("00 05")}}, OK, 5),
        // m + 4 declared, the first bits/4 bytes sent.
        ImportV2(
            "ECC by bits, longer key", 0x00040100, 256, ecc70,
            {{Case4(0xA0, 0, 0, Cat(Cat(head, Hex("00 00 00 4A 00 00 01 00")), Slice(ecc70, 0, 64)), 2), Hex("00 05")}},
            OK, 5),
        ImportV2("RSA, bit length ignored", 0x00010000, 7, rsa, {{Case4(0xA0, 0, 0, rsaBody, 2), Hex("00 06 FF")}}, OK,
                 6),
        ImportV2("other wrapping id", 0x00020200, 256, sm2, {}, BAD, 0xBEEF),
        ImportV2("SM2 one byte short", 0x00020100, 256, Counting(95, 1), {}, BAD, 0xBEEF),
        ImportV2("ECC one byte short", 0x00040100, 256, Counting(63, 1), {}, BAD, 0xBEEF),
        ImportV2("null key", 0x00010000, 256, rsa, {}, BAD, 0xBEEF, true, false),
        ImportV2("null handle", 0x00010000, 256, rsa, {}, BAD, 0xBEEF, false, true),
        ImportV2("1-byte reply", 0x00010000, 256, rsa, {{Case4(0xA0, 0, 0, rsaBody, 2), Hex("05")}},
                 COSRet::RECEIVE_DATA_INVALID, 0xBEEF),
        ImportV2("empty reply", 0x00010000, 256, rsa, {{Case4(0xA0, 0, 0, rsaBody, 2)}}, COSRet::RECEIVE_DATA_INVALID,
                 0xBEEF),
        ImportV2("refused", 0x00010000, 256, rsa, {{Case4(0xA0, 0, 0, rsaBody, 2), Hex("00 05"), 0x6A82}},
                 COSRet::FILE_NOT_FOUND, 0xBEEF),
    };
    // Only second-version calls in this table, so every row stays plain when keyed.
    RunPlainAndKeyed(cases, true);
}

// ---- initialisations, both versions ----

TEST_P(SKFV2Test, Initialisations) {
    const Bytes iv = Counting(16, 0x30);
    const Bytes pub = Counting(64, 0x40);
    const Bytes id = Counting(16, 0x31);
    // App 1, container 2, key 3, algorithm 0x402 and the IV length 0x10; ivPart adds the 16 IV
    // bytes, 28 bytes in all.
    const Bytes ids = Hex("00 01 00 02 00 03 00 00 04 02 00 10");
    const Bytes ivPart = Cat(ids, iv);
    const Bytes aabb = Hex("AA BB");
    const Bytes cc = Hex("CC");
    const Bytes digestBody = Cat(Cat(Cat(Hex("00 00 01 00"), pub), Hex("00 00 00 10")), id);
    // The first version passes feedback 128; the table shows it sends the padding as flag 1 even
    // when given 5, while the second version sends 5 as given.
    auto enc = [&](bool v2, uint32_t pad) -> OpCall {
        return [=](SKFAPI& api, void* h, void* ctx) {
            return v2 ? api.encryptInit_v2(h, ctx, 1, 2, 3, 0x402, iv.data(), iv.size(), pad, nullptr, 0)
                      : api.encryptInit(h, ctx, 1, 2, 3, 0x402, iv.data(), iv.size(), pad, 128, nullptr, 0);
        };
    };
    // Both versions send the second extra (CC, length 1) before the first (AA BB, length 2), each
    // after a two-byte length.
    auto dec = [&](bool v2) -> OpCall {
        return [=](SKFAPI& api, void* h, void* ctx) {
            return v2 ? api.decryptInit_v2(h, ctx, 1, 2, 3, 0x402, iv.data(), iv.size(), 1, aabb.data(), 2, cc.data(),
                                           1)
                      : api.decryptInit(h, ctx, 1, 2, 3, 0x402, iv.data(), iv.size(), 1, 0, aabb.data(), 2, cc.data(),
                                        1);
        };
    };
    auto mac = [](bool v2, const unsigned char* macIv, uint64_t macIvLen) -> OpCall {
        return [=](SKFAPI& api, void* h, void* ctx) {
            return v2 ? api.macInit_v2(h, ctx, 1, 2, 3, 0x402, macIv, macIvLen, 0)
                      : api.macInit(h, ctx, 1, 2, 3, 0x402, macIv, macIvLen, 0, 0);
        };
    };
    // Without an identity the body is empty, the public key included. The v2 rows show hash id 1
    // sent as P2 01, id 4 as P2 03, ids 2 and 3 rejected; the first version sends id 2 as P2 02.
    auto dig = [&](bool v2, uint32_t hashId, bool withId) -> OpCall {
        return [=](SKFAPI& api, void* h, void* ctx) {
            const unsigned char* i = withId ? id.data() : nullptr;
            return v2 ? api.digestInit_v2(h, ctx, hashId, 256, pub.data(), pub.size(), i, id.size())
                      : api.digestInit(h, ctx, hashId, 256, pub.data(), pub.size(), i, id.size());
        };
    };
    // ivPart, padding 1 and a zero extra length: 28 + 4 + 2 = 34.
    const Bytes encV2 = Cat(ivPart, Hex("00 00 00 01 00 00"));
    ASSERT_EQ(encV2.size(), 34u);
    // ivPart, padding 1 and the two extras: 28 + 4 + 3 + 4 = 39.
    const Bytes decV2 = Cat(ivPart, Hex("00 00 00 01 00 01 CC 00 02 AA BB"));
    ASSERT_EQ(decV2.size(), 39u);
    // ivPart and padding 0; the first-version macInit adds four zero feedback bytes.
    const Bytes macV2 = Cat(ivPart, Hex("00 00 00 00"));
    ASSERT_EQ(macV2.size(), 32u);
    // Without an IV the IV length is 00 00 and no IV bytes follow: 12 + 4 = 16 bytes.
    const Bytes macV2NoIv = Hex("00 01 00 02 00 03 00 00 04 02 00 00 00 00 00 00");
    const uint32_t OK = COSRet::OK;
    const uint32_t BAD = COSRet::ARGUMENTBAD;
    const std::vector<Golden> cases = {
        {"encryptInit_v2", {{Case3(0xA4, 0, 0, encV2)}}, enc(true, 1), OK},
        {"encryptInit_v2 padding 5 as given",
         {{Case3(0xA4, 0, 0, Cat(ivPart, Hex("00 00 00 05 00 00")))}},
         enc(true, 5),
         OK},
        {"encryptInit padding flag and feedback",
         {{Case3(0xA4, 0, 0, Cat(ivPart, Hex("00 00 00 01 00 00 00 80 00 00")))}},
         enc(false, 5),
         OK},
        {"encryptInit_v2 refused", {{Case3(0xA4, 0, 0, encV2), {}, 0x6A82}}, enc(true, 1), COSRet::FILE_NOT_FOUND},
        {"decryptInit_v2", {{Case3(0xAC, 0, 0, decV2)}}, dec(true), OK},
        {"decryptInit",
         {{Case3(0xAC, 0, 0, Cat(ivPart, Hex("00 00 00 01 00 00 00 00 00 01 CC 00 02 AA BB")))}},
         dec(false),
         OK},
        {"macInit_v2", {{Case3(0xBC, 0, 0, macV2)}}, mac(true, iv.data(), 16), OK},
        {"macInit_v2 without IV", {{Case3(0xBC, 0, 0, macV2NoIv)}}, mac(true, nullptr, 0), OK},
        {"macInit", {{Case3(0xBC, 0, 0, Cat(macV2, Hex("00 00 00 00")))}}, mac(false, iv.data(), 16), OK},
        {"macInit_v2 null IV of 16", {}, mac(true, nullptr, 16), BAD},
        {"encryptInit_v2 null extra of 2",
         {},
         [=](SKFAPI& api, void* h, void* ctx) {
             // A null pointer with a nonzero length is rejected before sending; the null MAC IV of
             // 16 and the decrypt extra of 1 follow the same rule.
             return api.encryptInit_v2(h, ctx, 1, 2, 3, 0x402, iv.data(), 16, 1, nullptr, 2);
         },
         BAD},
        {"decryptInit_v2 null second extra of 1",
         {},
         [=](SKFAPI& api, void* h, void* ctx) {
             return api.decryptInit_v2(h, ctx, 1, 2, 3, 0x402, iv.data(), 16, 1, nullptr, 0, nullptr, 1);
         },
         BAD},
        {"digestInit_v2 SM3", {{Case3(0xB4, 0, 0x01, digestBody)}}, dig(true, 1, true), OK},
        {"digestInit_v2 SHA-256 without identity", {{Case3(0xB4, 0, 0x03, {})}}, dig(true, 4, false), OK},
        {"digestInit_v2 SHA-1", {}, dig(true, 2, true), BAD},
        {"digestInit_v2 id 3", {}, dig(true, 3, true), BAD},
        {"digestInit SHA-1", {{Case3(0xB4, 0, 0x02, digestBody)}}, dig(false, 2, true), OK},
    };
    // 4 + 64 + 4 + 16: the bit length, the public key, the identity length and the identity.
    ASSERT_EQ(digestBody.size(), 88u);
    // Not allSecond: the first-version rows ("encryptInit padding flag and feedback",
    // "decryptInit", "macInit", "digestInit SHA-1") go encrypted in the keyed pass where the
    // binding sends so.
    RunPlainAndKeyed(cases, false);
}

// ---- the twenty operations send the same APDUs on every binding ----

struct SameCall {
    // The row's name, the exact command it must send, the reply data given back and the call
    // itself.
    const char* what;
    Bytes apdu;
    Bytes reply;
    OpCall call;
};

// One call of each of the twenty, in slot order, with its APDU and the reply
// data of the key (status 9000); each answers OK.
std::vector<Golden> SameApduCases() {
    // Static, because the lambdas handed to out and handleOut capture nothing and can reach only
    // objects with static storage.
    static const Bytes kIv = Counting(16, 0x30);
    static const Bytes kKey = Counting(16, 0x50);
    static const Bytes kData = Counting(16, 0x70);
    static const Bytes kWrapped = Counting(100, 1);
    static const Bytes kPub = Counting(64, 0x40);
    static const Bytes kId = Counting(16, 0x31);
    const Bytes ids = Hex("00 01 00 02 00 03");
    const Bytes idsData = Cat(ids, kData);
    // App 1, container 2, key 3, algorithm 0x401 and the IV length 16, then the IV: the head of
    // every first-version init below.
    const Bytes initHead = Cat(Hex("00 01 00 02 00 03 00 00 04 01 00 10"), kIv);
    // The ECC import: 108, 256, X || Y, the hash, 4 and the last 4 bytes.
    const Bytes eccImport =
        Cat(Cat(Cat(Cat(Cat(Head(1, 2, 0x401), Hex("00 00 00 6C 00 00 01 00")), Slice(kWrapped, 0, 64)),
                    Slice(kWrapped, 64, 32)),
                Hex("00 00 00 04")),
            Slice(kWrapped, 96, 4));
    // The call gets a 32-byte buffer and a length of 32. It must write back 16, the length of
    // reply16, so the length must be set from the reply, not left as given.
    auto out = [](const std::function<uint32_t(SKFAPI&, void*, void*, unsigned char*, uint64_t*)>& f) {
        return [f](SKFAPI& api, void* h, void* ctx) {
            unsigned char buf[32];
            uint64_t len = sizeof(buf);
            const uint32_t r = f(api, h, ctx, buf, &len);
            EXPECT_EQ(len, 16u);
            return r;
        };
    };
    // The reply 01 05 must come back as handle 0x0105.
    auto handleOut = [](const std::function<uint32_t(SKFAPI&, void*, void*, uint16_t*)>& f) {
        return [f](SKFAPI& api, void* h, void* ctx) {
            uint16_t k = 0;
            const uint32_t r = f(api, h, ctx, &k);
            EXPECT_EQ(k, 0x0105);
            return r;
        };
    };
    const Bytes reply16 = Counting(16, 0x90);
    const std::vector<SameCall> calls = {
        {"importSessionKey", Case3(0xA0, 0, 0, eccImport), Hex("01 05"),
         handleOut([](SKFAPI& a, void* h, void* c, uint16_t* k) {
             return a.importSessionKey(h, c, 1, 2, 0x401, 1, 256, kWrapped.data(), kWrapped.size(), k);
         })},
        {"importSymmKey", Case4(0xA2, 0, 0, Cat(Cat(Head(1, 2, 0x401), Hex("00 10")), kKey), 2), Hex("01 05"),
         handleOut([](SKFAPI& a, void* h, void* c, uint16_t* k) {
             return a.importSymmKey(h, c, 1, 2, 0x401, kKey.data(), kKey.size(), k);
         })},
        {"setSymmKey", Case4(0x8C, 0, 0, Cat(Head(1, 2, 0x401), kKey), 2), Hex("01 05"),
         handleOut([](SKFAPI& a, void* h, void* c, uint16_t* k) {
             return a.setSymmKey(h, c, 1, 2, 0x401, kKey.data(), kKey.size(), k);
         })},
        {"encryptInit",
         Case3(0xA4, 0, 0, Cat(initHead, Hex("00 00 00 01 00 00 00 00 00 00"))),
         {},
         [](SKFAPI& a, void* h, void* c) {
             return a.encryptInit(h, c, 1, 2, 3, 0x401, kIv.data(), kIv.size(), 1, 0, nullptr, 0);
         }},
        {"encrypt", Case4(0xA6, 0, 0, idsData, 0), reply16,
         out([](SKFAPI& a, void* h, void* c, unsigned char* o, uint64_t* l) {
             return a.encrypt(h, c, 1, 2, 3, kData.data(), kData.size(), o, l);
         })},
        {"encryptUpdate", Case3(0xA8, 0, 0, idsData), reply16,
         out([](SKFAPI& a, void* h, void* c, unsigned char* o, uint64_t* l) {
             return a.encryptUpdate(h, c, 1, 2, 3, kData.data(), kData.size(), o, l);
         })},
        {"encryptFinal", Case3(0xAA, 0, 0, ids), reply16,
         out([](SKFAPI& a, void* h, void* c, unsigned char* o, uint64_t* l) {
             return a.encryptFinal(h, c, 1, 2, 3, nullptr, 0, o, l);
         })},
        {"decryptInit",
         Case3(0xAC, 0, 0, Cat(initHead, Hex("00 00 00 00 00 00 00 00 00 00 00 00"))),
         {},
         [](SKFAPI& a, void* h, void* c) {
             return a.decryptInit(h, c, 1, 2, 3, 0x401, kIv.data(), kIv.size(), 0, 0, nullptr, 0, nullptr, 0);
         }},
        {"decrypt", Case3(0xAE, 0, 0, idsData), reply16,
         out([](SKFAPI& a, void* h, void* c, unsigned char* o, uint64_t* l) {
             return a.decrypt(h, c, 1, 2, 3, kData.data(), kData.size(), o, l);
         })},
        {"decryptUpdate", Case3(0xB0, 0, 0, idsData), reply16,
         out([](SKFAPI& a, void* h, void* c, unsigned char* o, uint64_t* l) {
             return a.decryptUpdate(h, c, 1, 2, 3, kData.data(), kData.size(), o, l);
         })},
        {"decryptFinal", Case3(0xB2, 0, 0, idsData), reply16,
         out([](SKFAPI& a, void* h, void* c, unsigned char* o, uint64_t* l) {
             return a.decryptFinal(h, c, 1, 2, 3, kData.data(), kData.size(), o, l);
         })},
        {"digestInit",
         Case3(0xB4, 0, 0x03, Cat(Cat(Cat(Hex("00 00 01 00"), kPub), Hex("00 00 00 10")), kId)),
         {},
         [](SKFAPI& a, void* h, void* c) {
             return a.digestInit(h, c, 4, 256, kPub.data(), kPub.size(), kId.data(), kId.size());
         }},
        {"digest", Case3(0xB6, 0, 0, kData), reply16,
         out([](SKFAPI& a, void* h, void* c, unsigned char* o, uint64_t* l) {
             return a.digest(h, c, 1, kData.data(), kData.size(), o, l);
         })},
        {"digestUpdate",
         Case3(0xB8, 0, 0, kData),
         {},
         [](SKFAPI& a, void* h, void* c) { return a.digestUpdate(h, c, kData.data(), kData.size()); }},
        {"digestFinal", Case3(0xBA, 0, 0, kData), reply16,
         out([](SKFAPI& a, void* h, void* c, unsigned char* o, uint64_t* l) {
             return a.digestFinal(h, c, 4, kData.data(), kData.size(), o, l);
         })},
        {"macInit",
         Case3(0xBC, 0, 0, Cat(initHead, Hex("00 00 00 00 00 00 00 00"))),
         {},
         [](SKFAPI& a, void* h, void* c) { return a.macInit(h, c, 1, 2, 3, 0x401, kIv.data(), kIv.size(), 0, 0); }},
        {"mac", Case4(0xBE, 0, 0, idsData, 16), reply16,
         out([](SKFAPI& a, void* h, void* c, unsigned char* o, uint64_t* l) {
             return a.mac(h, c, 1, 2, 3, kData.data(), kData.size(), o, l);
         })},
        {"macUpdate",
         Case3(0xC0, 0, 0, idsData),
         {},
         [](SKFAPI& a, void* h, void* c) { return a.macUpdate(h, c, 1, 2, 3, kData.data(), kData.size()); }},
        {"macFinal", Case4(0xC2, 0, 0, ids, 16), reply16,
         out([](SKFAPI& a, void* h, void* c, unsigned char* o, uint64_t* l) {
             return a.macFinal(h, c, 1, 2, 3, nullptr, 0, o, l);
         })},
        {"destroySessionKey",
         Case4(0xC4, 0, 0, ids, 0),
         {},
         [](SKFAPI& a, void* h, void* c) { return a.destroySessionKey(h, c, 1, 2, 3); }},
    };
    // 8 + 4 + 4 + 64 + 32 + 4 + 4 = 120, the body written out at 339: declared 108 is the 100
    // wrapped bytes plus 8.
    EXPECT_EQ(eccImport.size(), 8u + 4 + 4 + 64 + 32 + 4 + 4);
    std::vector<Golden> cases;
    // Each row becomes a one-step case with status 9000 and answer OK.
    for (const SameCall& c : calls) cases.push_back({c.what, {{c.apdu, c.reply}}, c.call, COSRet::OK});
    return cases;
}

// Answer queues a reply without an expected command, so a wrong APDU still gets an answer and the
// call runs to its end. The commands are then compared afterwards in order.
void SKFV2Test::SendsTheSameApdus() {
    const std::vector<Golden> cases = SameApduCases();
    ASSERT_EQ(cases.size(), 20u);
    // Whatever comes, the peer answers: the commands are compared afterwards.
    std::vector<Bytes> want;
    for (const Golden& c : cases) {
        SCOPED_TRACE(c.what);
        peer->Answer(c.script[0].data);
        EXPECT_EQ(c.call(*api, handle, ctx()), c.ret);
        want.push_back(c.script[0].apdu);
    }
    const std::vector<Bytes> got = peer->Commands();
    const std::vector<bool> encrypted = peer->Encrypted();
    // Every queued answer must have been taken before the command count is trusted.
    ASSERT_TRUE(peer->Done());
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << cases[i].what;
    // No crypt parameter in the sender: every command went plain (the serial
    // frame and the UART key's inner frame with encryption flag 0).
    EXPECT_EQ(encrypted, std::vector<bool>(20, false));
    // Only the UART key wraps each APDU in an inner frame; for every other binding the flags above
    // are the whole check.
    if (std::string(GetParam().name) == "SKFUartUKey") {
        // The inner frame: EF 01 FF FF, a zero byte, the encryption flag 0.
        const Bytes sync = Hex("EF 01 FF FF 00 00");
        const auto sends = fake->Sends();
        size_t framed = 0;
        for (const auto& t : sends)
            if (std::search(t.sent.begin(), t.sent.end(), sync.begin(), sync.end()) != t.sent.end()) framed++;
        // At least one framed send per call; the count is a lower bound, so extra framed sends
        // still pass.
        EXPECT_GE(framed, 20u);
    }
}

TEST_P(SKFV2Test, SessionKeyOperationsSendTheSameApdus) {
    SendsTheSameApdus();
}

// The SPI key's connection takes this table only.
class SKFV2SpiTest : public SKFV2Test {};
// This subclass declares only this test, so the SPI facade cases run the twenty-call table and
// none of the other tables.
TEST_P(SKFV2SpiTest, SessionKeyOperationsSendTheSameApdus) {
    SendsTheSameApdus();
}

// Each suite's test names come from the case's name; the binding rows and the facade rows run
// every SKFV2Test test.
INSTANTIATE_TEST_SUITE_P(Bindings, SKFV2Test, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BindingCase>& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Facade, SKFV2Test, ::testing::ValuesIn(qvtest::FacadeCases()),
                         [](const ::testing::TestParamInfo<BindingCase>& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Facade, SKFV2SpiTest, ::testing::ValuesIn(qvtest::SpiFacadeCases()),
                         [](const ::testing::TestParamInfo<BindingCase>& info) { return info.param.name; });

// The record reader alone: bounded by the fields and by the reply.
TEST(SKFExtECCKeyReply, Bounds) {
    _COSAPI_SKF_ECCPUBLICKEYBLOB pub;
    _COSAPI_SKF_ECCPRIVATEKEYBLOB pri;
    const Bytes r = Counting(192, 1);
    EXPECT_EQ(SKF_ReadExtECCKeyReply(r.data(), 192, 519, &pub, &pri), COSRet::OK);
    EXPECT_EQ(BlobBytes(pri.PrivateKey, 64), Slice(r, 128, 64));
    EXPECT_EQ(SKF_ReadExtECCKeyReply(r.data(), 192, 520, &pub, &pri), COSRet::ARGUMENTBAD);
    EXPECT_EQ(SKF_ReadExtECCKeyReply(r.data(), 191, 519, &pub, &pri), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(SKF_ReadExtECCKeyReply(nullptr, 0, 7, &pub, &pri), COSRet::OK);
    EXPECT_EQ(pub.BitLen, 7u);
    EXPECT_EQ(SKF_ReadExtECCKeyReply(nullptr, 0, 8, &pub, &pri), COSRet::RECEIVE_DATA_INVALID);
}

}  // namespace

namespace {

// The twenty on the serial key through the facade (COS type 195): the
// simulator's answer table holds each call's APDU, and the APDUs it got are
// compared byte for byte; its sender holds no crypt parameter, so every
// frame went plain.
using SKFV2Facade = qvtest::SKFSerialFacade;
// Run sends the same twenty rows as the binding test. The key must log exactly twenty new APDUs,
// counted from before, and every simulator request must be plain.
TEST_F(SKFV2Facade, SessionKeyOperationsSendTheSameApdus) {
    const std::vector<qvtest::Golden> cases = SameApduCases();
    ASSERT_EQ(cases.size(), 20u);
    const size_t before = key->Apdus().size();
    Run(cases);
    EXPECT_EQ(key->Apdus().size() - before, 20u);
    for (const qvtest::sim::Request& r : sim.Requests()) EXPECT_FALSE(r.encrypted);
}

}  // namespace
