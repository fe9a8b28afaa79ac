// The RSA operations on the bindings over their senders and the fake
// transport, answered by the smart-key peer: one table of cases per group of
// operations (key pairs, signing, session-key export, external operations),
// the same APDU bytes on each binding; the key codec on its own; the round
// trip of a key from genExtRSAKey into extRSAPriKeyOperation; the clearing of
// the buffers that carried a private key.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdSet.h"
#include "COSAPI/skf/SKFKeyOp.h"
#include "COSAPI/skf/SKFRsaKey.h"
#include "seam_guard.h"
#include "skf_binding_fixture.h"
#include "skf_facade.h"

namespace {

using qvtest::Be16;
using qvtest::Be32;
using qvtest::Bytes;
using qvtest::Case3;
using qvtest::Case4;
using qvtest::Cats;
using qvtest::Counting;
using qvtest::Golden;
using qvtest::Hex;
using qvtest::Slice;

// Every byte of the record, padding included, so two records compare equal only when no byte
// anywhere differs.
Bytes RecordBytes(const _COSAPI_SKF_RSAPRIVATEKEYBLOB& k) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&k);
    return Bytes(p, p + sizeof(k));
}
// A record of guard bytes.
_COSAPI_SKF_RSAPRIVATEKEYBLOB Guarded(uint8_t guard = 0x5A) {
    // Every field, AlgID and BitLen included, holds the guard byte, so a record a refused call
    // left alone equals a fresh Guarded() with the same guard.
    _COSAPI_SKF_RSAPRIVATEKEYBLOB k;
    memset(&k, guard, sizeof(k));
    return k;
}
// The key values of a record in wire order, each from the start of its field.
Bytes KeyValues(const _COSAPI_SKF_RSAPRIVATEKEYBLOB& k, uint32_t bits) {
    // n is the width of the modulus and private exponent, and h the width of each of the five half
    // values. For 1024 bits that is 128 and 64, so the result has 128+4+128+5*64 = 580 bytes. For
    // 1000 bits h rounds down to 62.
    const size_t n = bits / 8;
    const size_t h = bits / 16;
    return Cats({Bytes(k.Modulus, k.Modulus + n), Bytes(k.PublicExponent, k.PublicExponent + 4),
                Bytes(k.PrivateExponent, k.PrivateExponent + n), Bytes(k.Prime1, k.Prime1 + h),
                Bytes(k.Prime2, k.Prime2 + h), Bytes(k.Prime1Exponent, k.Prime1Exponent + h),
                Bytes(k.Prime2Exponent, k.Prime2Exponent + h), Bytes(k.Coefficient, k.Coefficient + h)});
}
// A record whose fields are filled with distinct bytes throughout.
_COSAPI_SKF_RSAPRIVATEKEYBLOB Filled(uint32_t bits, uint32_t algId = SKF_RSA_ALGID) {
    // Counting sets byte i to 0x21+i cut to eight bits, so neighbouring fields hold different
    // bytes. AlgID and BitLen are set after the fill, so they hold real values instead.
    _COSAPI_SKF_RSAPRIVATEKEYBLOB k;
    const Bytes all = Counting(sizeof(k), 0x21);
    memcpy(&k, all.data(), sizeof(k));
    k.AlgID = algId;
    k.BitLen = bits;
    return k;
}

// Checks a record filled from wire bytes: the values at the starts of their
// fields, every byte after them as the guard left it.
void ExpectRecord(const _COSAPI_SKF_RSAPRIVATEKEYBLOB& k, uint32_t bits, const Bytes& wire, uint8_t guard = 0x5A) {
    // A parsed record carries AlgID 0x00010000 and the bit length that was asked for, whatever the
    // reply holds.
    EXPECT_EQ(k.AlgID, 0x00010000u);
    EXPECT_EQ(k.BitLen, bits);
    EXPECT_EQ(KeyValues(k, bits), Slice(wire, 0, SKF_RSAPrivateKeyWireLen(bits)));
    // The copy has each value's prefix and both header fields overwritten with the guard. Any
    // parse write past a value's end would leave the copy different from an all-guard record.
    _COSAPI_SKF_RSAPRIVATEKEYBLOB tail = k;
    const size_t n = bits / 8;
    const size_t h = bits / 16;
    memset(tail.Modulus, guard, n);
    memset(tail.PublicExponent, guard, 4);
    memset(tail.PrivateExponent, guard, n);
    for (unsigned char* f : {tail.Prime1, tail.Prime2, tail.Prime1Exponent, tail.Prime2Exponent, tail.Coefficient})
        memset(f, guard, h);
    memset(&tail.AlgID, guard, 4);
    memset(&tail.BitLen, guard, 4);
    EXPECT_EQ(RecordBytes(tail), RecordBytes(Guarded(guard)));
}

// ---- the codec ----

TEST(SKFRsaKeyCodec, LayoutLengths) {
    // The layout is two full-width values, a four-byte public exponent and five half-width values:
    // 1024 bits gives 2*128 + 4 + 5*64 = 580.
    EXPECT_EQ(SKF_RSAPrivateKeyWireLen(1024), 580u);
    EXPECT_EQ(SKF_RSAPrivateKeyWireLen(2048), 1156u);
    EXPECT_EQ(SKF_RSAPrivateKeyWireLen(4096), 2308u);
    // 1000 bits gives a width of 125 bytes and halves of 62, rounded down.
    EXPECT_EQ(SKF_RSAPrivateKeyWireLen(1000), 2 * 125 + 4 + 5 * 62u);
    // Zero bits leaves only the four-byte public exponent.
    EXPECT_EQ(SKF_RSAPrivateKeyWireLen(0), 4u);
}

TEST(SKFRsaKeyCodec, ParseAndBuildRoundTrip) {
    // 8 bits gives halves of width 0, and 0 bits only the exponent. The three extra wire bytes
    // must be ignored by the parse and never appear in the rebuilt body.
    for (uint32_t bits : {1024u, 2048u, 4096u, 1000u, 8u, 0u}) {
        SCOPED_TRACE(bits);
        const Bytes wire = Counting(SKF_RSAPrivateKeyWireLen(bits) + 3, 0x11);
        _COSAPI_SKF_RSAPRIVATEKEYBLOB k = Guarded();
        ASSERT_EQ(SKF_ParseRSAPrivateKey(wire.data(), wire.size(), bits, &k), COSRet::OK);
        ExpectRecord(k, bits, wire);
        SKFBody out;
        SKFBodyWriter w = out.writer();
        ASSERT_EQ(SKF_BuildRSAPrivateKey(k, w), COSRet::OK);
        // The builder writes back exactly the bytes the parser read, in the same order, so parse
        // and build are inverses over the wire length.
        EXPECT_EQ(Bytes(out.data(), out.data() + out.size()), Slice(wire, 0, SKF_RSAPrivateKeyWireLen(bits)));
    }
}

TEST(SKFRsaKeyCodec, Refusals) {
    const Bytes wire = Counting(2400, 1);
    _COSAPI_SKF_RSAPRIVATEKEYBLOB k = Guarded();
    // One byte short, more bits than the record holds, no record.
    EXPECT_EQ(SKF_ParseRSAPrivateKey(wire.data(), 579, 1024, &k), COSRet::RECEIVE_DATA_INVALID);
    // 16 bits needs 2*2 + 4 + 5*1 = 13 bytes, so a null empty reply counts as short, not as a bad
    // argument.
    EXPECT_EQ(SKF_ParseRSAPrivateKey(nullptr, 0, 16, &k), COSRet::RECEIVE_DATA_INVALID);
    // 4097 bits would need 2*512 + 4 + 5*256 = 2308 bytes, and 2400 are there. So this refusal
    // comes from a bit length the record's fields cannot hold, not from the reply's length.
    EXPECT_EQ(SKF_ParseRSAPrivateKey(wire.data(), wire.size(), 4097, &k), COSRet::ARGUMENTBAD);
    EXPECT_EQ(SKF_ParseRSAPrivateKey(wire.data(), wire.size(), 0xFFFF, &k), COSRet::ARGUMENTBAD);
    EXPECT_EQ(SKF_ParseRSAPrivateKey(wire.data(), wire.size(), 1024, nullptr), COSRet::ARGUMENTBAD);
    // None of the five refusals above wrote into the record.
    EXPECT_EQ(RecordBytes(k), RecordBytes(Guarded()));
    // The builder checks the record's own BitLen the same way, and writes nothing when it refuses.
    k.BitLen = 4097;
    SKFBody out;
    SKFBodyWriter w = out.writer();
    EXPECT_EQ(SKF_BuildRSAPrivateKey(k, w), COSRet::ARGUMENTBAD);
    EXPECT_EQ(out.size(), 0u);
}

TEST(SKFRsaKeyCodec, SessionKeyReply) {
    const Bytes reply = Cats({Hex("12 34"), Counting(5, 1)});
    uint16_t handle = 0;
    const unsigned char* key = nullptr;
    uint64_t len = 0;
    // The handle is read big-endian from the first two bytes. key points into the reply just after
    // them, and len is the rest.
    ASSERT_EQ(SKF_ParseRSASessionKeyReply(reply.data(), reply.size(), &handle, &key, &len), COSRet::OK);
    EXPECT_EQ(handle, 0x1234);
    EXPECT_EQ(Bytes(key, key + len), Counting(5, 1));
    // Exactly two bytes are accepted, giving an empty key.
    ASSERT_EQ(SKF_ParseRSASessionKeyReply(reply.data(), 2, &handle, &key, &len), COSRet::OK);
    EXPECT_EQ(len, 0u);
    // Preset values that must survive the two refusals below: a reply under two bytes writes
    // neither the handle nor the length.
    handle = 7;
    len = 9;
    EXPECT_EQ(SKF_ParseRSASessionKeyReply(reply.data(), 1, &handle, &key, &len), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(SKF_ParseRSASessionKeyReply(nullptr, 0, &handle, &key, &len), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(handle, 7);
    EXPECT_EQ(len, 9u);
}

// ---- the operations on each binding ----

// The two-call rule on an output of need bytes that a script answers three
// times: a null buffer gives the length, one byte less BUFFER_TOO_SMALL with
// the length kept, the exact capacity the bytes. run(out, len) calls the operation.
uint32_t TwoCalls(size_t need, const Bytes& expected, const std::function<uint32_t(unsigned char*, uint64_t*)>& run) {
    // 12345 is not a length any case answers, so the check below shows that the null-buffer call
    // sets len itself.
    uint64_t len = 12345;
    uint32_t r = run(nullptr, &len);
    // When the first call fails, its code is returned and the other two calls are skipped.
    if (r != COSRet::OK) return r;
    EXPECT_EQ(len, need);
    // The byte at index need holds 0xEE as a sentinel, so a write past the given length would
    // show.
    Bytes out(need + 1, 0xEE);
    // Each of the three calls sends its command again, which is why every script used with
    // TwoCalls lists the same step three times.
    len = need - 1;
    EXPECT_EQ(run(out.data(), &len), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(len, need - 1);
    EXPECT_EQ(out, Bytes(need + 1, 0xEE));
    len = need;
    r = run(out.data(), &len);
    EXPECT_EQ(len, need);
    EXPECT_EQ(Slice(out, 0, need), expected);
    EXPECT_EQ(out[need], 0xEE);
    return r;
}

// genExtRSAKey: reply of the bit length's layout (and more), record checked.
Golden RsaGenExt(const char* what, uint16_t bits, uint64_t le, size_t replyLen, uint32_t ret) {
    // The reply counts up from 0x30, so each value of the parsed record can be matched against its
    // own slice of the reply.
    const Bytes reply = Counting(replyLen, 0x30);
    // The expected Le is 9*(bits/8)+4, which is 1156 for 1024 bits. That is more than the 580-byte
    // layout, and the parse needs only the layout's length.
    return {what,
            {{Case4(0x52, 0, 0, Be16(bits), le), reply}},
            [=](SKFAPI& a, void* h, void* c) {
                _COSAPI_SKF_RSAPRIVATEKEYBLOB k = Guarded();
                const uint32_t r = a.genExtRSAKey(h, c, bits, &k);
                if (r == COSRet::OK) {
                    ExpectRecord(k, bits, reply);
                } else {
                    EXPECT_EQ(RecordBytes(k), RecordBytes(Guarded()));
                }
                return r;
            },
            ret};
}

// Part: key pairs.
std::vector<Golden> RsaKeyPairCases() {
    std::vector<Golden> g;
    // A 600-byte reply is 20 bytes past the 1024-bit layout; the extra bytes are ignored.
    g.push_back(RsaGenExt("genExtRSAKey 1024 bits", 1024, 1156, 600, COSRet::OK));
    g.push_back(RsaGenExt("genExtRSAKey 2048 bits", 2048, 2308, 1156, COSRet::OK));
    g.push_back(RsaGenExt("genExtRSAKey 1000 bits", 1000, 1129, 564, COSRet::OK));
    g.push_back(RsaGenExt("genExtRSAKey 4096 bits", 4096, 4612, 2308, COSRet::OK));
    // 579 bytes, one short of 580: refused, and the record stays guard.
    g.push_back(RsaGenExt("genExtRSAKey reply one byte short", 1024, 1156, 579, COSRet::RECEIVE_DATA_INVALID));
    g.push_back(RsaGenExt("genExtRSAKey empty reply", 2048, 2308, 0, COSRet::RECEIVE_DATA_INVALID));
    // The helper's bytes spelled out: the bit length goes out as 04 00 and the Le as 04 84, which
    // is 1156 = 9*128+4.
    g.push_back({"genExtRSAKey golden APDU",
                 {{Hex("80 52 00 00 00 00 02 04 00 04 84"), Counting(580, 1)}},
                 [](SKFAPI& a, void* h, void* c) {
                     _COSAPI_SKF_RSAPRIVATEKEYBLOB k = Guarded();
                     const uint32_t r = a.genExtRSAKey(h, c, 1024, &k);
                     // The reply counts from 1, so the modulus is bytes 1 to 128 and the public
                     // exponent bytes 129 to 132.
                     EXPECT_EQ(Bytes(k.Modulus, k.Modulus + 128), Counting(128, 1));
                     EXPECT_EQ(Bytes(k.PublicExponent, k.PublicExponent + 4), Counting(4, 129));
                     // Coefficient[63] is the last of the 64 coefficient bytes and also the last
                     // of the 580 reply bytes: 580 cut to eight bits. Index 64 lies past the value
                     // and keeps the guard.
                     EXPECT_EQ(k.Coefficient[63], static_cast<uint8_t>(580));
                     EXPECT_EQ(k.Coefficient[64], 0x5A);
                     return r;
                 },
                 COSRet::OK});
    // A status word of 6A82 is expected back as FILE_NOT_FOUND. The data the script sends with it
    // must not reach the record.
    g.push_back({"genExtRSAKey refused by the key",
                 {{Case4(0x52, 0, 0, Be16(1024), 1156), Counting(580, 1), 0x6A82}},
                 [](SKFAPI& a, void* h, void* c) {
                     _COSAPI_SKF_RSAPRIVATEKEYBLOB k = Guarded();
                     const uint32_t r = a.genExtRSAKey(h, c, 1024, &k);
                     EXPECT_EQ(RecordBytes(k), RecordBytes(Guarded()));
                     return r;
                 },
                 COSRet::FILE_NOT_FOUND});
    // Zero bits and anything past 4096 are refused before any command goes out; the empty script
    // makes Run check that nothing was written. The codec by itself accepts 0 bits.
    for (uint16_t bits : {uint16_t(0), uint16_t(4097), uint16_t(8192), uint16_t(0xFFFF)}) {
        g.push_back({"genExtRSAKey bit length refused",
                     {},
                     [=](SKFAPI& a, void* h, void* c) {
                         _COSAPI_SKF_RSAPRIVATEKEYBLOB k = Guarded();
                         const uint32_t r = a.genExtRSAKey(h, c, bits, &k);
                         EXPECT_EQ(RecordBytes(k), RecordBytes(Guarded()));
                         return r;
                     },
                     COSRet::ARGUMENTBAD});
    }
    g.push_back({"genExtRSAKey null record",
                 {},
                 [](SKFAPI& a, void* h, void* c) { return a.genExtRSAKey(h, c, 1024, nullptr); },
                 COSRet::ARGUMENTBAD});

    // The body holds the ids 1 and 2 as two bytes each and 2048 as 08 00, with Le 0; the 270-byte
    // reply is returned as it is.
    const Bytes genPair = Case4(0x54, 0, 0, Hex("00 01 00 02 08 00"), 0);
    const Bytes pub = Counting(270, 0x40);
    g.push_back({"genRSAKeyPair two calls",
                 {{genPair, pub}, {genPair, pub}, {genPair, pub}},
                 [=](SKFAPI& a, void* h, void* c) {
                     return TwoCalls(pub.size(), pub, [&](unsigned char* out, uint64_t* len) {
                         return a.genRSAKeyPair(h, c, 1, 2, 2048, out, len);
                     });
                 },
                 COSRet::OK});
    // A step with no data: the call succeeds and sets len to 0, leaving the four-byte buffer
    // unused.
    g.push_back({"genRSAKeyPair empty reply",
                 {{genPair}},
                 [](SKFAPI& a, void* h, void* c) {
                     unsigned char out[4];
                     uint64_t len = sizeof(out);
                     const uint32_t r = a.genRSAKeyPair(h, c, 1, 2, 2048, out, &len);
                     EXPECT_EQ(len, 0u);
                     return r;
                 },
                 COSRet::OK});
    g.push_back({"genRSAKeyPair refused by the key",
                 {{genPair, pub, 0x6A82}},
                 [](SKFAPI& a, void* h, void* c) {
                     // On a refusal by the key, the caller's length stays at 5.
                     uint64_t len = 5;
                     const uint32_t r = a.genRSAKeyPair(h, c, 1, 2, 2048, nullptr, &len);
                     EXPECT_EQ(len, 5u);
                     return r;
                 },
                 COSRet::FILE_NOT_FOUND});
    g.push_back({"genRSAKeyPair 0 bits",
                 {},
                 [](SKFAPI& a, void* h, void* c) {
                     uint64_t len = 0;
                     return a.genRSAKeyPair(h, c, 1, 2, 0, nullptr, &len);
                 },
                 COSRet::ARGUMENTBAD});
    g.push_back({"genRSAKeyPair null length",
                 {},
                 [](SKFAPI& a, void* h, void* c) { return a.genRSAKeyPair(h, c, 1, 2, 2048, nullptr, nullptr); },
                 COSRet::ARGUMENTBAD});

    const Bytes wrapped = Counting(16, 0x70);
    const Bytes encrypted = Counting(1200, 0x90);
    // The body holds the two ids and a four-byte 0, the wrapped length 16, the wrapped bytes, then
    // 0x401 and 1200 as four-byte values and the encrypted bytes: 12 + 16 + 4 + 4 + 1200 = 1236.
    const Bytes importBody =
        Cats({Hex("00 01 00 02 00 00 00 00 00 00 00 10"), wrapped, Hex("00 00 04 01"), Be32(1200), encrypted});
    g.push_back({"importRSAKeyPair 1,236-byte body",
                 {{Case3(0x56, 0, 0, importBody), Hex("01 02")}},
                 [=](SKFAPI& a, void* h, void* c) {
                     EXPECT_EQ(importBody.size(), 1236u);
                     // Offset 28 is 12 + 16, just past the wrapped key.
                     EXPECT_EQ(Slice(importBody, 28, 4), Hex("00 00 04 01"));
                     return a.importRSAKeyPair(h, c, 1, 2, 0, wrapped.data(), 16, 0x401, encrypted.data(), 1200);
                 },
                 COSRet::OK});
    // Status 6B01 is expected back as KEYAGREE_DATA_GEN_ERROR.
    g.push_back({"importRSAKeyPair refused by the key",
                 {{Case3(0x56, 0, 0, importBody), {}, 0x6B01}},
                 [=](SKFAPI& a, void* h, void* c) {
                     return a.importRSAKeyPair(h, c, 1, 2, 0, wrapped.data(), 16, 0x401, encrypted.data(), 1200);
                 },
                 COSRet::KEYAGREE_DATA_GEN_ERROR});
    struct Bad {
        uint32_t wl;
        uint32_t x;
        uint32_t el;
        bool nullWrapped;
        bool nullEncrypted;
        uint32_t ret;
    };
    // Zero lengths, a zero eighth argument and null buffers are all refused before sending. In the
    // last row, 20 fixed bytes + 16 + 65500 make 65536, one past the 65535 that an extended Lc
    // holds.
    for (const Bad& b : std::vector<Bad>{{0, 1, 1200, false, false, COSRet::ARGUMENTBAD},
                                         {16, 0, 1200, false, false, COSRet::ARGUMENTBAD},
                                         {16, 1, 0, false, false, COSRet::ARGUMENTBAD},
                                         {16, 1, 1200, true, false, COSRet::ARGUMENTBAD},
                                         {16, 1, 1200, false, true, COSRet::ARGUMENTBAD},
                                         // 20 + wl + el past Lc
                                         {16, 1, 65500, false, false, COSRet::DATA_LEN_ERROR}}) {
        g.push_back({"importRSAKeyPair refused",
                     {},
                     [=](SKFAPI& a, void* h, void* c) {
                         // big is always 65500 bytes, so the encrypted pointer stays valid for
                         // every el in the table.
                         const Bytes big(65500, 0x33);
                         return a.importRSAKeyPair(h, c, 1, 2, 0, b.nullWrapped ? nullptr : wrapped.data(), b.wl, b.x,
                                                   b.nullEncrypted ? nullptr : big.data(), b.el);
                     },
                     b.ret});
    }
    return g;
}

// Part: signing and verification.
std::vector<Golden> SignCases() {
    std::vector<Golden> g;
    const Bytes data = Counting(32, 0xD0);
    const Bytes sig = Counting(256, 0x05);
    // Flags 0 and hash 4 give P1 01 and P2 03. The body is the two ids as two bytes each, then the
    // data with no length field of its own.
    const Bytes signApdu = Case3(0x58, 0x01, 0x03, Cats({Hex("00 01 00 02"), data}));
    g.push_back({"RSASignData flag 0 hash 4, two calls",
                 {{signApdu, sig}, {signApdu, sig}, {signApdu, sig}},
                 [=](SKFAPI& a, void* h, void* c) {
                     return TwoCalls(sig.size(), sig, [&](unsigned char* out, uint64_t* len) {
                         return a.RSASignData(h, c, 1, 2, 0, 4, data.data(), data.size(), out, len);
                     });
                 },
                 COSRet::OK});
    struct Sel {
        uint8_t flags;
        uint32_t hash;
        uint8_t p1;
        uint8_t p2;
    };
    // Each row pairs flags and hash with the expected P1 and P2. Every non-zero flags value shown
    // gives P1 02 and zero gives 01; hashes 1, 2 and 4 give P2 01, 02 and 03.
    for (const Sel& s : std::vector<Sel>{{0x80, 2, 0x02, 0x02}, {1, 1, 0x02, 0x01}, {0, 2, 0x01, 0x02}}) {
        g.push_back({"RSASignData selectors",
                     {{Case3(0x58, s.p1, s.p2, Cats({Hex("00 01 00 02"), data})), sig}},
                     [=](SKFAPI& a, void* h, void* c) {
                         Bytes out(256);
                         uint64_t len = out.size();
                         const uint32_t r =
                             a.RSASignData(h, c, 1, 2, s.flags, s.hash, data.data(), data.size(), out.data(), &len);
                         EXPECT_EQ(out, sig);
                         return r;
                     },
                     COSRet::OK});
    }
    // Hash 1 gives P2 01. With zero data bytes the body is only the ids, and an empty reply sets
    // len to 0.
    g.push_back({"RSASignData no data, empty reply",
                 {{Case3(0x58, 0x01, 0x01, Hex("00 01 00 02"))}},
                 [=](SKFAPI& a, void* h, void* c) {
                     uint64_t len = 9;
                     const uint32_t r = a.RSASignData(h, c, 1, 2, 0, 1, data.data(), 0, nullptr, &len);
                     EXPECT_EQ(len, 0u);
                     return r;
                 },
                 COSRet::OK});
    g.push_back({"RSASignData refused by the key",
                 {{signApdu, sig, 0x6A82}},
                 [=](SKFAPI& a, void* h, void* c) {
                     uint64_t len = 3;
                     const uint32_t r = a.RSASignData(h, c, 1, 2, 0, 4, data.data(), data.size(), nullptr, &len);
                     EXPECT_EQ(len, 3u);
                     return r;
                 },
                 COSRet::FILE_NOT_FOUND});
    // 0, 3, 5 and 0x401 are refused before any command goes out, while the cases above send 1, 2
    // and 4.
    for (uint32_t hash : {0u, 3u, 5u, 0x401u}) {
        g.push_back({"RSASignData hash refused",
                     {},
                     [=](SKFAPI& a, void* h, void* c) {
                         uint64_t len = 0;
                         return a.RSASignData(h, c, 1, 2, 0, hash, data.data(), data.size(), nullptr, &len);
                     },
                     COSRet::ARGUMENTBAD});
    }
    g.push_back({"RSASignData null data",
                 {},
                 [](SKFAPI& a, void* h, void* c) {
                     uint64_t len = 0;
                     return a.RSASignData(h, c, 1, 2, 0, 4, nullptr, 0, nullptr, &len);
                 },
                 COSRet::ARGUMENTBAD});
    g.push_back({"RSASignData null length",
                 {},
                 [=](SKFAPI& a, void* h, void* c) {
                     return a.RSASignData(h, c, 1, 2, 0, 4, data.data(), data.size(), nullptr, nullptr);
                 },
                 COSRet::ARGUMENTBAD});
    g.push_back({"RSASignData body past Lc",
                 {},
                 [](SKFAPI& a, void* h, void* c) {
                     // 4 bytes of ids + 65532 data bytes = 65536, one past the largest Lc.
                     const Bytes big(65532, 0x44);
                     uint64_t len = 0;
                     return a.RSASignData(h, c, 1, 2, 0, 4, big.data(), big.size(), nullptr, &len);
                 },
                 COSRet::DATA_LEN_ERROR});

    const Bytes pub = Counting(260, 0x60);
    // The body holds the bit length in four bytes, then the key with no length field, the data
    // length in four bytes and the data. Then comes the signature length in two bytes (01 00 =
    // 256) and the signature: 4 + 260 + 4 + 32 + 2 + 256 = 558.
    const Bytes verifyBody = Cats({Hex("00 00 08 00"), pub, Hex("00 00 00 20"), data, Hex("01 00"), sig});
    // Flags 7 and hash 4 select P1 02 and P2 03, by the same rule as signing; the one-byte reply
    // is ignored.
    g.push_back({"RSAVerify 558-byte body",
                 {{Case3(0x5E, 0x02, 0x03, verifyBody), Hex("AA")}},
                 [=](SKFAPI& a, void* h, void* c) {
                     EXPECT_EQ(verifyBody.size(), 558u);
                     return a.RSAVerify(h, c, 7, 4, 2048, pub.data(), pub.size(), data.data(), data.size(), sig.data(),
                                        sig.size());
                 },
                 COSRet::OK});
    // Status 6A98 is expected back as ASYM_VERIFY_ERROR.
    g.push_back({"RSAVerify signature rejected",
                 {{Case3(0x5E, 0x01, 0x02, verifyBody), {}, 0x6A98}},
                 [=](SKFAPI& a, void* h, void* c) {
                     return a.RSAVerify(h, c, 0, 2, 2048, pub.data(), pub.size(), data.data(), data.size(), sig.data(),
                                        sig.size());
                 },
                 COSRet::ASYM_VERIFY_ERROR});
    // With 0 bits and an empty key, data and signature, the body is ten zero bytes: bit length 4,
    // data length 4, signature length 2.
    g.push_back({"RSAVerify 0 bits",
                 {{Case3(0x5E, 0x01, 0x01, Hex("00 00 00 00 00 00 00 00 00 00"))}},
                 [=](SKFAPI& a, void* h, void* c) {
                     return a.RSAVerify(h, c, 0, 1, 0, pub.data(), 0, data.data(), 0, sig.data(), 0);
                 },
                 COSRet::OK});
    // For 2048 bits, signatures of 255, 257 and 0 bytes are refused before sending. In every case
    // here the accepted signature length is bits / 8.
    for (uint64_t sl : {255u, 257u, 0u}) {
        g.push_back({"RSAVerify signature length refused",
                     {},
                     [=](SKFAPI& a, void* h, void* c) {
                         const Bytes s(300, 1);
                         return a.RSAVerify(h, c, 0, 4, 2048, pub.data(), pub.size(), data.data(), data.size(),
                                            s.data(), sl);
                     },
                     COSRet::ARGUMENTBAD});
    }
    struct Nulls {
        bool k, d, s;
        uint32_t hash;
    };
    // Each pointer is nulled in turn, and then hash 3 is tried; all four are refused with nothing
    // sent.
    for (const Nulls& n : std::vector<Nulls>{
             {true, false, false, 4}, {false, true, false, 4}, {false, false, true, 4}, {false, false, false, 3}}) {
        g.push_back({"RSAVerify refused",
                     {},
                     [=](SKFAPI& a, void* h, void* c) {
                         return a.RSAVerify(h, c, 0, n.hash, 2048, n.k ? nullptr : pub.data(), pub.size(),
                                            n.d ? nullptr : data.data(), data.size(), n.s ? nullptr : sig.data(),
                                            sig.size());
                     },
                     COSRet::ARGUMENTBAD});
    }
    g.push_back({"RSAVerify body past Lc",
                 {},
                 [=](SKFAPI& a, void* h, void* c) {
                     // 10 fixed bytes + 256 signature + 260 key + 65010 data = 65536, one past the
                     // largest Lc.
                     const Bytes big(65535 - 10 - 256 - 260 + 1, 0x44);
                     return a.RSAVerify(h, c, 0, 4, 2048, pub.data(), pub.size(), big.data(), big.size(), sig.data(),
                                        sig.size());
                 },
                 COSRet::DATA_LEN_ERROR});
    return g;
}

// Part: session-key export.
std::vector<Golden> ExportCases() {
    std::vector<Golden> g;
    const Bytes pub = Counting(260, 0x60);
    // The body holds ids 1 and 2 as two bytes each, then 0x401 and 2048 as four bytes each, then
    // the 260 key bytes: 272 in all.
    const Bytes exportApdu = Case3(0x5A, 0, 0, Cats({Hex("00 01 00 02 00 00 04 01 00 00 08 00"), pub}));
    const Bytes wrapped = Counting(256, 0x81);
    // The reply is a two-byte handle, then the wrapped key; only the wrapped key goes into the
    // caller's buffer.
    const Bytes reply = Cats({Hex("12 34"), wrapped});
    g.push_back({"RSAExportSessionKey 272-byte body, two calls",
                 {{exportApdu, reply}, {exportApdu, reply}, {exportApdu, reply}},
                 [=](SKFAPI& a, void* h, void* c) {
                     // Seven header bytes and then the body; a Case3 command carries no Le.
                     EXPECT_EQ(exportApdu.size(), 7 + 272u);
                     return TwoCalls(wrapped.size(), wrapped, [&](unsigned char* out, uint64_t* len) {
                         uint16_t handle = 0;
                         const uint32_t r =
                             a.RSAExportSessionKey(h, c, 1, 2, 0x401, 2048, pub.data(), pub.size(), out, len, &handle);
                         // Written before the buffer is looked at.
                         EXPECT_EQ(handle, 0x1234);
                         return r;
                     });
                 },
                 COSRet::OK});
    // With an empty key the body is only the 12 fixed bytes. A two-byte reply gives handle 7 and
    // an empty key.
    g.push_back({"RSAExportSessionKey reply of 2 bytes",
                 {{Case3(0x5A, 0, 0, Hex("00 01 00 02 00 00 04 01 00 00 08 00")), Hex("00 07")}},
                 [=](SKFAPI& a, void* h, void* c) {
                     unsigned char out[1];
                     uint64_t len = 0;
                     uint16_t handle = 0;
                     const uint32_t r =
                         a.RSAExportSessionKey(h, c, 1, 2, 0x401, 2048, pub.data(), 0, out, &len, &handle);
                     EXPECT_EQ(handle, 7);
                     EXPECT_EQ(len, 0u);
                     return r;
                 },
                 COSRet::OK});
    // Zero or one reply byte cannot hold the handle. The call is refused, and the handle, length
    // and buffer all stay as the caller left them.
    for (size_t n : {0u, 1u}) {
        g.push_back({"RSAExportSessionKey reply under 2 bytes",
                     {{exportApdu, Bytes(n, 0x12)}},
                     [=](SKFAPI& a, void* h, void* c) {
                         Bytes out(8, 0xEE);
                         uint64_t len = out.size();
                         uint16_t handle = 0xBEEF;
                         const uint32_t r = a.RSAExportSessionKey(h, c, 1, 2, 0x401, 2048, pub.data(), pub.size(),
                                                                  out.data(), &len, &handle);
                         EXPECT_EQ(handle, 0xBEEF);
                         EXPECT_EQ(len, 8u);
                         EXPECT_EQ(out, Bytes(8, 0xEE));
                         return r;
                     },
                     COSRet::RECEIVE_DATA_INVALID});
    }
    // On a refusal by the key, neither the handle nor the length is written.
    g.push_back({"RSAExportSessionKey refused by the key",
                 {{exportApdu, reply, 0x6A82}},
                 [=](SKFAPI& a, void* h, void* c) {
                     uint64_t len = 4;
                     uint16_t handle = 0xBEEF;
                     const uint32_t r =
                         a.RSAExportSessionKey(h, c, 1, 2, 0x401, 2048, pub.data(), pub.size(), nullptr, &len, &handle);
                     EXPECT_EQ(handle, 0xBEEF);
                     EXPECT_EQ(len, 4u);
                     return r;
                 },
                 COSRet::FILE_NOT_FOUND});
    for (int which = 0; which < 3; ++which) {
        g.push_back({"RSAExportSessionKey null argument",
                     {},
                     [=](SKFAPI& a, void* h, void* c) {
                         uint64_t len = 0;
                         uint16_t handle = 0;
                         return a.RSAExportSessionKey(h, c, 1, 2, 0x401, 2048, which == 0 ? nullptr : pub.data(),
                                                      pub.size(), nullptr, which == 1 ? nullptr : &len,
                                                      which == 2 ? nullptr : &handle);
                     },
                     COSRet::ARGUMENTBAD});
    }
    g.push_back({"RSAExportSessionKey body past Lc",
                 {},
                 [](SKFAPI& a, void* h, void* c) {
                     // 12 fixed bytes + 65524 key bytes = 65536, one past the largest Lc.
                     const Bytes big(65524, 1);
                     uint64_t len = 0;
                     uint16_t handle = 0;
                     return a.RSAExportSessionKey(h, c, 1, 2, 0x401, 2048, big.data(), big.size(), nullptr, &len,
                                                  &handle);
                 },
                 COSRet::DATA_LEN_ERROR});

    const Bytes pub132 = Counting(132, 0x10);
    // The body holds ids 1, 2 and 3 as two bytes each and 1024 as four bytes, then the 132-byte
    // key: 142 bytes, with Le 128 = 1024 / 8.
    const Bytes exApdu = Case4(0x5C, 0, 0, Cats({Hex("00 01 00 02 00 03 00 00 04 00"), pub132}), 128);
    const Bytes wrapped128 = Counting(128, 0x99);
    g.push_back({"RSAExportSessionKeyEx 142-byte body, two calls",
                 {{exApdu, wrapped128}, {exApdu, wrapped128}, {exApdu, wrapped128}},
                 [=](SKFAPI& a, void* h, void* c) {
                     EXPECT_EQ(exApdu.size(), 7 + 142u + 2);
                     return TwoCalls(wrapped128.size(), wrapped128, [&](unsigned char* out, uint64_t* len) {
                         return a.RSAExportSessionKeyEx(h, c, 1, 2, 3, 1024, pub132.data(), pub132.size(), out, len);
                     });
                 },
                 COSRet::OK});
    struct Le {
        uint32_t bits;
        uint64_t le;  // on the wire
    };
    // Le is bits / 8 rounded down: 1020 gives 127 and 2048 gives 256. 524288 and 524295 both give
    // 65536, and both are expected with Le 0, the same as 0 bits. The three-byte reply is accepted
    // whatever Le asked for.
    for (const Le& l : std::vector<Le>{{1020, 127}, {2048, 256}, {0, 0}, {524288, 0}, {524295, 0}}) {
        g.push_back({"RSAExportSessionKeyEx Le",
                     {{Case4(0x5C, 0, 0, Cats({Hex("00 01 00 02 00 03"), Be32(l.bits)}), l.le), Hex("01 02 03")}},
                     [=](SKFAPI& a, void* h, void* c) {
                         uint64_t len = 0;
                         const uint32_t r =
                             a.RSAExportSessionKeyEx(h, c, 1, 2, 3, l.bits, pub132.data(), 0, nullptr, &len);
                         EXPECT_EQ(len, 3u);
                         return r;
                     },
                     COSRet::OK});
    }
    // 524296 / 8 = 65537, past the 65536 an extended Le can ask for, so the call is refused before
    // sending.
    g.push_back({"RSAExportSessionKeyEx Le past 65,536",
                 {},
                 [=](SKFAPI& a, void* h, void* c) {
                     uint64_t len = 0;
                     return a.RSAExportSessionKeyEx(h, c, 1, 2, 3, 524296, pub132.data(), pub132.size(), nullptr, &len);
                 },
                 COSRet::DATA_LEN_ERROR});
    // Status 6300 is expected back as DEV_PIN_VERIFY_FAIL.
    g.push_back({"RSAExportSessionKeyEx refused by the key",
                 {{exApdu, wrapped128, 0x6300}},
                 [=](SKFAPI& a, void* h, void* c) {
                     uint64_t len = 6;
                     const uint32_t r =
                         a.RSAExportSessionKeyEx(h, c, 1, 2, 3, 1024, pub132.data(), pub132.size(), nullptr, &len);
                     EXPECT_EQ(len, 6u);
                     return r;
                 },
                 COSRet::DEV_PIN_VERIFY_FAIL});
    for (int which = 0; which < 2; ++which) {
        g.push_back({"RSAExportSessionKeyEx null argument",
                     {},
                     [=](SKFAPI& a, void* h, void* c) {
                         uint64_t len = 0;
                         return a.RSAExportSessionKeyEx(h, c, 1, 2, 3, 1024, which == 0 ? nullptr : pub132.data(),
                                                        pub132.size(), nullptr, which == 1 ? nullptr : &len);
                     },
                     COSRet::ARGUMENTBAD});
    }
    return g;
}

// Part: external operations.
std::vector<Golden> RsaExternalCases() {
    std::vector<Golden> g;
    const Bytes pub = Counting(260, 0x60);
    const Bytes input = Counting(256, 0xB0);
    const Bytes result = Counting(256, 0x03);
    // The body holds 2048 as four bytes, the 260 key bytes, the input length 256 as four bytes,
    // then the input: 524 bytes.
    const Bytes pubApdu = Case3(0x60, 0, 0, Cats({Hex("00 00 08 00"), pub, Hex("00 00 01 00"), input}));
    g.push_back({"extRSAPubKeyOperation 524-byte body, two calls",
                 {{pubApdu, result}, {pubApdu, result}, {pubApdu, result}},
                 [=](SKFAPI& a, void* h, void* c) {
                     EXPECT_EQ(pubApdu.size(), 7 + 524u);
                     return TwoCalls(result.size(), result, [&](unsigned char* out, uint64_t* len) {
                         return a.extRSAPubKeyOperation(h, c, 2048, pub.data(), pub.size(), input.data(), input.size(),
                                                        out, len);
                     });
                 },
                 COSRet::OK});
    // 1024 bits with an empty key and input leaves just the two four-byte fields: the bit length
    // and a zero input length.
    g.push_back({"extRSAPubKeyOperation empty fields and reply",
                 {{Case3(0x60, 0, 0, Hex("00 00 04 00 00 00 00 00"))}},
                 [=](SKFAPI& a, void* h, void* c) {
                     unsigned char out[2];
                     uint64_t len = sizeof(out);
                     const uint32_t r = a.extRSAPubKeyOperation(h, c, 1024, pub.data(), 0, input.data(), 0, out, &len);
                     EXPECT_EQ(len, 0u);
                     return r;
                 },
                 COSRet::OK});
    g.push_back({"extRSAPubKeyOperation refused by the key",
                 {{pubApdu, result, 0x6A82}},
                 [=](SKFAPI& a, void* h, void* c) {
                     uint64_t len = 2;
                     const uint32_t r = a.extRSAPubKeyOperation(h, c, 2048, pub.data(), pub.size(), input.data(),
                                                                input.size(), nullptr, &len);
                     EXPECT_EQ(len, 2u);
                     return r;
                 },
                 COSRet::FILE_NOT_FOUND});
    for (int which = 0; which < 3; ++which) {
        g.push_back({"extRSAPubKeyOperation null argument",
                     {},
                     [=](SKFAPI& a, void* h, void* c) {
                         uint64_t len = 0;
                         return a.extRSAPubKeyOperation(h, c, 2048, which == 0 ? nullptr : pub.data(), pub.size(),
                                                        which == 1 ? nullptr : input.data(), input.size(), nullptr,
                                                        which == 2 ? nullptr : &len);
                     },
                     COSRet::ARGUMENTBAD});
    }
    g.push_back({"extRSAPubKeyOperation body past Lc",
                 {},
                 [=](SKFAPI& a, void* h, void* c) {
                     // 8 bytes of lengths + 260 key bytes + 65268 input bytes = 65536.
                     const Bytes big(65528 - 260, 1);
                     uint64_t len = 0;
                     return a.extRSAPubKeyOperation(h, c, 2048, pub.data(), pub.size(), big.data(), big.size(), nullptr,
                                                    &len);
                 },
                 COSRet::DATA_LEN_ERROR});

    const Bytes in128 = Counting(128, 0xC0);
    const _COSAPI_SKF_RSAPRIVATEKEYBLOB k1024 = Filled(1024);
    // The body holds the bit length, the 580 key bytes in wire order, the input length 0x80 and
    // the 128 input bytes: 4 + 580 + 4 + 128 = 716.
    const Bytes priBody = Cats({Hex("00 00 04 00"), KeyValues(k1024, 1024), Hex("00 00 00 80"), in128});
    const Bytes priApdu = Case3(0x62, 0, 0, priBody);
    g.push_back({"extRSAPriKeyOperation 716-byte body, two calls",
                 {{priApdu, result}, {priApdu, result}, {priApdu, result}},
                 [=](SKFAPI& a, void* h, void* c) {
                     EXPECT_EQ(priBody.size(), 716u);
                     EXPECT_EQ(Slice(priBody, 4, 128), Bytes(k1024.Modulus, k1024.Modulus + 128));
                     _COSAPI_SKF_RSAPRIVATEKEYBLOB k = k1024;
                     return TwoCalls(result.size(), result, [&](unsigned char* out, uint64_t* len) {
                         return a.extRSAPriKeyOperation(h, c, &k, in128.data(), in128.size(), out, len);
                     });
                 },
                 COSRet::OK});
    // The algorithm id never reaches the wire: any value, the same command.
    for (uint32_t algId : {0u, 0x00010000u, 0xFFFFFFFFu}) {
        g.push_back({"extRSAPriKeyOperation whatever the algorithm id",
                     {{priApdu, result}},
                     [=](SKFAPI& a, void* h, void* c) {
                         _COSAPI_SKF_RSAPRIVATEKEYBLOB k = Filled(1024, algId);
                         uint64_t len = 0;
                         return a.extRSAPriKeyOperation(h, c, &k, in128.data(), in128.size(), nullptr, &len);
                     },
                     COSRet::OK});
    }
    const _COSAPI_SKF_RSAPRIVATEKEYBLOB k1000 = Filled(1000);
    // At 1000 bits the body holds 564 key bytes, and with input length 0 no input follows.
    g.push_back({"extRSAPriKeyOperation 1000 bits",
                 {{Case3(0x62, 0, 0, Cats({Hex("00 00 03 E8"), KeyValues(k1000, 1000), Hex("00 00 00 00")}))}},
                 [=](SKFAPI& a, void* h, void* c) {
                     EXPECT_EQ(KeyValues(k1000, 1000).size(), 564u);
                     _COSAPI_SKF_RSAPRIVATEKEYBLOB k = k1000;
                     uint64_t len = 0;
                     return a.extRSAPriKeyOperation(h, c, &k, in128.data(), 0, nullptr, &len);
                 },
                 COSRet::OK});
    // At 0 bits only the four-byte public exponent sits between the two length fields.
    const _COSAPI_SKF_RSAPRIVATEKEYBLOB k0 = Filled(0);
    g.push_back({"extRSAPriKeyOperation 0 bits",
                 {{Case3(0x62, 0, 0,
                         Cats({Hex("00 00 00 00"), Bytes(k0.PublicExponent, k0.PublicExponent + 4), Hex("00 00 00 80"),
                              in128}))}},
                 [=](SKFAPI& a, void* h, void* c) {
                     _COSAPI_SKF_RSAPRIVATEKEYBLOB k = k0;
                     uint64_t len = 0;
                     return a.extRSAPriKeyOperation(h, c, &k, in128.data(), in128.size(), nullptr, &len);
                 },
                 COSRet::OK});
    // Bit lengths past the record and null arguments: in VersionCases.
    g.push_back({"extRSAPriKeyOperation body past Lc",
                 {},
                 [=](SKFAPI& a, void* h, void* c) {
                     _COSAPI_SKF_RSAPRIVATEKEYBLOB k = Filled(4096);
                     // 4096 bits take 2308 key bytes plus 8 bytes of lengths, 2316 in all, so this
                     // input brings the body to 65536.
                     const Bytes big(65535 - 2316 + 1, 1);
                     uint64_t len = 0;
                     return a.extRSAPriKeyOperation(h, c, &k, big.data(), big.size(), nullptr, &len);
                 },
                 COSRet::DATA_LEN_ERROR});
    // The refused call leaves len at 300 and all four output bytes at 0xEE.
    g.push_back({"extRSAPriKeyOperation refused by the key",
                 {{priApdu, result, 0x6A82}},
                 [=](SKFAPI& a, void* h, void* c) {
                     _COSAPI_SKF_RSAPRIVATEKEYBLOB k = k1024;
                     Bytes out(4, 0xEE);
                     uint64_t len = 300;
                     const uint32_t r = a.extRSAPriKeyOperation(h, c, &k, in128.data(), in128.size(), out.data(), &len);
                     EXPECT_EQ(len, 300u);
                     EXPECT_EQ(out, Bytes(4, 0xEE));
                     return r;
                 },
                 COSRet::FILE_NOT_FOUND});
    return g;
}

// Both versions of the five operations that have two: the second ones differ
// only in INS and Le (and refuse hash id 2); bodies and replies are the same.
struct RsaVersion {
    // Member pointers to one version of each operation, so a single table builder drives both. The
    // APDU helpers below hold every wire difference between the versions.
    const char* name;
    bool second;
    uint32_t (SKFAPI::*gen)(void*, void*, uint16_t, _COSAPI_SKF_RSAPRIVATEKEYBLOB*);
    uint32_t (SKFAPI::*pub)(void*, void*, uint32_t, const unsigned char*, uint64_t, const unsigned char*, uint64_t,
                            unsigned char*, uint64_t*);
    uint32_t (SKFAPI::*pri)(void*, void*, _COSAPI_SKF_RSAPRIVATEKEYBLOB*, const unsigned char*, uint64_t,
                            unsigned char*, uint64_t*);
    uint32_t (SKFAPI::*sign)(void*, void*, uint16_t, uint16_t, uint8_t, uint32_t, const unsigned char*, uint64_t,
                             unsigned char*, uint64_t*);
    uint32_t (SKFAPI::*verify)(void*, void*, uint8_t, uint32_t, uint32_t, const unsigned char*, uint64_t,
                               const unsigned char*, uint64_t, const unsigned char*, uint64_t);

    Bytes GenApdu(uint16_t bits) const {
        // The first version asks Le 9*(bits/8)+4 under INS 52, which is 2308 for 2048 bits. The
        // second asks Le 0 under INS F1.
        return second ? Case4(0xF1, 0, 0, Be16(bits), 0) : Case4(0x52, 0, 0, Be16(bits), 9 * (bits / 8) + 4);
    }
    Bytes PubApdu(uint32_t bits, const Bytes& body) const {
        // The second version makes the command case 4 with Le bits / 8, for example 256 at 2048
        // bits; the body stays the same.
        return second ? Case4(0x8A, 0, 0, body, bits / 8) : Case3(0x60, 0, 0, body);
    }
    Bytes PriApdu(uint32_t bits, const Bytes& body) const {
        return second ? Case4(0xF0, 0, 0, body, bits / 8) : Case3(0x62, 0, 0, body);
    }
    Bytes SignApdu(uint8_t p1, uint8_t p2, const Bytes& body) const {
        // Signing keeps INS 58 in both versions; the second only adds Le 0.
        return second ? Case4(0x58, p1, p2, body, 0) : Case3(0x58, p1, p2, body);
    }
};
const RsaVersion kFirst = {"first",
                           false,
                           &SKFAPI::genExtRSAKey,
                           &SKFAPI::extRSAPubKeyOperation,
                           &SKFAPI::extRSAPriKeyOperation,
                           &SKFAPI::RSASignData,
                           &SKFAPI::RSAVerify};
const RsaVersion kSecond = {"second",
                            true,
                            &SKFAPI::genExtRSAKey_v2,
                            &SKFAPI::extRSAPubKeyOperation_v2,
                            &SKFAPI::extRSAPriKeyOperation_v2,
                            &SKFAPI::RSASignData_v2,
                            &SKFAPI::RSAVerify_v2};

std::vector<Golden> VersionCases(const RsaVersion& v) {
    std::vector<Golden> g;
    // genExtRSAKey: 2048 bits into a record of 0xAA, which stays outside the values.
    for (size_t replyLen : {1156u, 1200u, 1155u, 0u}) {
        const Bytes reply = Counting(replyLen, 0x30);
        g.push_back({"genExtRSAKey 2048 bits",
                     {{v.GenApdu(2048), reply}},
                     [=](SKFAPI& a, void* h, void* c) {
                         _COSAPI_SKF_RSAPRIVATEKEYBLOB k = Guarded(0xAA);
                         const uint32_t r = (a.*v.gen)(h, c, 2048, &k);
                         if (r == COSRet::OK) {
                             ExpectRecord(k, 2048, reply, 0xAA);
                         } else {
                             EXPECT_EQ(RecordBytes(k), RecordBytes(Guarded(0xAA)));
                         }
                         return r;
                     },
                     replyLen >= 1156 ? COSRet::OK : COSRet::RECEIVE_DATA_INVALID});
    }
    g.push_back({"genExtRSAKey 4096 bits",
                 {{v.GenApdu(4096), Counting(2308, 1)}},
                 [=](SKFAPI& a, void* h, void* c) {
                     _COSAPI_SKF_RSAPRIVATEKEYBLOB k = Guarded();
                     const uint32_t r = (a.*v.gen)(h, c, 4096, &k);
                     ExpectRecord(k, 4096, Counting(2308, 1));
                     return r;
                 },
                 COSRet::OK});
    g.push_back({"genExtRSAKey refused by the key",
                 {{v.GenApdu(1024), Counting(580, 1), 0x6A82}},
                 [=](SKFAPI& a, void* h, void* c) {
                     _COSAPI_SKF_RSAPRIVATEKEYBLOB k = Guarded();
                     const uint32_t r = (a.*v.gen)(h, c, 1024, &k);
                     EXPECT_EQ(RecordBytes(k), RecordBytes(Guarded()));
                     return r;
                 },
                 COSRet::FILE_NOT_FOUND});
    for (uint16_t bits : {uint16_t(0), uint16_t(4097), uint16_t(0xFFFF)}) {
        g.push_back({"genExtRSAKey bit length refused",
                     {},
                     [=](SKFAPI& a, void* h, void* c) {
                         _COSAPI_SKF_RSAPRIVATEKEYBLOB k = Guarded();
                         const uint32_t r = (a.*v.gen)(h, c, bits, &k);
                         EXPECT_EQ(RecordBytes(k), RecordBytes(Guarded()));
                         return r;
                     },
                     COSRet::ARGUMENTBAD});
    }
    g.push_back({"genExtRSAKey null record",
                 {},
                 [=](SKFAPI& a, void* h, void* c) { return (a.*v.gen)(h, c, 2048, nullptr); },
                 COSRet::ARGUMENTBAD});

    // extRSAPriKeyOperation: a 1024-bit record, Le 128 in the second version.
    const Bytes input = Counting(16, 0xC0);
    const _COSAPI_SKF_RSAPRIVATEKEYBLOB k1024 = Filled(1024);
    const Bytes priBody = Cats({Hex("00 00 04 00"), KeyValues(k1024, 1024), Hex("00 00 00 10"), input});
    const Bytes result = Counting(128, 0x03);
    g.push_back(
        {"extRSAPriKeyOperation 1024 bits, two calls",
         {{v.PriApdu(1024, priBody), result}, {v.PriApdu(1024, priBody), result}, {v.PriApdu(1024, priBody), result}},
         [=](SKFAPI& a, void* h, void* c) {
             // 4 + 128 + 4 + 128 + 320 + 4 + 16 = 604 bytes.
             EXPECT_EQ(priBody.size(), 4 + 128 + 4 + 128 + 5 * 64 + 4 + input.size());
             // An AlgID of 0x12345678 still yields the body built from the default AlgID.
             _COSAPI_SKF_RSAPRIVATEKEYBLOB k = Filled(1024, 0x12345678);
             return TwoCalls(result.size(), result, [&](unsigned char* out, uint64_t* len) {
                 return (a.*v.pri)(h, c, &k, input.data(), input.size(), out, len);
             });
         },
         COSRet::OK});
    // The record's fields hold at most 4096 bits, so these BitLen values are refused before
    // anything is sent.
    for (uint32_t bits : {4097u, 8192u, 0xFFFFFFFFu}) {
        g.push_back({"extRSAPriKeyOperation bit length past the record",
                     {},
                     [=](SKFAPI& a, void* h, void* c) {
                         _COSAPI_SKF_RSAPRIVATEKEYBLOB k = Filled(bits);
                         uint64_t len = 0;
                         return (a.*v.pri)(h, c, &k, input.data(), input.size(), nullptr, &len);
                     },
                     COSRet::ARGUMENTBAD});
    }
    for (int which = 0; which < 3; ++which) {
        g.push_back({"extRSAPriKeyOperation null argument",
                     {},
                     [=](SKFAPI& a, void* h, void* c) {
                         _COSAPI_SKF_RSAPRIVATEKEYBLOB k = k1024;
                         uint64_t len = 0;
                         return (a.*v.pri)(h, c, which == 0 ? nullptr : &k, which == 1 ? nullptr : input.data(),
                                           input.size(), nullptr, which == 2 ? nullptr : &len);
                     },
                     COSRet::ARGUMENTBAD});
    }

    // extRSAPubKeyOperation: 2048 bits (Le 256 in the second version), the
    // reply length not compared with it.
    const Bytes pub = Counting(260, 0x60);
    const Bytes pubBody = Cats({Hex("00 00 08 00"), pub, Hex("00 00 00 10"), input});
    // A 100-byte reply is accepted even though the second version asked for Le 256.
    const Bytes shortResult = Counting(100, 0x07);
    g.push_back({"extRSAPubKeyOperation 2048 bits, two calls",
                 {{v.PubApdu(2048, pubBody), shortResult},
                  {v.PubApdu(2048, pubBody), shortResult},
                  {v.PubApdu(2048, pubBody), shortResult}},
                 [=](SKFAPI& a, void* h, void* c) {
                     return TwoCalls(shortResult.size(), shortResult, [&](unsigned char* out, uint64_t* len) {
                         return (a.*v.pub)(h, c, 2048, pub.data(), pub.size(), input.data(), input.size(), out, len);
                     });
                 },
                 COSRet::OK});
    for (int which = 0; which < 3; ++which) {
        g.push_back({"extRSAPubKeyOperation null argument",
                     {},
                     [=](SKFAPI& a, void* h, void* c) {
                         uint64_t len = 0;
                         return (a.*v.pub)(h, c, 2048, which == 0 ? nullptr : pub.data(), pub.size(),
                                           which == 1 ? nullptr : input.data(), input.size(), nullptr,
                                           which == 2 ? nullptr : &len);
                     },
                     COSRet::ARGUMENTBAD});
    }

    // RSASignData: ids 0x0102 and 0x0304, P1 from the mode, P2 from the hash.
    const Bytes data = Counting(32, 0xD0);
    // The ids 0x0102 and 0x0304 go out as 01 02 03 04, ahead of the data.
    const Bytes signBody = Cats({Hex("01 02 03 04"), data});
    const Bytes sig = Counting(128, 0x05);
    struct Sel {
        uint8_t mode;
        uint32_t hash;
        uint8_t p1;
        uint8_t p2;
    };
    // Mode 0 gives P1 01 and mode 7 gives P1 02; hash 4 gives P2 03 and hash 1 gives P2 01.
    for (const Sel& s : std::vector<Sel>{{0, 4, 0x01, 0x03}, {7, 1, 0x02, 0x01}}) {
        const Bytes apdu = v.SignApdu(s.p1, s.p2, signBody);
        g.push_back({"RSASignData selectors, two calls",
                     {{apdu, sig}, {apdu, sig}, {apdu, sig}},
                     [=](SKFAPI& a, void* h, void* c) {
                         return TwoCalls(sig.size(), sig, [&](unsigned char* out, uint64_t* len) {
                             return (a.*v.sign)(h, c, 0x0102, 0x0304, s.mode, s.hash, data.data(), data.size(), out,
                                                len);
                         });
                     },
                     COSRet::OK});
    }
    // Hash id 2: P2 02 in the first version, refused in the second.
    std::vector<qvtest::ApduStep> sha1Sign;
    // The step is queued only for the first version. For the second the script stays empty, so Run
    // also checks that nothing was written.
    if (!v.second) sha1Sign.push_back({v.SignApdu(0x01, 0x02, signBody), sig});
    g.push_back({"RSASignData hash 2", sha1Sign,
                 [=](SKFAPI& a, void* h, void* c) {
                     uint64_t len = 0;
                     return (a.*v.sign)(h, c, 0x0102, 0x0304, 0, 2, data.data(), data.size(), nullptr, &len);
                 },
                 v.second ? COSRet::ARGUMENTBAD : COSRet::OK});
    for (uint32_t hash : {0u, 3u}) {
        g.push_back({"RSASignData hash refused",
                     {},
                     [=](SKFAPI& a, void* h, void* c) {
                         uint64_t len = 0;
                         return (a.*v.sign)(h, c, 1, 2, 0, hash, data.data(), data.size(), nullptr, &len);
                     },
                     COSRet::ARGUMENTBAD});
    }
    g.push_back({"RSASignData null length",
                 {},
                 [=](SKFAPI& a, void* h, void* c) {
                     return (a.*v.sign)(h, c, 1, 2, 0, 4, data.data(), data.size(), nullptr, nullptr);
                 },
                 COSRet::ARGUMENTBAD});

    // RSAVerify: 1024 bits, the body ends in 00 80 and the signature.
    const Bytes verifyBody = Cats({Hex("00 00 04 00"), pub, Hex("00 00 00 20"), data, Hex("00 80"), sig});
    // Both versions send verification as Case3 with INS 5E, the same bytes; 00 80 is the signature
    // length 128.
    g.push_back({"RSAVerify 1024 bits",
                 {{Case3(0x5E, 0x01, 0x03, verifyBody)}},
                 [=](SKFAPI& a, void* h, void* c) {
                     return (a.*v.verify)(h, c, 0, 4, 1024, pub.data(), pub.size(), data.data(), data.size(),
                                          sig.data(), sig.size());
                 },
                 COSRet::OK});
    g.push_back({"RSAVerify signature rejected",
                 {{Case3(0x5E, 0x02, 0x01, verifyBody), {}, 0x6A98}},
                 [=](SKFAPI& a, void* h, void* c) {
                     return (a.*v.verify)(h, c, 7, 1, 1024, pub.data(), pub.size(), data.data(), data.size(),
                                          sig.data(), sig.size());
                 },
                 COSRet::ASYM_VERIFY_ERROR});
    // 127 bytes is not 1024 / 8, so the call is refused before sending.
    g.push_back({"RSAVerify 127-byte signature",
                 {},
                 [=](SKFAPI& a, void* h, void* c) {
                     return (a.*v.verify)(h, c, 0, 4, 1024, pub.data(), pub.size(), data.data(), data.size(),
                                          sig.data(), 127);
                 },
                 COSRet::ARGUMENTBAD});
    std::vector<qvtest::ApduStep> sha1Verify;
    if (!v.second) sha1Verify.push_back({Case3(0x5E, 0x01, 0x02, verifyBody)});
    g.push_back({"RSAVerify hash 2", sha1Verify,
                 [=](SKFAPI& a, void* h, void* c) {
                     return (a.*v.verify)(h, c, 0, 2, 1024, pub.data(), pub.size(), data.data(), data.size(),
                                          sig.data(), sig.size());
                 },
                 v.second ? COSRet::ARGUMENTBAD : COSRet::OK});
    for (int which = 0; which < 3; ++which) {
        g.push_back({"RSAVerify null argument",
                     {},
                     [=](SKFAPI& a, void* h, void* c) {
                         return (a.*v.verify)(h, c, 0, 4, 1024, which == 0 ? nullptr : pub.data(), pub.size(),
                                              which == 1 ? nullptr : data.data(), data.size(),
                                              which == 2 ? nullptr : sig.data(), sig.size());
                     },
                     COSRet::ARGUMENTBAD});
    }
    return g;
}
std::vector<Golden> FirstVersionCases() {
    return VersionCases(kFirst);
}
std::vector<Golden> SecondVersionCases() {
    return VersionCases(kSecond);
}

// A named group of cases and the function that builds them; each Run builds the cases afresh.
struct Table {
    const char* part;
    std::vector<Golden> (*cases)();
};
// The first versions sit with the other tables, so under the crypt parameter they run with the
// binding's encryption, while the second versions are kept apart.
const Table kTables[] = {
    {"key pairs", RsaKeyPairCases},           {"signing", SignCases},
    {"session-key export", ExportCases},   {"external operations", RsaExternalCases},
    {"first versions", FirstVersionCases},
};
// The second versions never pass the sender's crypt parameter.
const Table kSecondVersions = {"second versions", SecondVersionCases};

// Runs each table on the binding chosen by the test parameter, against the peer that plays the
// scripts.
class SKFRsaTest : public qvtest::SKFBindingFixture {
protected:
    // Each case of a table as RunGolden plays it, and every command sent
    // encrypted or plain as the connection does under its sender's key block.
    void Run(const Table& t, bool encrypted) {
        for (const Golden& c : t.cases()) {
            SCOPED_TRACE(std::string(t.part) + ": " + c.what);
            // Every step is queued on the peer before the call, which then takes them in order.
            for (const qvtest::ApduStep& s : c.script) peer->Expect(s.apdu, s.data, s.sw);
            // The count of writes before the call lets a case with an empty script prove it was
            // refused without touching the transport.
            const size_t before = Writes();
            EXPECT_EQ(c.call(*api, handle, ctx()), c.ret);
            if (c.script.empty()) {
                EXPECT_EQ(Writes(), before);
            }
            // Each command the peer saw must match the expected encryption; a case that sent
            // nothing has nothing to check here.
            for (bool e : peer->Encrypted()) {
                EXPECT_EQ(e, encrypted);
            }
            // Every queued step must have been used, all three in the TwoCalls cases.
            EXPECT_TRUE(peer->Done());
        }
    }
};

TEST_P(SKFRsaTest, KeyPairs) {
    Run(kTables[0], false);
}
TEST_P(SKFRsaTest, SigningAndVerification) {
    Run(kTables[1], false);
}
TEST_P(SKFRsaTest, SessionKeyExport) {
    Run(kTables[2], false);
}
TEST_P(SKFRsaTest, ExternalOperations) {
    Run(kTables[3], false);
}

// Both versions are built from the same VersionCases; the second is run as its own table.
TEST_P(SKFRsaTest, BothVersions) {
    Run(kTables[4], false);
    Run(kSecondVersions, false);
}

// With the sender's key block installed the serial binding sends all nine
// first versions encrypted, the second versions plain; the others all plain.
TEST_P(SKFRsaTest, UnderCryptParameter) {
    // Installs the key block on this binding's sender; whether commands then go out encrypted
    // comes from the parameter's sendsEncrypted.
    GetParam().installKey(sender.get());
    for (const Table& t : kTables) Run(t, GetParam().sendsEncrypted);
    Run(kSecondVersions, false);
}

// A key read by genExtRSAKey goes out of extRSAPriKeyOperation byte for byte.
TEST_P(SKFRsaTest, KeyRoundTrip) {
    for (uint16_t bits : {uint16_t(1024), uint16_t(1000)}) {
        SCOPED_TRACE(bits);
        // Seven bytes past the layout: the parse ignores them, and the private operation must send
        // only the layout's bytes.
        const Bytes reply = Counting(SKF_RSAPrivateKeyWireLen(bits) + 7, 0x13);
        peer->Expect(Case4(0x52, 0, 0, Be16(bits), 9 * (bits / 8) + 4), reply);
        _COSAPI_SKF_RSAPRIVATEKEYBLOB k = Guarded();
        ASSERT_EQ(api->genExtRSAKey(handle, ctx(), bits, &k), COSRet::OK);
        const Bytes input = Hex("01 02 03");
        // The body rebuilt from the parsed record must equal the reply's first wire-length bytes
        // exactly, also at 1000 bits, where the halves are 62 bytes.
        peer->Expect(
            Case3(0x62, 0, 0, Cats({Be32(bits), Slice(reply, 0, SKF_RSAPrivateKeyWireLen(bits)), Be32(3), input})),
            Hex("55"));
        Bytes out(1);
        uint64_t len = 1;
        ASSERT_EQ(api->extRSAPriKeyOperation(handle, ctx(), &k, input.data(), input.size(), out.data(), &len),
                  COSRet::OK);
        EXPECT_EQ(out, Hex("55"));
        ASSERT_TRUE(peer->Done());
    }
}

// The same through the second versions: Le 0 out, Le 128 back.
TEST_P(SKFRsaTest, KeyRoundTripSecondVersions) {
    const Bytes reply = Counting(SKF_RSAPrivateKeyWireLen(1024), 0x13);
    peer->Expect(Case4(0xF1, 0, 0, Hex("04 00"), 0), reply);
    _COSAPI_SKF_RSAPRIVATEKEYBLOB k = Guarded();
    ASSERT_EQ(api->genExtRSAKey_v2(handle, ctx(), 1024, &k), COSRet::OK);
    const Bytes input = Hex("01 02 03");
    // The same 580 bytes go back out, now with Le 128 = 1024 / 8.
    peer->Expect(Case4(0xF0, 0, 0, Cats({Hex("00 00 04 00"), reply, Be32(3), input}), 128), Hex("55"));
    Bytes out(1);
    uint64_t len = 1;
    ASSERT_EQ(api->extRSAPriKeyOperation_v2(handle, ctx(), &k, input.data(), input.size(), out.data(), &len),
              COSRet::OK);
    EXPECT_EQ(out, Hex("55"));
}

// One release seen by the hook: the buffer kind, its size, whether the call marked it key-bearing,
// and whether all its bytes were zero at release.
struct RsaRelease {
    SKFBufferKind kind;
    size_t n;
    bool keyBearing;
    bool cleared;
    bool operator==(const RsaRelease& o) const {
        return kind == o.kind && n == o.n && keyBearing == o.keyBearing && cleared == o.cleared;
    }
};
// RecordRsaRelease reaches the test's list through this pointer, which the test sets and its guard
// resets to null.
std::vector<RsaRelease>* g_rsaReleases = nullptr;
void RecordRsaRelease(SKFBufferKind kind, const void* p, size_t n, SKFKeyBearing keyBearing) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    bool zero = true;
    // A buffer counts as cleared only when all n bytes are zero; a buffer of 0 bytes counts as
    // cleared.
    for (size_t i = 0; i < n; ++i) zero = zero && b[i] == 0;
    g_rsaReleases->push_back({kind, n, keyBearing == SKFKeyBearing::Yes, zero});
}

// The reply buffer that brought a private key and the body that took one are
// marked and cleared when the call releases them, on success and on failure,
// in both versions.
TEST_P(SKFRsaTest, PrivateKeyBuffersAreCleared) {
    std::vector<RsaRelease> released;
    g_rsaReleases = &released;
    SKF_SetReleaseHook(RecordRsaRelease);
    // Removes the hook and the pointer when the test leaves, including when an ASSERT below
    // returns early.
    qvtest::SeamGuard reset([] {
        SKF_SetReleaseHook(nullptr);
        g_rsaReleases = nullptr;
    });
    // The reply buffer is released at its full CMDSET_INDATA_SIZE, not at the reply's length, and
    // must be all zero.
    const RsaRelease replyBuffer = {SKFBufferKind::Reply, CMDSET_INDATA_SIZE, true, true};
    // The two-byte body holds only the bit length, 04 00, so it is neither key-bearing nor zeroed.
    const RsaRelease genBody = {SKFBufferKind::Body, 2, false, false};
    for (const RsaVersion* v : {&kFirst, &kSecond}) {
        SCOPED_TRACE(v->name);
        // A full 580-byte reply succeeds and a 100-byte one is refused, yet both release the same
        // two buffers in the same order.
        for (size_t replyLen : {580u, 100u}) {
            SCOPED_TRACE(replyLen);
            released.clear();
            peer->Expect(v->GenApdu(1024), Counting(replyLen, 1));
            _COSAPI_SKF_RSAPRIVATEKEYBLOB k = Guarded();
            (void)((*api).*(v->gen))(handle, ctx(), 1024, &k);
            EXPECT_EQ(released, (std::vector<RsaRelease>{genBody, replyBuffer}));
        }
        for (uint16_t sw : {0x9000, 0x6A82}) {
            SCOPED_TRACE(sw);
            released.clear();
            _COSAPI_SKF_RSAPRIVATEKEYBLOB k = Filled(1024);
            const Bytes input = Counting(16, 1);
            // One answer for whatever command arrives: empty data and the status word. The private
            // key goes out in both cases.
            peer->Answer({}, sw);
            uint64_t len = 0;
            (void)((*api).*(v->pri))(handle, ctx(), &k, input.data(), input.size(), nullptr, &len);
            ASSERT_EQ(released.size(), 2u);
            // The body carried the key: 8 bytes of lengths + 580 key bytes + 16 input bytes,
            // marked key-bearing and zeroed. The reply released after it carries no key.
            EXPECT_EQ(released[0], (RsaRelease{SKFBufferKind::Body, 8 + 580 + input.size(), true, true}));
            EXPECT_EQ(released[1].kind, SKFBufferKind::Reply);
            EXPECT_FALSE(released[1].keyBearing);
        }
    }
}

// The same tests run on each binding of qvtest::kCases and on each facade case, each named by its
// parameter.
INSTANTIATE_TEST_SUITE_P(Bindings, SKFRsaTest, ::testing::ValuesIn(qvtest::kCases),
                         [](const ::testing::TestParamInfo<qvtest::BindingCase>& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Facade, SKFRsaTest, ::testing::ValuesIn(qvtest::FacadeCases()),
                         [](const ::testing::TestParamInfo<qvtest::BindingCase>& info) { return info.param.name; });

// The checks come in the frame's order: a binding without a sender answers
// 0x80000036 to all nine even with every argument null.
TEST(SKFRsaOrder, SenderFirst) {
    // No sender: each call below answers BASEAPI_INVALID even where its arguments alone would be
    // refused (0 bits, null records, hash 3, hash 2 on a second version). So the sender check
    // comes first.
    SKFAPI_SKFUKey api(nullptr);
    uint64_t len = 0;
    EXPECT_EQ(api.genExtRSAKey(nullptr, nullptr, 0, nullptr), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(api.extRSAPriKeyOperation(nullptr, nullptr, nullptr, nullptr, 0, nullptr, &len), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(api.RSAVerify(nullptr, nullptr, 0, 3, 2048, nullptr, 0, nullptr, 0, nullptr, 1), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(api.genExtRSAKey_v2(nullptr, nullptr, 0, nullptr), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(api.RSASignData_v2(nullptr, nullptr, 0, 0, 0, 2, nullptr, 0, nullptr, nullptr), COSRet::BASEAPI_INVALID);
}

}  // namespace

namespace {

// The same tables on the serial key through the facade (COS type 195).
using SKFRsaFacade = qvtest::SKFSerialFacade;
// The fixture's own Run takes a list of cases; every table, the second versions included, goes
// through the serial facade.
TEST_F(SKFRsaFacade, Tables) {
    for (const Table& t : kTables) Run(t.cases());
    Run(kSecondVersions.cases());
}

}  // namespace
