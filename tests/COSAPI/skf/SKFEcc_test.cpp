// The ECC operations on every binding over the fake transport: one table of
// golden cases per group (key pairs, signing, session-key export, external
// encryption and decryption, external signing, key agreement, and the
// second versions of import, decryption, signing and agreement), the same
// APDU bytes on each binding; the serial binding sends them encrypted once
// its sender holds a key block; key-bearing buffers are cleared on release.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/skf/SKFKeyOp.h"
#include "skf_binding_fixture.h"
#include "skf_facade.h"

namespace {

using namespace qvtest;

// Each group function below returns a vector of Golden cases, and each TEST_P hands one such table
// to RunGolden for the binding chosen by the test parameter. A case holds a name, a script of
// expected APDUs with the reply data and optional status word the fake peer answers with, a lambda
// that makes one SKFAPI call, and the status that call must return. Outs pre-fills every output
// with a sentinel, so a case can show which outputs a call wrote and which it left alone. Bodies
// are built with Cat, Cats, Be32 and Counting, so lengths and offsets can be checked against the
// call arguments. Case4Le0 builds a case-4 APDU with P2 0 and an Le of zero; the golden bytes show
// that Le as the two trailing bytes 00 00.
Bytes Case4Le0(uint8_t ins, uint8_t p1, const Bytes& body) {
    return Case4(ins, p1, 0, body, 0);
}

// App ID 1 and container ID 2 as two big-endian 16-bit fields. Every container call below passes 1
// and 2, and every body that names a container starts with these four bytes.
const Bytes kAppCont = Hex("0001 0002");
// 64 bytes is bits/4 for 256 bits, the length the code expects of an ECC public key and of a
// signature. kPriv's 32 bytes is bits/8, the private-key length the second versions demand.
const Bytes kPub = Counting(64, 0x40);
const Bytes kPriv = Counting(32, 0xA0);
// For 256 bits, C1 takes bits/4 = 64 bytes and C3 takes 32, so 96 bytes is the shortest wrapped
// key or ciphertext any first-version call accepts before it sends anything.
const Bytes kC1C3 = Counting(96, 0x10);
const Bytes kC2 = Counting(16, 0xC0);
const Bytes kCipher = Cat(kC1C3, kC2);                               // C1 || C3 || C2, 112 bytes
// On the wire a 4-byte C2 length sits between C3 and C2, giving 96 + 4 + 16 = 116 bytes. The
// caller's 112-byte form has no length field, so the bindings insert it into bodies and strip it
// from replies.
const Bytes kWireCipher = Cats({kC1C3, Hex("00000010"), kC2});       // with the C2 length
// 4 + 116 = 120 bytes. Cuts below takes its boundaries from the field offsets of this layout.
const Bytes kCipherReply = Cats({Hex("00000100"), kWireCipher});     // bit length first
// 122 bytes: the handle after C2 is two bytes, and the export reads 0005 as handle 5.
const Bytes kCipherReplyHandle = Cats({kCipherReply, Hex("0005")});  // and a handle
// Replies longer than 64 bytes are cut to these first 64, and shorter ones are refused.
const Bytes kSig = Counting(64, 0x70);
const Bytes kData32 = Counting(32, 0x01);
// A 16-byte user or peer identifier. Bodies send it after a 4-byte big-endian length.
const Bytes kId16 = Counting(16, 0x61);

// Outputs that a failed call must leave as they were.
struct Outs {
    // 300 bytes of 0xEE is more than any output here, so an unwritten buffer still compares equal
    // to Bytes(300, 0xEE) and any write changes at least one byte.
    Bytes buf = Bytes(300, 0xEE);
    // The capacity passed in. Cases lower it to 63, 111 or 15 to force BUFFER_TOO_SMALL, or set it
    // to 0 before a size query. A successful call overwrites it with the output length.
    uint64_t len = 300;
    uint32_t bits = 0xBBBBBBBB;
    // 16-bit handle output, used by session-key export, generateAgreementDataAndKeyWithECC and the
    // key-generation calls.
    uint16_t handle = 0xAAAA;
    // 32-bit handle output, used only by generateAgreementDataWithECC and its second version,
    // which take the whole 4-byte handle field.
    uint32_t handle32 = 0xAAAAAAAA;
    // The key kind exportPublicKey writes: the cases expect 1 for an ECC-shaped reply and 0 for
    // the RSA one.
    unsigned char kind = 0xCC;
    // Checks every field against its sentinel, including the length. Failing paths call it to show
    // that the call wrote nothing before it returned.
    void ExpectUntouched() const {
        EXPECT_EQ(buf, Bytes(300, 0xEE));
        EXPECT_EQ(len, 300u);
        EXPECT_EQ(bits, 0xBBBBBBBBu);
        EXPECT_EQ(handle, 0xAAAAu);
        EXPECT_EQ(handle32, 0xAAAAAAAAu);
        EXPECT_EQ(kind, 0xCC);
    }
    // Returns the first len bytes of buf, with len clamped at 300 so the slice never goes past the
    // end of buf.
    Bytes Got() const {
        return Bytes(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(len, 300)));
    }
};

// ---- key pairs ----

uint32_t Gen(SKFAPI& a, void* h, void* c, uint32_t bits, Outs& o, bool sizeOnly = false) {
    // With sizeOnly the buffer is null, as the size-query case needs. The fixed app 1 and
    // container 2 become the 0001 0002 at the start of kGenApdu's body.
    return a.genECCKeyPair(h, c, 1, 2, bits, sizeOnly ? nullptr : o.buf.data(), &o.len);
}
// CLA 80, INS 70, P1 and P2 00, extended Lc 00 00 08, an 8-byte body of app 0001, container 0002
// and the bit length 00000100 (256) as Be32, then Le 00 00.
const Bytes kGenApdu = Hex("80 70 00 00 00 00 08 00 01 00 02 00 00 01 00 00 00");

// Cases for key-pair generation, wrapped key-pair import and public-key export, each with its
// golden APDU bytes.
std::vector<Golden> EccKeyPairCases() {
    std::vector<Golden> g;
    // A 256-bit pair gives 256/4 = 64 bytes of public key, copied whole, with len set to 64.
    g.push_back({"genECCKeyPair 256 bits",
                 {{kGenApdu, kPub}},
                 [](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     const uint32_t r = Gen(a, h, c, 256, o);
                     EXPECT_EQ(o.len, 64u);
                     EXPECT_EQ(o.Got(), kPub);
                     return r;
                 },
                 COSRet::OK});
    // The reply must be exactly bits/4 bytes. One byte short (63) or one over (65) fails with
    // RECEIVE_DATA_INVALID, and neither the buffer nor the length is written.
    for (size_t n : {63u, 65u}) {
        g.push_back({"genECCKeyPair reply of the wrong length",
                     {{kGenApdu, Counting(n, 1)}},
                     [](SKFAPI& a, void* h, void* c) {
                         Outs o;
                         const uint32_t r = Gen(a, h, c, 256, o);
                         o.ExpectUntouched();
                         return r;
                     },
                     COSRet::RECEIVE_DATA_INVALID});
    }
    // The expected size is bits/4 rounded down: 255/4 = 63, so a 63-byte reply is accepted. The
    // bit length travels as 00 00 00 FF in the body.
    g.push_back({"genECCKeyPair 255 bits expects 63 bytes",
                 {{Hex("80 70 00 00 00 00 08 00 01 00 02 00 00 00 FF 00 00"), Counting(63, 1)}},
                 [](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     const uint32_t r = Gen(a, h, c, 255, o);
                     EXPECT_EQ(o.len, 63u);
                     return r;
                 },
                 COSRet::OK});
    // A null buffer still sends the generate APDU, so a size query creates the pair on the device
    // and reports 64 even though len came in as 0.
    g.push_back({"genECCKeyPair size query still generates",
                 {{kGenApdu, kPub}},
                 [](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     o.len = 0;
                     const uint32_t r = Gen(a, h, c, 256, o, true);
                     EXPECT_EQ(o.len, 64u);
                     return r;
                 },
                 COSRet::OK});
    // Capacity 63 for a 64-byte key gives BUFFER_TOO_SMALL. The buffer is untouched and len stays
    // 63; it is not raised to the 64 that would be needed.
    g.push_back({"genECCKeyPair capacity 63",
                 {{kGenApdu, kPub}},
                 [](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     o.len = 63;
                     const uint32_t r = Gen(a, h, c, 256, o);
                     EXPECT_EQ(o.len, 63u);
                     EXPECT_EQ(o.buf, Bytes(300, 0xEE));
                     return r;
                 },
                 COSRet::BUFFER_TOO_SMALL});
    // A null length pointer is refused before any APDU is built, so the script is empty.
    g.push_back({"genECCKeyPair null length",
                 {},
                 [](SKFAPI& a, void* h, void* c) {
                     Bytes b(64);
                     return a.genECCKeyPair(h, c, 1, 2, 256, b.data(), nullptr);
                 },
                 COSRet::ARGUMENTBAD});
    // Status 63 C2 maps to DEV_PIN_VERIFY_FAIL (63 C0 does too, in the signing cases), and the
    // reply data sent with it is not copied out.
    g.push_back({"genECCKeyPair 63 C2",
                 {{kGenApdu, kPub, 0x63C2}},
                 [](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     const uint32_t r = Gen(a, h, c, 256, o);
                     o.ExpectUntouched();
                     return r;
                 },
                 COSRet::DEV_PIN_VERIFY_FAIL});
    // Status 6F E1 counts as success here: the call returns OK and goes on with the 64-byte reply.
    g.push_back({"genECCKeyPair 6F E1 goes on",
                 {{kGenApdu, kPub, 0x6FE1}},
                 [](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     return Gen(a, h, c, 256, o);
                 },
                 COSRet::OK});

    // The 16-byte head is the container IDs, then Be32(1), Be32(0x401) and Be32(256), taken from
    // the arguments 1, 0x401 and 256 in the order they are passed.
    const Bytes enc = Counting(32, 0x90);
    const Bytes head = Cats({kAppCont, Be32(1), Be32(0x401), Be32(256)});
    // Head 16, wire-form wrapped key 116, second bit length 4, public key 64, encrypted-key length
    // 4, encrypted key 32: 236 bytes. The inserted C2 length lands at 16 + 96 = 112 and C2 follows
    // at 116.
    const Bytes importBody = Cats({head, kWireCipher, Be32(256), kPub, Be32(32), enc});
    // Case3 has no Le: the import expects only a status word, and the reply carries no data.
    g.push_back({"importECCKeyPair 112-byte wrapped key",
                 {{Case3(0x72, 0, 0, importBody)}},
                 [=](SKFAPI& a, void* h, void* c) {
                     EXPECT_EQ(importBody.size(), 236u);
                     EXPECT_EQ(Slice(importBody, 112, 4), Hex("00000010"));
                     EXPECT_EQ(Slice(importBody, 116, 16), kC2);
                     return a.importECCKeyPair(h, c, 1, 2, 1, 0x401, 256, kCipher.data(), kCipher.size(), 256,
                                               kPub.data(), kPub.size(), enc.data(), enc.size());
                 },
                 COSRet::OK});
    // A 96-byte wrapped key has no C2, so its length field reads 0 and nothing follows it. A
    // zero-length public key is left out while its bit length stays, and a zero-length encrypted
    // key leaves only its length of 0.
    const Bytes zeroBody = Cats({head, kC1C3, Hex("00000000"), Be32(256), Hex("00000000")});
    g.push_back({"importECCKeyPair zero lengths",
                 {{Case3(0x72, 0, 0, zeroBody)}},
                 [=](SKFAPI& a, void* h, void* c) {
                     return a.importECCKeyPair(h, c, 1, 2, 1, 0x401, 256, kC1C3.data(), kC1C3.size(), 256, kPub.data(),
                                               0, enc.data(), 0);
                 },
                 COSRet::OK});
    // A null pointer is refused even when its length is 0, before anything is sent.
    g.push_back({"importECCKeyPair null encrypted key with length 0",
                 {},
                 [=](SKFAPI& a, void* h, void* c) {
                     return a.importECCKeyPair(h, c, 1, 2, 1, 0x401, 256, kCipher.data(), kCipher.size(), 256,
                                               kPub.data(), kPub.size(), nullptr, 0);
                 },
                 COSRet::ARGUMENTBAD});
    // Both calls give length 0 with the null pointer, so the refusal comes from the pointer check,
    // not from a length check.
    g.push_back({"importECCKeyPair null wrapped key, then null public key",
                 {},
                 [=](SKFAPI& a, void* h, void* c) {
                     EXPECT_EQ(a.importECCKeyPair(h, c, 1, 2, 1, 0x401, 256, kCipher.data(), kCipher.size(), 256,
                                                  nullptr, 0, enc.data(), 0),
                               COSRet::ARGUMENTBAD);
                     return a.importECCKeyPair(h, c, 1, 2, 1, 0x401, 256, nullptr, 0, 256, kPub.data(), 0, enc.data(),
                                               0);
                 },
                 COSRet::ARGUMENTBAD});
    // 95 bytes is one short of C1 + C3 = 64 + 32 for 256 bits. It is refused before sending, with
    // an empty script.
    g.push_back({"importECCKeyPair wrapped key one byte short of C1 and C3",
                 {},
                 [=](SKFAPI& a, void* h, void* c) {
                     return a.importECCKeyPair(h, c, 1, 2, 1, 0x401, 256, kC1C3.data(), 95, 256, kPub.data(),
                                               kPub.size(), enc.data(), enc.size());
                 },
                 COSRet::ARGUMENTBAD});
    // The body would be 16 + 116 + 4 + 64 + 4 + 65400 = 65604 bytes. That is past the 65535 an
    // extended Lc can state, so the call fails with DATA_LEN_ERROR and sends nothing.
    g.push_back({"importECCKeyPair body wider than Lc",
                 {},
                 [=](SKFAPI& a, void* h, void* c) {
                     const Bytes big(65400, 1);
                     return a.importECCKeyPair(h, c, 1, 2, 1, 0x401, 256, kCipher.data(), kCipher.size(), 256,
                                               kPub.data(), kPub.size(), big.data(), big.size());
                 },
                 COSRet::DATA_LEN_ERROR});

    // exportPublicKey puts its flag argument into P1 and sends only the container IDs. The reply
    // is a Be32 bit length followed by the key bytes.
    const Bytes exportApdu = Case4Le0(0x88, 1, kAppCont);
    // Flag 1 with a 64-byte key for 256 bits: kind 1, bits 256, and the key copied.
    g.push_back({"exportPublicKey 256 bits: ECC",
                 {{exportApdu, Cat(Be32(256), kPub)}},
                 [](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     const uint32_t r = a.exportPublicKey(h, c, 1, 2, 1, &o.kind, &o.bits, o.buf.data(), &o.len);
                     EXPECT_EQ(o.kind, 1);
                     EXPECT_EQ(o.bits, 256u);
                     EXPECT_EQ(o.Got(), kPub);
                     return r;
                 },
                 COSRet::OK});
    // 260 bytes for 2048 bits is not 2048/4 = 512. The reply is taken as RSA, kind 0, and copied
    // whole.
    const Bytes rsa = Counting(260, 3);
    g.push_back({"exportPublicKey 2048 bits: RSA",
                 {{Case4Le0(0x88, 0, kAppCont), Cat(Be32(2048), rsa)}},
                 [=](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     const uint32_t r = a.exportPublicKey(h, c, 1, 2, 0, &o.kind, &o.bits, o.buf.data(), &o.len);
                     EXPECT_EQ(o.kind, 0);
                     EXPECT_EQ(o.bits, 2048u);
                     EXPECT_EQ(o.Got(), rsa);
                     return r;
                 },
                 COSRet::OK});
    // 8 bytes for 32 bits matches the ECC length 32/4 = 8. The ECC shape is tried first, so kind
    // becomes 1 even with flag 0xA5, which goes out unchanged as P1.
    g.push_back({"exportPublicKey 32 bits with 8 bytes: ECC first; flag A5 as P1",
                 {{Case4Le0(0x88, 0xA5, kAppCont), Cat(Be32(32), Counting(8, 1))}},
                 [](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     const uint32_t r = a.exportPublicKey(h, c, 1, 2, 0xA5, &o.kind, &o.bits, o.buf.data(), &o.len);
                     EXPECT_EQ(o.kind, 1);
                     EXPECT_EQ(o.len, 8u);
                     return r;
                 },
                 COSRet::OK});
    // A null buffer still sends the APDU, and kind, bits and len (64) are all set from the reply.
    g.push_back({"exportPublicKey size query sets kind, bits and length",
                 {{exportApdu, Cat(Be32(256), kPub)}},
                 [](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     const uint32_t r = a.exportPublicKey(h, c, 1, 2, 1, &o.kind, &o.bits, nullptr, &o.len);
                     EXPECT_EQ(o.kind, 1);
                     EXPECT_EQ(o.bits, 256u);
                     EXPECT_EQ(o.len, 64u);
                     return r;
                 },
                 COSRet::OK});
    // Capacity 63 gives BUFFER_TOO_SMALL, yet kind and bits are already written. Only the key
    // bytes and the length are held back.
    g.push_back({"exportPublicKey capacity 63",
                 {{exportApdu, Cat(Be32(256), kPub)}},
                 [](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     o.len = 63;
                     const uint32_t r = a.exportPublicKey(h, c, 1, 2, 1, &o.kind, &o.bits, o.buf.data(), &o.len);
                     EXPECT_EQ(o.len, 63u);
                     EXPECT_EQ(o.kind, 1);
                     EXPECT_EQ(o.bits, 256u);
                     return r;
                 },
                 COSRet::BUFFER_TOO_SMALL});
    // Three bytes cannot hold the 4-byte bit length, so nothing at all is written.
    g.push_back({"exportPublicKey 3-byte reply",
                 {{exportApdu, Hex("000001")}},
                 [](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     const uint32_t r = a.exportPublicKey(h, c, 1, 2, 1, &o.kind, &o.bits, o.buf.data(), &o.len);
                     o.ExpectUntouched();
                     return r;
                 },
                 COSRet::RECEIVE_DATA_INVALID});
    // The bit length is stored before the key length is judged. 63 bytes fits no kind, so bits
    // becomes 256 while kind and len keep their sentinels.
    g.push_back({"exportPublicKey 63 bytes after the bit length: bits kept, kind untouched",
                 {{exportApdu, Cat(Be32(256), Counting(63, 1))}},
                 [](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     const uint32_t r = a.exportPublicKey(h, c, 1, 2, 1, &o.kind, &o.bits, o.buf.data(), &o.len);
                     EXPECT_EQ(o.bits, 256u);
                     EXPECT_EQ(o.kind, 0xCC);
                     EXPECT_EQ(o.len, 300u);
                     return r;
                 },
                 COSRet::RECEIVE_DATA_INVALID});
    // Each null output pointer is refused without an APDU. The last call also has a null buffer,
    // so a size query still needs a length pointer.
    g.push_back(
        {"exportPublicKey null kind, bits, length in turn",
         {},
         [](SKFAPI& a, void* h, void* c) {
             Outs o;
             EXPECT_EQ(a.exportPublicKey(h, c, 1, 2, 1, nullptr, &o.bits, nullptr, &o.len), COSRet::ARGUMENTBAD);
             EXPECT_EQ(a.exportPublicKey(h, c, 1, 2, 1, &o.kind, nullptr, nullptr, &o.len), COSRet::ARGUMENTBAD);
             return a.exportPublicKey(h, c, 1, 2, 1, &o.kind, &o.bits, nullptr, nullptr);
         },
         COSRet::ARGUMENTBAD});
    return g;
}

// ---- signing and verification ----

std::vector<Golden> SigningCases() {
    std::vector<Golden> g;
    // Sign type 2 sends the container IDs and the 32 bytes of data, with the sign type as P1 and
    // no user ID. The reply is a Be32 bit length, then the signature.
    const Bytes type2 = Case4Le0(0x74, 2, Cat(kAppCont, kData32));
    g.push_back({"eccSignData type 2",
                 {{type2, Cat(Be32(256), kSig)}},
                 [](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     const uint32_t r = a.eccSignData(h, c, 1, 2, 2, nullptr, 0, kData32.data(), kData32.size(),
                                                      &o.bits, o.buf.data(), &o.len);
                     EXPECT_EQ(o.bits, 256u);
                     EXPECT_EQ(o.Got(), kSig);
                     return r;
                 },
                 COSRet::OK});
    // Sign type 1 puts the user ID, after its Be32 length, between the container IDs and the data:
    // 4 + 4 + 16 + 32 = 56 bytes.
    const Bytes type1Body = Cats({kAppCont, Be32(16), kId16, kData32});
    // The 70-byte signature in this reply is cut to bits/4 = 64 bytes, as the check on Got shows.
    g.push_back({"eccSignData type 1: 56-byte body",
                 {{Case4Le0(0x74, 1, type1Body), Cat(Be32(256), Cat(kSig, Counting(6, 1)))}},
                 [=](SKFAPI& a, void* h, void* c) {
                     EXPECT_EQ(type1Body.size(), 56u);
                     Outs o;
                     const uint32_t r = a.eccSignData(h, c, 1, 2, 1, kId16.data(), kId16.size(), kData32.data(),
                                                      kData32.size(), &o.bits, o.buf.data(), &o.len);
                     EXPECT_EQ(o.Got(), kSig);  // the first 64 of 70
                     return r;
                 },
                 COSRet::OK});
    // Only sign types 1 and 2 pass the base check, so 0 and 3 are refused with no APDU. Type 1
    // also needs a non-null user ID, even when its length is 16.
    g.push_back({"eccSignData sign types 0 and 3, null user ID with type 1",
                 {},
                 [](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     for (uint8_t t : {0, 3})
                         EXPECT_EQ(a.eccSignData(h, c, 1, 2, t, kId16.data(), 16, kData32.data(), 32, &o.bits,
                                                 o.buf.data(), &o.len),
                                   COSRet::ARGUMENTBAD);
                     const uint32_t r =
                         a.eccSignData(h, c, 1, 2, 1, nullptr, 16, kData32.data(), 32, &o.bits, o.buf.data(), &o.len);
                     o.ExpectUntouched();
                     return r;
                 },
                 COSRet::ARGUMENTBAD});
    // Null data, a null bits pointer and a null length pointer are each refused. A null buffer
    // alone is fine, since it means a size query.
    g.push_back({"eccSignData null data, bits, length in turn",
                 {},
                 [](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     EXPECT_EQ(a.eccSignData(h, c, 1, 2, 2, nullptr, 0, nullptr, 0, &o.bits, nullptr, &o.len),
                               COSRet::ARGUMENTBAD);
                     EXPECT_EQ(a.eccSignData(h, c, 1, 2, 2, nullptr, 0, kData32.data(), 32, nullptr, nullptr, &o.len),
                               COSRet::ARGUMENTBAD);
                     // A null pointer comes before the sign type.
                     return a.eccSignData(h, c, 1, 2, 0, nullptr, 0, kData32.data(), 32, &o.bits, nullptr, nullptr);
                 },
                 COSRet::ARGUMENTBAD});
    // As with exportPublicKey, bits is written before the signature is measured. 63 bytes is less
    // than 64, so the call fails and len stays at 300.
    g.push_back({"eccSignData 63 bytes of signature: bit length kept",
                 {{type2, Cat(Be32(256), Counting(63, 1))}},
                 [](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     const uint32_t r =
                         a.eccSignData(h, c, 1, 2, 2, nullptr, 0, kData32.data(), 32, &o.bits, o.buf.data(), &o.len);
                     EXPECT_EQ(o.bits, 256u);
                     EXPECT_EQ(o.len, 300u);
                     return r;
                 },
                 COSRet::RECEIVE_DATA_INVALID});
    // Three bytes cannot hold the bit length, so every output keeps its sentinel.
    g.push_back({"eccSignData 3-byte reply",
                 {{type2, Hex("000001")}},
                 [](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     const uint32_t r =
                         a.eccSignData(h, c, 1, 2, 2, nullptr, 0, kData32.data(), 32, &o.bits, o.buf.data(), &o.len);
                     o.ExpectUntouched();
                     return r;
                 },
                 COSRet::RECEIVE_DATA_INVALID});
    // The size query sends the APDU, hence two scripted steps. It reports len 64 and bits 256. The
    // second call, with capacity 63, gets BUFFER_TOO_SMALL and len stays 63.
    g.push_back({"eccSignData size query and capacity 63",
                 {{type2, Cat(Be32(256), kSig)}, {type2, Cat(Be32(256), kSig)}},
                 [](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     EXPECT_EQ(a.eccSignData(h, c, 1, 2, 2, nullptr, 0, kData32.data(), 32, &o.bits, nullptr, &o.len),
                               COSRet::OK);
                     EXPECT_EQ(o.len, 64u);
                     EXPECT_EQ(o.bits, 256u);
                     o.len = 63;
                     const uint32_t r =
                         a.eccSignData(h, c, 1, 2, 2, nullptr, 0, kData32.data(), 32, &o.bits, o.buf.data(), &o.len);
                     EXPECT_EQ(o.len, 63u);
                     return r;
                 },
                 COSRet::BUFFER_TOO_SMALL});
    // Status 63 C0 with no reply data also gives DEV_PIN_VERIFY_FAIL, and no output is written.
    g.push_back({"eccSignData 63 xx",
                 {{type2, {}, 0x63C0}},
                 [](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     const uint32_t r =
                         a.eccSignData(h, c, 1, 2, 2, nullptr, 0, kData32.data(), 32, &o.bits, o.buf.data(), &o.len);
                     o.ExpectUntouched();
                     return r;
                 },
                 COSRet::DEV_PIN_VERIFY_FAIL});
    // The body is the container IDs plus the data: 65536 bytes, one more than an extended Lc can
    // state, so nothing is sent.
    g.push_back({"eccSignData data wider than Lc",
                 {},
                 [](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     const Bytes big(65532, 1);  // 4 + 65,532 bytes
                     return a.eccSignData(h, c, 1, 2, 2, nullptr, 0, big.data(), big.size(), &o.bits, o.buf.data(),
                                          &o.len);
                 },
                 COSRet::DATA_LEN_ERROR});
    // The verify body has no container IDs: bit length, the 64-byte key with no length of its own,
    // a Be32 data length and the data, then the signature running to the end. That is 4 + 64 + 4 +
    // 32 + 64 = 168 bytes, sent as case 3 with no Le.
    const Bytes verifyBody = Cats({Be32(256), kPub, Be32(32), kData32, kSig});
    g.push_back({"eccVerify 168-byte body",
                 {{Case3(0x76, 0, 0, verifyBody)}},
                 [=](SKFAPI& a, void* h, void* c) {
                     EXPECT_EQ(verifyBody.size(), 168u);
                     return a.eccVerify(h, c, 256, kPub.data(), kPub.size(), kData32.data(), kData32.size(),
                                        kSig.data(), kSig.size());
                 },
                 COSRet::OK});
    // With all lengths 0, the key and signature drop out and only the bit length and a data length
    // of 0 remain. Status 6B 00 gives 0x80000050; 6B 01 and 6B 02 below give 0x80000051 and
    // 0x80000052.
    g.push_back({"eccVerify zero lengths; a rejected signature",
                 {{Case3(0x76, 0, 0, Hex("00000100 00000000")), {}, 0x6B00}},
                 [=](SKFAPI& a, void* h, void* c) {
                     return a.eccVerify(h, c, 256, kPub.data(), 0, kData32.data(), 0, kSig.data(), 0);
                 },
                 0x80000050u});
    // Null key, data and signature pointers are each refused, even with zero lengths, before any
    // APDU.
    g.push_back({"eccVerify null public key, data, signature in turn",
                 {},
                 [=](SKFAPI& a, void* h, void* c) {
                     EXPECT_EQ(a.eccVerify(h, c, 256, nullptr, 0, kData32.data(), 0, kSig.data(), 0),
                               COSRet::ARGUMENTBAD);
                     EXPECT_EQ(a.eccVerify(h, c, 256, kPub.data(), 0, nullptr, 0, kSig.data(), 0), COSRet::ARGUMENTBAD);
                     return a.eccVerify(h, c, 256, kPub.data(), 0, kData32.data(), 0, nullptr, 0);
                 },
                 COSRet::ARGUMENTBAD});
    return g;
}

// ---- session-key export ----

// Cuts of a reply at its field boundaries (bit length, C1, C3, C2 length,
// C2, handle) and one byte inside each.
std::vector<size_t> Cuts(size_t whole) {
    // On the 122-byte reply, 4 ends the bit length, 68 ends C1 (4 + 64), 100 ends C3 (68 + 32),
    // 104 ends the C2 length, 120 ends C2, and 121 falls inside the 2-byte handle. 3, 50, 67, 99,
    // 103, 110 and 119 fall inside a field.
    std::vector<size_t> cuts;
    for (size_t n : {0u, 3u, 4u, 50u, 67u, 68u, 99u, 100u, 103u, 104u, 110u, 119u, 120u, 121u})
        if (n < whole) cuts.push_back(n);
    return cuts;
}

std::vector<Golden> SessionKeyCases() {
    std::vector<Golden> g;
    // The body is the container IDs, 0x401 as Be32, the 64-byte key with no length, then the
    // argument 0 as Be32: 2 + 2 + 4 + 64 + 4 = 76 = 0x4C.
    const Bytes exportBody = Cats({kAppCont, Hex("00000401"), kPub, Hex("00000000")});
    const Bytes exportApdu = Case4Le0(0x78, 0, exportBody);
    // The Ex body is the container IDs, key ID 5 as two bytes, 0x401 as Be32 and the key, with no
    // trailing field: 74 = 0x4A bytes.
    const Bytes exApdu = Case4Le0(0x80, 0, Cats({kAppCont, Hex("0005 00000401"), kPub}));
    // sizeOnly passes a null buffer. All outputs go into one Outs, so its sentinels show which of
    // bits, buffer, length and handle were written.
    auto exportKey = [](SKFAPI& a, void* h, void* c, Outs& o, bool sizeOnly = false) {
        return a.eccExportSessionKey(h, c, 1, 2, 0x401, kPub.data(), kPub.size(), 0, &o.bits,
                                     sizeOnly ? nullptr : o.buf.data(), &o.len, &o.handle);
    };
    auto exportKeyEx = [](SKFAPI& a, void* h, void* c, Outs& o) {
        return a.eccExportSessionKeyEx(h, c, 1, 2, 5, 0x401, kPub.data(), kPub.size(), &o.bits, o.buf.data(), &o.len);
    };
    // The reply is bit length, C1 || C3, C2 length, C2, handle. The caller gets the 112-byte form
    // without the length field, bits 256 and handle 5.
    g.push_back({"eccExportSessionKey: 76-byte body, 112-byte wrapped key, handle 5",
                 {{exportApdu, kCipherReplyHandle}},
                 [=](SKFAPI& a, void* h, void* c) {
                     EXPECT_EQ(Slice(exportApdu, 0, 7), Hex("80 78 00 00 00 00 4C"));
                     Outs o;
                     const uint32_t r = exportKey(a, h, c, o);
                     EXPECT_EQ(o.bits, 256u);
                     EXPECT_EQ(o.handle, 5u);
                     EXPECT_EQ(o.Got(), kCipher);
                     return r;
                 },
                 COSRet::OK});
    // The Ex reply carries no handle: the 120 bytes end with C2.
    g.push_back({"eccExportSessionKeyEx: 74-byte body",
                 {{exApdu, kCipherReply}},
                 [=](SKFAPI& a, void* h, void* c) {
                     EXPECT_EQ(Slice(exApdu, 0, 7), Hex("80 80 00 00 00 00 4A"));
                     Outs o;
                     const uint32_t r = exportKeyEx(a, h, c, o);
                     EXPECT_EQ(o.bits, 256u);
                     EXPECT_EQ(o.Got(), kCipher);
                     return r;
                 },
                 COSRet::OK});
    // With a C2 length of 0, the handle is read right after the length field at 100 + 4 = 104,
    // giving 96 bytes and handle 9.
    g.push_back({"eccExportSessionKey C2 of 0: the handle after the length field",
                 {{exportApdu, Cats({Hex("00000100"), kC1C3, Hex("00000000 0009")})}},
                 [=](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     const uint32_t r = exportKey(a, h, c, o);
                     EXPECT_EQ(o.len, 96u);
                     EXPECT_EQ(o.handle, 9u);
                     return r;
                 },
                 COSRet::OK});
    // There is one scripted step per call, so the size query sends too. The null buffer gives len
    // 112 and handle 5. Capacity 111 gives BUFFER_TOO_SMALL with bits and handle written but
    // buffer and len untouched. Capacity 200 succeeds and len drops to 112.
    g.push_back({"eccExportSessionKey size query, capacity 111, capacity 200",
                 {{exportApdu, kCipherReplyHandle}, {exportApdu, kCipherReplyHandle}, {exportApdu, kCipherReplyHandle}},
                 [=](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     EXPECT_EQ(exportKey(a, h, c, o, true), COSRet::OK);
                     EXPECT_EQ(o.len, 112u);
                     EXPECT_EQ(o.handle, 5u);
                     Outs s;
                     s.len = 111;
                     EXPECT_EQ(exportKey(a, h, c, s), COSRet::BUFFER_TOO_SMALL);
                     EXPECT_EQ(s.len, 111u);
                     EXPECT_EQ(s.bits, 256u);
                     EXPECT_EQ(s.handle, 5u);
                     EXPECT_EQ(s.buf, Bytes(300, 0xEE));
                     Outs w;
                     w.len = 200;
                     const uint32_t r = exportKey(a, h, c, w);
                     EXPECT_EQ(w.len, 112u);
                     return r;
                 },
                 COSRet::OK});
    // Each null pointer is refused before anything is sent: the key, then bits, then length, then
    // the Ex key. The last call leaves the handle null, and every output is left alone.
    g.push_back(
        {"eccExportSessionKey null handle, key, bits, length in turn",
         {},
         [=](SKFAPI& a, void* h, void* c) {
             Outs o;
             EXPECT_EQ(a.eccExportSessionKey(h, c, 1, 2, 0x401, nullptr, 0, 0, &o.bits, nullptr, &o.len, &o.handle),
                       COSRet::ARGUMENTBAD);
             EXPECT_EQ(
                 a.eccExportSessionKey(h, c, 1, 2, 0x401, kPub.data(), 64, 0, nullptr, nullptr, &o.len, &o.handle),
                 COSRet::ARGUMENTBAD);
             EXPECT_EQ(
                 a.eccExportSessionKey(h, c, 1, 2, 0x401, kPub.data(), 64, 0, &o.bits, nullptr, nullptr, &o.handle),
                 COSRet::ARGUMENTBAD);
             EXPECT_EQ(a.eccExportSessionKeyEx(h, c, 1, 2, 5, 0x401, nullptr, 0, &o.bits, nullptr, &o.len),
                       COSRet::ARGUMENTBAD);
             const uint32_t r =
                 a.eccExportSessionKey(h, c, 1, 2, 0x401, kPub.data(), 64, 0, &o.bits, o.buf.data(), &o.len, nullptr);
             o.ExpectUntouched();
             return r;
         },
         COSRet::ARGUMENTBAD});
    // Zero-length public keys are left out: a 12-byte body that keeps the trailing 0, and a
    // 10-byte Ex body.
    g.push_back(
        {"empty public keys: 12- and 10-byte bodies",
         {{Case4Le0(0x78, 0, Cats({kAppCont, Hex("00000401 00000000")})), kCipherReplyHandle},
          {Case4Le0(0x80, 0, Cats({kAppCont, Hex("0005 00000401")})), kCipherReply}},
         [=](SKFAPI& a, void* h, void* c) {
             Outs o;
             EXPECT_EQ(a.eccExportSessionKey(h, c, 1, 2, 0x401, kPub.data(), 0, 0, &o.bits, nullptr, &o.len, &o.handle),
                       COSRet::OK);
             return a.eccExportSessionKeyEx(h, c, 1, 2, 5, 0x401, kPub.data(), 0, &o.bits, nullptr, &o.len);
         },
         COSRet::OK});
    // Status 6A 82 maps to FILE_NOT_FOUND, and the reply data sent with it is not used.
    g.push_back({"eccExportSessionKey refused by the key: outputs untouched",
                 {{exportApdu, kCipherReplyHandle, 0x6A82}},
                 [=](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     const uint32_t r = exportKey(a, h, c, o);
                     o.ExpectUntouched();
                     return r;
                 },
                 COSRet::FILE_NOT_FOUND});
    // Every cut gives RECEIVE_DATA_INVALID with nothing written, including bits when the cut lies
    // past the bit length. The whole reply is checked before any output is set.
    for (size_t n : Cuts(kCipherReplyHandle.size())) {
        g.push_back({"eccExportSessionKey reply cut",
                     {{exportApdu, Slice(kCipherReplyHandle, 0, n)}},
                     [=](SKFAPI& a, void* h, void* c) {
                         Outs o;
                         const uint32_t r = exportKey(a, h, c, o);
                         o.ExpectUntouched();
                         return r;
                     },
                     COSRet::RECEIVE_DATA_INVALID});
    }
    // A bit length of 0xFFFFFFFF makes C1 far larger than the reply, and a C2 length of 0x7FFFFFFF
    // does the same for C2. Both must be refused without writing anything.
    for (const Bytes& bad : {Cat(Hex("FFFFFFFF"), kWireCipher), Cats({Hex("00000100"), kC1C3, Hex("7FFFFFFF"), kC2})}) {
        g.push_back({"eccExportSessionKeyEx lengths pointing past the reply",
                     {{exApdu, bad}},
                     [=](SKFAPI& a, void* h, void* c) {
                         Outs o;
                         const uint32_t r = exportKeyEx(a, h, c, o);
                         o.ExpectUntouched();
                         return r;
                     },
                     COSRet::RECEIVE_DATA_INVALID});
    }
    return g;
}

// ---- external encryption, decryption and signing ----

std::vector<Golden> EccExternalCases() {
    std::vector<Golden> g;
    const Bytes data16 = Counting(16, 0x30);
    // The encrypt body is bit length, key, data length and data: 4 + 64 + 4 + 16 = 88 = 0x58.
    const Bytes encApdu = Case4Le0(0x7A, 0, Cats({Be32(256), kPub, Be32(16), data16}));
    // The decrypt body is the bit length, the 32-byte private key with no length field, and the
    // ciphertext in wire form: 4 + 32 + 116 = 152 = 0x98.
    const Bytes decBody = Cats({Be32(256), kPriv, kWireCipher});
    const Bytes decApdu = Case4Le0(0x7C, 0, decBody);
    auto encrypt = [=](SKFAPI& a, void* h, void* c, Outs& o) {
        return a.extECCEncrypt(h, c, 256, kPub.data(), kPub.size(), data16.data(), data16.size(), &o.bits, o.buf.data(),
                               &o.len);
    };
    // bits defaults to 256. The 255-bit cases call extECCDecrypt directly instead.
    auto decrypt = [](SKFAPI& a, void* h, void* c, Outs& o, const Bytes& cipher, uint32_t bits = 256) {
        return a.extECCDecrypt(h, c, bits, kPriv.data(), kPriv.size(), cipher.data(), cipher.size(), o.buf.data(),
                               &o.len);
    };
    // Encrypt replies with bit length plus the wire cipher and returns the 112-byte form. Decrypt
    // replies with a Be32 plaintext length and the plaintext.
    g.push_back({"extECCEncrypt: 88-byte body, 112-byte ciphertext; fed back to extECCDecrypt",
                 {{encApdu, kCipherReply}, {decApdu, Cat(Be32(16), data16)}},
                 [=](SKFAPI& a, void* h, void* c) {
                     EXPECT_EQ(Slice(encApdu, 0, 7), Hex("80 7A 00 00 00 00 58"));
                     EXPECT_EQ(Slice(decApdu, 0, 7), Hex("80 7C 00 00 00 00 98"));
                     Outs o;
                     EXPECT_EQ(encrypt(a, h, c, o), COSRet::OK);
                     EXPECT_EQ(o.bits, 256u);
                     EXPECT_EQ(o.Got(), kCipher);
                     // The decrypt body after the private key is the encrypt reply after its bit length.
                     EXPECT_EQ(Slice(decBody, 36, decBody.size() - 36),
                               Slice(kCipherReply, 4, kCipherReply.size() - 4));
                     Outs p;
                     // Passing o.Got() and o.bits back in shows that the output of one call is
                     // accepted as the input of the other.
                     const uint32_t r = decrypt(a, h, c, p, o.Got(), o.bits);
                     EXPECT_EQ(p.Got(), data16);
                     return r;
                 },
                 COSRet::OK});
    // For 255 bits C1 is 255/4 = 63 bytes, so 63 + 32 = 95 bytes means no C2 and a length field of
    // 0. The 32-byte private key goes out as given. A plaintext length of 0 sets len to 0 and
    // copies nothing.
    g.push_back({"extECCDecrypt bit length 255: C1 of 63 bytes, no C2; plain length 0",
                 {{Case4Le0(0x7C, 0, Cats({Be32(255), kPriv, Counting(95, 1), Hex("00000000")})), Hex("00000000")}},
                 [](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     const Bytes cipher = Counting(95, 1);
                     const uint32_t r = a.extECCDecrypt(h, c, 255, kPriv.data(), kPriv.size(), cipher.data(),
                                                        cipher.size(), o.buf.data(), &o.len);
                     EXPECT_EQ(o.len, 0u);
                     EXPECT_EQ(o.buf, Bytes(300, 0xEE));
                     return r;
                 },
                 COSRet::OK});
    // 95 bytes at 256 bits is one short of 96, so the call is refused before sending and every
    // output is left alone.
    g.push_back({"extECCDecrypt short ciphertext",
                 {},
                 [=](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     const uint32_t r = decrypt(a, h, c, o, Counting(95, 1));
                     o.ExpectUntouched();
                     return r;
                 },
                 COSRet::ARGUMENTBAD});
    // Null key, null ciphertext, then a null length pointer: each refused with no APDU.
    g.push_back({"extECCDecrypt null key, ciphertext, length in turn",
                 {},
                 [=](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     EXPECT_EQ(a.extECCDecrypt(h, c, 256, nullptr, 0, kCipher.data(), 112, nullptr, &o.len),
                               COSRet::ARGUMENTBAD);
                     EXPECT_EQ(a.extECCDecrypt(h, c, 256, kPriv.data(), 32, nullptr, 112, nullptr, &o.len),
                               COSRet::ARGUMENTBAD);
                     return a.extECCDecrypt(h, c, 256, kPriv.data(), 32, kCipher.data(), 112, nullptr, nullptr);
                 },
                 COSRet::ARGUMENTBAD});
    // Three bytes cannot hold the plaintext length, and 17 declared with 16 present points past
    // the reply. Both leave the outputs alone.
    for (const Bytes& bad : {Hex("000000"), Cat(Be32(17), data16)}) {
        g.push_back({"extECCDecrypt plain length past the reply",
                     {{decApdu, bad}},
                     [=](SKFAPI& a, void* h, void* c) {
                         Outs o;
                         const uint32_t r = decrypt(a, h, c, o, kCipher);
                         o.ExpectUntouched();
                         return r;
                     },
                     COSRet::RECEIVE_DATA_INVALID});
    }
    // The size query sends and reports 112. Capacity 111 keeps 111 but still writes bits.
    g.push_back({"extECCEncrypt size query and capacity 111",
                 {{encApdu, kCipherReply}, {encApdu, kCipherReply}},
                 [=](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     EXPECT_EQ(a.extECCEncrypt(h, c, 256, kPub.data(), 64, data16.data(), 16, &o.bits, nullptr, &o.len),
                               COSRet::OK);
                     EXPECT_EQ(o.len, 112u);
                     Outs s;
                     s.len = 111;
                     const uint32_t r = encrypt(a, h, c, s);
                     EXPECT_EQ(s.len, 111u);
                     EXPECT_EQ(s.bits, 256u);
                     return r;
                 },
                 COSRet::BUFFER_TOO_SMALL});
    // Null data is refused even at length 0. A non-null pointer with length 0 sends Be32(0) and no
    // data, and the call succeeds.
    g.push_back({"extECCEncrypt empty data; null data",
                 {{Case4Le0(0x7A, 0, Cats({Be32(256), kPub, Be32(0)})), kCipherReply}},
                 [=](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     EXPECT_EQ(a.extECCEncrypt(h, c, 256, kPub.data(), 64, nullptr, 0, &o.bits, nullptr, &o.len),
                               COSRet::ARGUMENTBAD);
                     return a.extECCEncrypt(h, c, 256, kPub.data(), 64, data16.data(), 0, &o.bits, nullptr, &o.len);
                 },
                 COSRet::OK});
    // 4 + 64 + 4 + 65528 = 65600 bytes, past the 65535 an extended Lc can state.
    g.push_back({"extECCEncrypt body wider than Lc",
                 {},
                 [=](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     const Bytes big(65528, 1);
                     return a.extECCEncrypt(h, c, 256, kPub.data(), 64, big.data(), big.size(), &o.bits, nullptr,
                                            &o.len);
                 },
                 COSRet::DATA_LEN_ERROR});
    // The 12 cuts of the 120-byte reply. Each must fail without writing bits or the ciphertext.
    for (size_t n : Cuts(kCipherReply.size())) {
        g.push_back({"extECCEncrypt reply cut",
                     {{encApdu, Slice(kCipherReply, 0, n)}},
                     [=](SKFAPI& a, void* h, void* c) {
                         Outs o;
                         const uint32_t r = encrypt(a, h, c, o);
                         o.ExpectUntouched();
                         return r;
                     },
                     COSRet::RECEIVE_DATA_INVALID});
    }
    // Status 6B 01 gives 0x80000051, and no output is written.
    g.push_back({"extECCEncrypt refused: outputs untouched",
                 {{encApdu, kCipherReply, 0x6B01}},
                 [=](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     const uint32_t r = encrypt(a, h, c, o);
                     o.ExpectUntouched();
                     return r;
                 },
                 0x80000051u});

    // The sign body is bit length, private key, data length and data: 4 + 32 + 4 + 32 = 72 = 0x48.
    const Bytes signApdu = Case4Le0(0x7E, 0, Cats({Be32(256), kPriv, Be32(32), kData32}));
    auto sign = [](SKFAPI& a, void* h, void* c, Outs& o, uint32_t bits = 256) {
        return a.extECCSign(h, c, bits, kPriv.data(), kPriv.size(), kData32.data(), kData32.size(), o.buf.data(),
                            &o.len);
    };
    // The reply is the bare signature, with no bit-length prefix. The first 11 bytes are the
    // 7-byte header and 00 00 01 00, the bit length 256.
    g.push_back({"extECCSign: 72-byte body, 64-byte signature",
                 {{signApdu, kSig}},
                 [=](SKFAPI& a, void* h, void* c) {
                     EXPECT_EQ(Slice(signApdu, 0, 11), Hex("80 7E 00 00 00 00 48 00 00 01 00"));
                     Outs o;
                     const uint32_t r = sign(a, h, c, o);
                     EXPECT_EQ(o.Got(), kSig);
                     return r;
                 },
                 COSRet::OK});
    // Six bytes past bits/4 are dropped, and the first 64 are returned.
    g.push_back({"extECCSign 70 bytes: the first 64",
                 {{signApdu, Cat(kSig, Counting(6, 1))}},
                 [=](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     const uint32_t r = sign(a, h, c, o);
                     EXPECT_EQ(o.Got(), kSig);
                     return r;
                 },
                 COSRet::OK});
    // 63 bytes is less than bits/4 = 64, so RECEIVE_DATA_INVALID with nothing written.
    g.push_back({"extECCSign 63 bytes",
                 {{signApdu, Counting(63, 1)}},
                 [=](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     const uint32_t r = sign(a, h, c, o);
                     o.ExpectUntouched();
                     return r;
                 },
                 COSRet::RECEIVE_DATA_INVALID});
    // A bit length of 0 needs 0/4 = 0 bytes, so the 5-byte reply meets it and len becomes 0.
    g.push_back({"extECCSign b = 0: an empty signature",
                 {{Case4Le0(0x7E, 0, Cats({Be32(0), kPriv, Be32(32), kData32})), Counting(5, 1)}},
                 [=](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     const uint32_t r = sign(a, h, c, o, 0);
                     EXPECT_EQ(o.len, 0u);
                     return r;
                 },
                 COSRet::OK});
    // Null data is refused first, with no APDU. Then capacity 63 meets the one scripted reply and
    // gets BUFFER_TOO_SMALL, with len kept at 63.
    g.push_back({"extECCSign capacity 63; null data",
                 {{signApdu, kSig}},
                 [=](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     EXPECT_EQ(a.extECCSign(h, c, 256, kPriv.data(), 32, nullptr, 0, nullptr, &o.len),
                               COSRet::ARGUMENTBAD);
                     o.len = 63;
                     const uint32_t r = sign(a, h, c, o);
                     EXPECT_EQ(o.len, 63u);
                     return r;
                 },
                 COSRet::BUFFER_TOO_SMALL});
    return g;
}

// ---- key agreement ----

std::vector<Golden> AgreementCases() {
    std::vector<Golden> g;
    // The body is the container IDs, 0x401, the identifier length and the identifier: 4 + 4 + 4 +
    // 16 = 28 = 0x1C.
    const Bytes dataApdu = Case4Le0(0x82, 0, Cats({kAppCont, Hex("00000401 00000010"), kId16}));
    // Bit length 257 gives 257/4 = 64 key bytes, followed by a 4-byte handle field of 0x00012345.
    const Bytes agreementReply = Cats({Be32(257), kPub, Hex("00012345")});
    const Bytes tmp = Counting(64, 0x20);
    const Bytes sponsorId = Counting(16, 0x71);
    // Container IDs and 0x401, then each key after its bit length and each identifier after its
    // byte length: 24 + 64 + 64 + 16 + 16 = 184 bytes.
    const Bytes andKeyBody =
        Cats({kAppCont, Hex("00000401"), Be32(256), kPub, Be32(256), tmp, Be32(16), kId16, Be32(16), sponsorId});
    const Bytes andKeyApdu = Case4Le0(0x84, 0, andKeyBody);
    // The body starts with the argument 0x12345 as Be32, then the two keys with their bit lengths
    // and the identifier: 4 + 4 + 68 + 68 + 20 = 164 = 0xA4. An Le of 4 asks for the reply.
    const Bytes keyBody = Cats({kAppCont, Hex("00012345"), Be32(256), kPub, Be32(256), tmp, Be32(16), kId16});
    const Bytes keyApdu = Case4(0x86, 0, 0, keyBody, 4);
    // data writes the 32-bit handle32. andKey and key write the 16-bit handle.
    auto data = [](SKFAPI& a, void* h, void* c, Outs& o, bool sizeOnly = false) {
        return a.generateAgreementDataWithECC(h, c, 1, 2, 0x401, kId16.data(), kId16.size(), &o.bits,
                                              sizeOnly ? nullptr : o.buf.data(), &o.len, &o.handle32);
    };
    auto andKey = [=](SKFAPI& a, void* h, void* c, Outs& o) {
        return a.generateAgreementDataAndKeyWithECC(h, c, 1, 2, 0x401, 256, kPub.data(), 64, 256, tmp.data(), 64,
                                                    kId16.data(), 16, sponsorId.data(), 16, &o.bits, o.buf.data(),
                                                    &o.len, &o.handle);
    };
    auto key = [=](SKFAPI& a, void* h, void* c, Outs& o) {
        return a.generateKeyWithECC(h, c, 1, 2, 0x12345, 256, kPub.data(), 64, 256, tmp.data(), 64, kId16.data(), 16,
                                    &o.handle);
    };
    // 257 bits still gives 64 bytes, and handle32 takes all four bytes of the handle field,
    // 0x12345.
    g.push_back({"generateAgreementDataWithECC: Lc 00 1C; bit length 257, the whole handle field",
                 {{dataApdu, agreementReply}},
                 [=](SKFAPI& a, void* h, void* c) {
                     EXPECT_EQ(Slice(dataApdu, 0, 7), Hex("80 82 00 00 00 00 1C"));
                     Outs o;
                     const uint32_t r = data(a, h, c, o);
                     EXPECT_EQ(o.bits, 257u);
                     EXPECT_EQ(o.Got(), kPub);
                     EXPECT_EQ(o.handle32, 0x12345u);
                     return r;
                 },
                 COSRet::OK});
    // With the same reply, the 16-bit handle keeps only the low 16 bits of 0x12345, which is
    // 0x2345.
    g.push_back({"generateAgreementDataAndKeyWithECC: the low 16 bits",
                 {{andKeyApdu, agreementReply}},
                 [=](SKFAPI& a, void* h, void* c) {
                     EXPECT_EQ(andKeyBody.size(), 24u + 64 + 64 + 16 + 16);
                     Outs o;
                     const uint32_t r = andKey(a, h, c, o);
                     EXPECT_EQ(o.handle, 0x2345u);
                     EXPECT_EQ(o.Got(), kPub);
                     return r;
                 },
                 COSRet::OK});
    // From the reply 00012345 FFFF the handle is the low 16 bits of the first four bytes, 0x2345.
    // The trailing FFFF is ignored.
    g.push_back({"generateKeyWithECC: Lc 00 A4, Le 00 04",
                 {{keyApdu, Hex("00012345 FFFF")}},
                 [=](SKFAPI& a, void* h, void* c) {
                     EXPECT_EQ(Slice(keyApdu, 4, 3), Hex("00 00 A4"));
                     EXPECT_EQ(Slice(keyApdu, keyApdu.size() - 2, 2), Hex("00 04"));
                     Outs o;
                     const uint32_t r = key(a, h, c, o);
                     EXPECT_EQ(o.handle, 0x2345u);
                     return r;
                 },
                 COSRet::OK});
    // Three bytes is short of the 4-byte handle field, so the handle keeps its sentinel.
    g.push_back({"generateKeyWithECC 3-byte reply",
                 {{keyApdu, Hex("000123")}},
                 [=](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     const uint32_t r = key(a, h, c, o);
                     o.ExpectUntouched();
                     return r;
                 },
                 COSRet::RECEIVE_DATA_INVALID});
    // The size query reports 64. Capacity 63 is 257/4 - 1 and gives BUFFER_TOO_SMALL, yet bits and
    // handle32 are written; only the buffer and the length are held back.
    g.push_back({"agreement size query and capacity b/4 - 1 set bits and handle",
                 {{dataApdu, agreementReply}, {dataApdu, agreementReply}},
                 [=](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     EXPECT_EQ(data(a, h, c, o, true), COSRet::OK);
                     EXPECT_EQ(o.len, 64u);
                     Outs s;
                     s.len = 63;
                     const uint32_t r = data(a, h, c, s);
                     EXPECT_EQ(s.len, 63u);
                     EXPECT_EQ(s.bits, 257u);
                     EXPECT_EQ(s.handle32, 0x12345u);
                     EXPECT_EQ(s.buf, Bytes(300, 0xEE));
                     return r;
                 },
                 COSRet::BUFFER_TOO_SMALL});
    // A null identifier is refused by both the data and key calls, and a null handle pointer by
    // the and-key call, with no APDU. A non-null identifier of length 0 sends a 00000000 length,
    // which is the one scripted step.
    g.push_back({"agreement null identifier; empty identifier",
                 {{Case4Le0(0x82, 0, Cats({kAppCont, Hex("00000401 00000000")})), agreementReply}},
                 [=](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     EXPECT_EQ(a.generateAgreementDataWithECC(h, c, 1, 2, 0x401, nullptr, 0, &o.bits, nullptr, &o.len,
                                                              &o.handle32),
                               COSRet::ARGUMENTBAD);
                     EXPECT_EQ(a.generateKeyWithECC(h, c, 1, 2, 7, 256, kPub.data(), 64, 256, tmp.data(), 64, nullptr,
                                                    0, &o.handle),
                               COSRet::ARGUMENTBAD);
                     EXPECT_EQ(a.generateAgreementDataAndKeyWithECC(h, c, 1, 2, 0x401, 256, kPub.data(), 64, 256,
                                                                    tmp.data(), 64, kId16.data(), 16, sponsorId.data(),
                                                                    16, &o.bits, nullptr, &o.len, nullptr),
                               COSRet::ARGUMENTBAD);
                     return a.generateAgreementDataWithECC(h, c, 1, 2, 0x401, kId16.data(), 0, &o.bits, nullptr, &o.len,
                                                           &o.handle32);
                 },
                 COSRet::OK});
    // Status 6B 02 gives 0x80000052, and no output is written.
    g.push_back({"agreement refused 6B 02: outputs untouched",
                 {{andKeyApdu, agreementReply, 0x6B02}},
                 [=](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     const uint32_t r = andKey(a, h, c, o);
                     o.ExpectUntouched();
                     return r;
                 },
                 0x80000052u});
    // 8 + 68 + 68 + (4 + 65400) + (4 + 16) = 65568 bytes, so the call fails before sending.
    g.push_back({"generateAgreementDataAndKeyWithECC body wider than Lc",
                 {},
                 [=](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     const Bytes big(65400, 1);
                     return a.generateAgreementDataAndKeyWithECC(
                         h, c, 1, 2, 0x401, 256, kPub.data(), 64, 256, tmp.data(), 64, big.data(), big.size(),
                         sponsorId.data(), 16, &o.bits, nullptr, &o.len, &o.handle);
                 },
                 COSRet::DATA_LEN_ERROR});
    // 4 ends the bit length, 68 ends the key, 72 ends the handle field. 40 falls inside the key,
    // and 71 is one byte short of the handle.
    for (size_t n : {0u, 3u, 4u, 40u, 67u, 68u, 71u}) {
        g.push_back({"agreement reply cut",
                     {{dataApdu, Slice(agreementReply, 0, n)}},
                     [=](SKFAPI& a, void* h, void* c) {
                         Outs o;
                         const uint32_t r = data(a, h, c, o);
                         o.ExpectUntouched();
                         return r;
                     },
                     COSRet::RECEIVE_DATA_INVALID});
    }
    // 0xFFFFFFF0 / 4 = 0x3FFFFFFC key bytes would be needed from a 76-byte reply. This is refused
    // with nothing written.
    g.push_back({"agreement bit length past the reply",
                 {{andKeyApdu, Cat(Hex("FFFFFFF0"), agreementReply)}},
                 [=](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     const uint32_t r = andKey(a, h, c, o);
                     o.ExpectUntouched();
                     return r;
                 },
                 COSRet::RECEIVE_DATA_INVALID});
    return g;
}

// ---- second versions: key-pair import, external decryption and signing ----
// The private value stands for the one genExtECCKey gives: bits/8 bytes.

std::vector<Golden> SecondExternalCases() {
    std::vector<Golden> g;
    // The encrypted key is 48 bytes here, where the first version's import used 32.
    const Bytes enc = Counting(48, 0x90);
    const Bytes head = Cats({kAppCont, Be32(1), Be32(0x401), Be32(256)});
    // The second version's order is head, the encrypted key after its Be32 length, the public key
    // with no length, the bit length, then the wire-form ciphertext: 16 + 4 + 48 + 64 + 4 + 116 =
    // 252 bytes.
    const Bytes importBody = Cats({head, Be32(48), enc, kPub, Be32(256), kWireCipher});
    // Arguments: bits 256, the encrypted key, the public key, a second bit length 256, then the
    // 112-byte ciphertext.
    auto import = [=](SKFAPI& a, void* h, void* c, const Bytes& pub, const Bytes& cipher) {
        return a.importECCKeyPair_v2(h, c, 1, 2, 1, 0x401, 256, enc.data(), enc.size(), pub.data(), pub.size(), 256,
                                     cipher.data(), cipher.size());
    };
    // C1 || C3 starts at 16 + 4 + 48 + 64 + 4 = 136, the inserted C2 length at 232 and C2 at 236.
    // The 0102 in the reply is ignored and the call returns OK.
    g.push_back({"importECCKeyPair_v2: 48 + 64 + 112 bytes give a 252-byte body; reply data ignored",
                 {{Case3(0x72, 0, 0, importBody), Hex("0102")}},
                 [=](SKFAPI& a, void* h, void* c) {
                     EXPECT_EQ(importBody.size(), 252u);
                     EXPECT_EQ(Slice(importBody, 136, 96), kC1C3);
                     EXPECT_EQ(Slice(importBody, 232, 4), Hex("00000010"));
                     EXPECT_EQ(Slice(importBody, 236, 16), kC2);
                     return import(a, h, c, kPub, kCipher);
                 },
                 COSRet::OK});
    // A zero-length public key is left out. With no length field ahead of it, the body goes
    // straight from the encrypted key to the bit length.
    g.push_back({"importECCKeyPair_v2: empty public key omitted",
                 {{Case3(0x72, 0, 0, Cats({head, Be32(48), enc, Be32(256), kWireCipher}))}},
                 [=](SKFAPI& a, void* h, void* c) {
                     return a.importECCKeyPair_v2(h, c, 1, 2, 1, 0x401, 256, enc.data(), enc.size(), kPub.data(), 0,
                                                  256, kCipher.data(), kCipher.size());
                 },
                 COSRet::OK});
    // A null public key with length 64, a null ciphertext with length 0, and a null encrypted key
    // with length 0 are each refused before any APDU.
    g.push_back({"importECCKeyPair_v2: null public key, ciphertext, encrypted key (length 0 too)",
                 {},
                 [=](SKFAPI& a, void* h, void* c) {
                     EXPECT_EQ(a.importECCKeyPair_v2(h, c, 1, 2, 1, 0x401, 256, enc.data(), 48, nullptr, 64, 256,
                                                     kCipher.data(), 112),
                               COSRet::ARGUMENTBAD);
                     EXPECT_EQ(a.importECCKeyPair_v2(h, c, 1, 2, 1, 0x401, 256, enc.data(), 48, kPub.data(), 64, 256,
                                                     nullptr, 0),
                               COSRet::ARGUMENTBAD);
                     return a.importECCKeyPair_v2(h, c, 1, 2, 1, 0x401, 256, nullptr, 0, kPub.data(), 64, 256,
                                                  kCipher.data(), 112);
                 },
                 COSRet::ARGUMENTBAD});
    // 95 bytes is one short of C1 + C3 = 96 for 256 bits.
    g.push_back({"importECCKeyPair_v2: ciphertext one byte short of C1 and C3",
                 {},
                 [=](SKFAPI& a, void* h, void* c) { return import(a, h, c, kPub, Counting(95, 1)); },
                 COSRet::ARGUMENTBAD});
    // 16 + 4 + 48 + 65400 + 4 + 116 = 65588 bytes, past what an extended Lc can state.
    g.push_back({"importECCKeyPair_v2: body wider than Lc",
                 {},
                 [=](SKFAPI& a, void* h, void* c) { return import(a, h, c, Bytes(65400, 1), kCipher); },
                 COSRet::DATA_LEN_ERROR});
    // Status 6A 82 gives FILE_NOT_FOUND.
    g.push_back({"importECCKeyPair_v2 refused",
                 {{Case3(0x72, 0, 0, importBody), {}, 0x6A82}},
                 [=](SKFAPI& a, void* h, void* c) { return import(a, h, c, kPub, kCipher); },
                 COSRet::FILE_NOT_FOUND});

    const Bytes data16 = Counting(16, 0x30);
    // Same layout as the first version's decrypt body, sent with INS F2.
    const Bytes decBody = Cats({Be32(256), kPriv, kWireCipher});
    const Bytes decApdu = Case4Le0(0xF2, 0, decBody);
    auto decrypt = [](SKFAPI& a, void* h, void* c, Outs& o, const Bytes& key, const Bytes& cipher,
                      uint32_t bits = 256) {
        return a.extECCDecrypt_v2(h, c, bits, key.data(), key.size(), cipher.data(), cipher.size(), o.buf.data(),
                                  &o.len);
    };
    // 0x98 = 152 bytes. The inserted C2 length sits at 4 + 32 + 96 = 132.
    g.push_back({"extECCDecrypt_v2: 32-byte key and 112-byte ciphertext give a 152-byte body",
                 {{decApdu, Cat(Be32(16), data16)}},
                 [=](SKFAPI& a, void* h, void* c) {
                     EXPECT_EQ(Slice(decApdu, 0, 7), Hex("80 F2 00 00 00 00 98"));
                     EXPECT_EQ(Slice(decBody, 132, 4), Hex("00000010"));
                     Outs o;
                     const uint32_t r = decrypt(a, h, c, o, kPriv, kCipher);
                     EXPECT_EQ(o.Got(), data16);
                     return r;
                 },
                 COSRet::OK});
    // The second version requires the private key to be exactly bits/8 bytes, 32 for 256 bits. 31,
    // 33 and 0 are refused before sending, with nothing written.
    for (size_t keyLen : {31u, 33u, 0u}) {
        g.push_back({"extECCDecrypt_v2: private key not bits/8",
                     {},
                     [=](SKFAPI& a, void* h, void* c) {
                         Outs o;
                         const uint32_t r = decrypt(a, h, c, o, Counting(keyLen, 1), kCipher);
                         o.ExpectUntouched();
                         return r;
                     },
                     COSRet::ARGUMENTBAD});
    }
    // At 255 bits the key must be 255/8 = 31 bytes and C1 is 2 * 31 = 62, so C1 + C3 = 94. 93
    // bytes is refused, and 94 goes out with a C2 length of 0. The first version takes C1 as 255/4
    // = 63 instead.
    g.push_back(
        {"extECCDecrypt_v2 bit length 255: 31-byte key, C1 of 2 * 31 bytes",
         {{Case4Le0(0xF2, 0, Cats({Be32(255), Counting(31, 1), Counting(94, 1), Hex("00000000")})), Hex("00000000")}},
         [=](SKFAPI& a, void* h, void* c) {
             Outs o;
             EXPECT_EQ(decrypt(a, h, c, o, Counting(31, 1), Counting(93, 1), 255), COSRet::ARGUMENTBAD);
             const uint32_t r = decrypt(a, h, c, o, Counting(31, 1), Counting(94, 1), 255);
             EXPECT_EQ(o.len, 0u);
             EXPECT_EQ(o.buf, Bytes(300, 0xEE));
             return r;
         },
         COSRet::OK});
    // 95 bytes with a correct 32-byte key still fails the C1 + C3 = 96 minimum.
    g.push_back({"extECCDecrypt_v2: short ciphertext",
                 {},
                 [=](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     const uint32_t r = decrypt(a, h, c, o, kPriv, Counting(95, 1));
                     o.ExpectUntouched();
                     return r;
                 },
                 COSRet::ARGUMENTBAD});
    // Null key, null ciphertext, then a null length pointer: each refused with no APDU.
    g.push_back({"extECCDecrypt_v2: null key, ciphertext, length in turn",
                 {},
                 [=](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     EXPECT_EQ(a.extECCDecrypt_v2(h, c, 256, nullptr, 32, kCipher.data(), 112, nullptr, &o.len),
                               COSRet::ARGUMENTBAD);
                     EXPECT_EQ(a.extECCDecrypt_v2(h, c, 256, kPriv.data(), 32, nullptr, 112, nullptr, &o.len),
                               COSRet::ARGUMENTBAD);
                     return a.extECCDecrypt_v2(h, c, 256, kPriv.data(), 32, kCipher.data(), 112, nullptr, nullptr);
                 },
                 COSRet::ARGUMENTBAD});
    // The size query sends and reports 16. Capacity 15 gives BUFFER_TOO_SMALL, with the length
    // kept at 15 and the buffer untouched.
    g.push_back({"extECCDecrypt_v2: size query sends; capacity one short keeps the length",
                 {{decApdu, Cat(Be32(16), data16)}, {decApdu, Cat(Be32(16), data16)}},
                 [=](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     EXPECT_EQ(a.extECCDecrypt_v2(h, c, 256, kPriv.data(), 32, kCipher.data(), 112, nullptr, &o.len),
                               COSRet::OK);
                     EXPECT_EQ(o.len, 16u);
                     Outs s;
                     s.len = 15;
                     const uint32_t r = decrypt(a, h, c, s, kPriv, kCipher);
                     EXPECT_EQ(s.len, 15u);
                     EXPECT_EQ(s.buf, Bytes(300, 0xEE));
                     return r;
                 },
                 COSRet::BUFFER_TOO_SMALL});
    // An empty reply, 3 bytes, 17 declared for 16 present, and 0xFFFFFFFF declared: each fails
    // without writing the buffer or the length.
    for (const Bytes& bad : {Bytes(), Hex("000000"), Cat(Be32(17), data16), Cat(Be32(0xFFFFFFFF), data16)}) {
        g.push_back({"extECCDecrypt_v2: reply under 4 bytes or declaring more than it carries",
                     {{decApdu, bad}},
                     [=](SKFAPI& a, void* h, void* c) {
                         Outs o;
                         const uint32_t r = decrypt(a, h, c, o, kPriv, kCipher);
                         o.ExpectUntouched();
                         return r;
                     },
                     COSRet::RECEIVE_DATA_INVALID});
    }
    // A refusal with data attached still writes nothing.
    g.push_back({"extECCDecrypt_v2 refused: outputs untouched",
                 {{decApdu, Cat(Be32(16), data16), 0x6A82}},
                 [=](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     const uint32_t r = decrypt(a, h, c, o, kPriv, kCipher);
                     o.ExpectUntouched();
                     return r;
                 },
                 COSRet::FILE_NOT_FOUND});

    // Same layout as the first version's sign body, sent with INS F4. Offset 43 = 7 + 4 + 32 holds
    // the data length 00000020.
    const Bytes signApdu = Case4Le0(0xF4, 0, Cats({Be32(256), kPriv, Be32(32), kData32}));
    auto sign = [](SKFAPI& a, void* h, void* c, Outs& o, bool sizeOnly = false) {
        return a.extECCSign_v2(h, c, 256, kPriv.data(), kPriv.size(), kData32.data(), kData32.size(),
                               sizeOnly ? nullptr : o.buf.data(), &o.len);
    };
    g.push_back({"extECCSign_v2: 72-byte body, 64-byte signature",
                 {{signApdu, kSig}},
                 [=](SKFAPI& a, void* h, void* c) {
                     EXPECT_EQ(Slice(signApdu, 0, 11), Hex("80 F4 00 00 00 00 48 00 00 01 00"));
                     EXPECT_EQ(Slice(signApdu, 43, 4), Hex("00000020"));
                     Outs o;
                     const uint32_t r = sign(a, h, c, o);
                     EXPECT_EQ(o.Got(), kSig);
                     return r;
                 },
                 COSRet::OK});
    // The 70-byte reply starts with the 64 bytes of kSig, so the cut keeps exactly those.
    g.push_back({"extECCSign_v2: 70 bytes give the first 64",
                 {{signApdu, Counting(70, 0x70)}},
                 [=](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     const uint32_t r = sign(a, h, c, o);
                     EXPECT_EQ(o.Got(), kSig);
                     return r;
                 },
                 COSRet::OK});
    // The 63-byte reply is judged before the null-buffer path, so a size query fails as well and
    // len stays at 300.
    for (bool sizeOnly : {false, true}) {
        g.push_back({"extECCSign_v2: 63 bytes refused, also on a size query",
                     {{signApdu, Counting(63, 0x70)}},
                     [=](SKFAPI& a, void* h, void* c) {
                         Outs o;
                         const uint32_t r = sign(a, h, c, o, sizeOnly);
                         o.ExpectUntouched();
                         return r;
                     },
                     COSRet::RECEIVE_DATA_INVALID});
    }
    // The size query sends and reports 64. Capacity 63 then gets BUFFER_TOO_SMALL with len kept.
    g.push_back({"extECCSign_v2: size query sends and gives 64; capacity 63 keeps 63",
                 {{signApdu, kSig}, {signApdu, kSig}},
                 [=](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     EXPECT_EQ(sign(a, h, c, o, true), COSRet::OK);
                     EXPECT_EQ(o.len, 64u);
                     Outs s;
                     s.len = 63;
                     const uint32_t r = sign(a, h, c, s);
                     EXPECT_EQ(s.len, 63u);
                     return r;
                 },
                 COSRet::BUFFER_TOO_SMALL});
    // A 31-byte key at 256 bits breaks the bits/8 rule. Null key, null data and a null length
    // pointer are refused in turn, all before any APDU.
    g.push_back(
        {"extECCSign_v2: 31-byte key; null key, data, length",
         {},
         [=](SKFAPI& a, void* h, void* c) {
             Outs o;
             EXPECT_EQ(a.extECCSign_v2(h, c, 256, kPriv.data(), 31, kData32.data(), 32, nullptr, &o.len),
                       COSRet::ARGUMENTBAD);
             EXPECT_EQ(a.extECCSign_v2(h, c, 256, nullptr, 32, kData32.data(), 32, nullptr, &o.len),
                       COSRet::ARGUMENTBAD);
             EXPECT_EQ(a.extECCSign_v2(h, c, 256, kPriv.data(), 32, nullptr, 32, nullptr, &o.len), COSRet::ARGUMENTBAD);
             const uint32_t r = a.extECCSign_v2(h, c, 256, kPriv.data(), 32, kData32.data(), 32, nullptr, nullptr);
             o.ExpectUntouched();
             return r;
         },
         COSRet::ARGUMENTBAD});
    // The private value of a record filled by genExtECCKey (X, Y, then D in
    // the reply) goes to both operations as their private key.
    g.push_back({"extECCDecrypt_v2 and extECCSign_v2 with the private value of a genExtECCKey record",
                 {{Hex("80 F3 00 00 00 00 02 01 00 00 00"), Cats({Counting(32, 0x10), Counting(32, 0x40), kPriv})},
                  {decApdu, Cat(Be32(16), data16)},
                  {signApdu, kSig}},
                 [=](SKFAPI& a, void* h, void* c) {
                     // The genExtECCKey APDU is INS F3 with Lc 2, body 01 00 (256 as two bytes)
                     // and Le 00 00. Its reply is X, Y, then D, 32 bytes each.
                     _COSAPI_SKF_ECCPUBLICKEYBLOB pub;
                     _COSAPI_SKF_ECCPRIVATEKEYBLOB pri;
                     EXPECT_EQ(a.genExtECCKey(h, c, 256, &pub, &pri), COSRet::OK);
                     // The first BitLen/8 bytes of PrivateKey must equal D, so the record keeps D
                     // at its start. Since the slice equals kPriv, BitLen is 256.
                     const Bytes d(pri.PrivateKey, pri.PrivateKey + pri.BitLen / 8);
                     EXPECT_EQ(d, kPriv);
                     Outs o;
                     // The 32 bytes taken from the record meet the bits/8 rule, so both
                     // second-version calls send and succeed.
                     EXPECT_EQ(decrypt(a, h, c, o, d, kCipher), COSRet::OK);
                     EXPECT_EQ(o.Got(), data16);
                     Outs s;
                     const uint32_t r = a.extECCSign_v2(h, c, 256, d.data(), d.size(), kData32.data(), kData32.size(),
                                                        s.buf.data(), &s.len);
                     EXPECT_EQ(s.Got(), kSig);
                     return r;
                 },
                 COSRet::OK});
    return g;
}

// ---- second versions: key agreement ----

// The outputs of an agreement-data call: two keys and the handle.
struct TwoKeys {
    // The first key's bits, buffer and length, plus both handle fields; the calls below write the
    // handle only here.
    Outs first;
    // The second key's bits, buffer and length.
    Outs second;
    // Checks both Outs, including the handle sentinels kept in first.
    void ExpectUntouched() const {
        first.ExpectUntouched();
        second.ExpectUntouched();
    }
};

std::vector<Golden> SecondAgreementCases() {
    std::vector<Golden> g;
    const Bytes tmp = Counting(64, 0x20);
    const Bytes sponsorId = Counting(16, 0x71);
    const Bytes dataApdu = Case4Le0(0x82, 0, Cats({kAppCont, Hex("00000401 00000010"), kId16}));
    // Each key after its bit length, then the 4-byte handle field: 4 + 64 + 4 + 64 + 4 = 140
    // bytes.
    const Bytes dataReply = Cats({Be32(256), kPub, Be32(256), tmp, Hex("00012345")});
    const Bytes andKeyApdu = Case4Le0(
        0x84, 0,
        Cats({kAppCont, Hex("00000401"), Be32(256), kPub, Be32(256), tmp, Be32(16), kId16, Be32(16), sponsorId}));
    // The same layout with a 2-byte handle: 138 bytes.
    const Bytes andKeyReply = Cats({Be32(256), kPub, Be32(256), tmp, Hex("0005")});
    // Either agreement-data operation with the buffers o gives (or null).
    using Call = std::function<uint32_t(SKFAPI&, void*, void*, TwoKeys&, bool, bool)>;
    // The flags choose a real buffer or null for each key. Both calls store the handle in o.first,
    // the data call as 32 bits and the and-key call as 16 bits.
    const Call data = [](SKFAPI& a, void* h, void* c, TwoKeys& o, bool first, bool second) {
        return a.generateAgreementDataWithECC_v2(
            h, c, 1, 2, 0x401, kId16.data(), kId16.size(), &o.first.bits, first ? o.first.buf.data() : nullptr,
            &o.first.len, &o.second.bits, second ? o.second.buf.data() : nullptr, &o.second.len, &o.first.handle32);
    };
    const Call andKey = [=](SKFAPI& a, void* h, void* c, TwoKeys& o, bool first, bool second) {
        return a.generateAgreementDataAndKeyWithECC_v2(
            h, c, 1, 2, 0x401, 256, kPub.data(), 64, 256, tmp.data(), 64, kId16.data(), 16, sponsorId.data(), 16,
            &o.first.bits, first ? o.first.buf.data() : nullptr, &o.first.len, &o.second.bits,
            second ? o.second.buf.data() : nullptr, &o.second.len, &o.first.handle);
    };
    // Holds one second-version agreement call with its APDU, reply and handle check, so the loop
    // below runs each case for both calls.
    struct Op {
        const char* name;
        Bytes apdu;
        Bytes reply;
        Call call;
        // Checks the handle width the call writes: 0x12345 whole for the data call, 5 for the
        // and-key call.
        std::function<void(const TwoKeys&)> handleSet;
    };
    const Op ops[] = {
        {"generateAgreementDataWithECC_v2", dataApdu, dataReply, data,
         [](const TwoKeys& o) { EXPECT_EQ(o.first.handle32, 0x12345u); }},
        {"generateAgreementDataAndKeyWithECC_v2", andKeyApdu, andKeyReply, andKey,
         [](const TwoKeys& o) { EXPECT_EQ(o.first.handle, 5u); }},
    };
    auto bitsSet = [](const TwoKeys& o) {
        EXPECT_EQ(o.first.bits, 256u);
        EXPECT_EQ(o.second.bits, 256u);
    };
    for (const Op& op : ops) {
        g.push_back({op.name,
                     {{op.apdu, op.reply}},
                     [=](SKFAPI& a, void* h, void* c) {
                         // Checks the reply sizes: 140 for the data reply, 138 for the and-key
                         // reply.
                         EXPECT_EQ(op.reply.size(), op.reply == dataReply ? 140u : 138u);
                         TwoKeys o;
                         const uint32_t r = op.call(a, h, c, o, true, true);
                         bitsSet(o);
                         op.handleSet(o);
                         EXPECT_EQ(o.first.Got(), kPub);
                         EXPECT_EQ(o.second.Got(), tmp);
                         return r;
                     },
                     COSRet::OK});
        // With the first buffer null, the call reports the first length as 64 and returns OK
        // without touching the second key. Its length stays 300 and its buffer unwritten whether
        // or not a buffer was given, yet both bit lengths and the handle are written.
        for (bool second : {false, true}) {
            g.push_back({"null first buffer: the second key and its length are left alone",
                         {{op.apdu, op.reply}},
                         [=](SKFAPI& a, void* h, void* c) {
                             TwoKeys o;
                             const uint32_t r = op.call(a, h, c, o, false, second);
                             bitsSet(o);
                             op.handleSet(o);
                             EXPECT_EQ(o.first.len, 64u);
                             EXPECT_EQ(o.first.buf, Bytes(300, 0xEE));
                             EXPECT_EQ(o.second.len, 300u);
                             EXPECT_EQ(o.second.buf, Bytes(300, 0xEE));
                             return r;
                         },
                         COSRet::OK});
        }
        // With the first key copied and the second buffer null, the second length is reported as
        // 64 and nothing is copied for it.
        g.push_back({"first key copied, null second buffer gives its length",
                     {{op.apdu, op.reply}},
                     [=](SKFAPI& a, void* h, void* c) {
                         TwoKeys o;
                         const uint32_t r = op.call(a, h, c, o, true, false);
                         EXPECT_EQ(o.first.Got(), kPub);
                         EXPECT_EQ(o.second.len, 64u);
                         EXPECT_EQ(o.second.buf, Bytes(300, 0xEE));
                         return r;
                     },
                     COSRet::OK});
        // A first capacity of 63 gives BUFFER_TOO_SMALL with that length kept. The second key is
        // not reached, so its length stays 300, while bits and handle are already set.
        g.push_back({"first buffer one byte short",
                     {{op.apdu, op.reply}},
                     [=](SKFAPI& a, void* h, void* c) {
                         TwoKeys o;
                         o.first.len = 63;
                         const uint32_t r = op.call(a, h, c, o, true, true);
                         bitsSet(o);
                         op.handleSet(o);
                         EXPECT_EQ(o.first.len, 63u);
                         EXPECT_EQ(o.first.buf, Bytes(300, 0xEE));
                         EXPECT_EQ(o.second.len, 300u);
                         return r;
                     },
                     COSRet::BUFFER_TOO_SMALL});
        // The first key is copied in full before the second capacity of 63 is found too small. The
        // second buffer is untouched and its length stays 63.
        g.push_back({"second buffer one byte short",
                     {{op.apdu, op.reply}},
                     [=](SKFAPI& a, void* h, void* c) {
                         TwoKeys o;
                         o.second.len = 63;
                         const uint32_t r = op.call(a, h, c, o, true, true);
                         EXPECT_EQ(o.first.Got(), kPub);
                         EXPECT_EQ(o.second.len, 63u);
                         EXPECT_EQ(o.second.buf, Bytes(300, 0xEE));
                         return r;
                     },
                     COSRet::BUFFER_TOO_SMALL});
        // 4 ends the first bit length, 68 the first key, 72 the second bit length and 136 the
        // second key, while 137 falls inside either handle. Every cut is under 138, so all ten
        // apply to both replies.
        std::vector<Bytes> bad;
        for (size_t n : {0u, 3u, 4u, 67u, 68u, 71u, 72u, 135u, 136u, 137u})
            if (n < op.reply.size()) bad.push_back(Slice(op.reply, 0, n));
        // A bit length of 0x7FFFFFFF on the first key, then on the second, declares far more than
        // the reply carries. Both replies end in the 4-byte data handle, whichever call gets them.
        bad.push_back(Cats({Be32(0x7FFFFFFF), kPub, Be32(256), tmp, Hex("00012345")}));
        bad.push_back(Cats({Be32(256), kPub, Be32(0x7FFFFFFF), tmp, Hex("00012345")}));
        // Each bad reply must leave both Outs untouched, including both bit lengths and the
        // handle, so the call checks the whole reply before writing.
        for (const Bytes& reply : bad) {
            g.push_back({"reply short of a field it declares: nothing written",
                         {{op.apdu, reply}},
                         [=](SKFAPI& a, void* h, void* c) {
                             TwoKeys o;
                             const uint32_t r = op.call(a, h, c, o, true, true);
                             o.ExpectUntouched();
                             return r;
                         },
                         COSRet::RECEIVE_DATA_INVALID});
        }
        // Status 6B 02 gives 0x80000052 with nothing written, for both calls.
        g.push_back({"refused 6B 02: outputs untouched",
                     {{op.apdu, op.reply, 0x6B02}},
                     [=](SKFAPI& a, void* h, void* c) {
                         TwoKeys o;
                         const uint32_t r = op.call(a, h, c, o, true, true);
                         o.ExpectUntouched();
                         return r;
                     },
                     0x80000052u});
    }
    // Only the final call is scripted, with an identifier length of 0. A null identifier is
    // refused first.
    g.push_back({"generateAgreementDataWithECC_v2: empty identity as four zero bytes; null pointers",
                 {{Case4Le0(0x82, 0, Cats({kAppCont, Hex("00000401 00000000")})), dataReply}},
                 [](SKFAPI& a, void* h, void* c) {
                     TwoKeys o;
                     EXPECT_EQ(a.generateAgreementDataWithECC_v2(h, c, 1, 2, 0x401, nullptr, 0, &o.first.bits, nullptr,
                                                                 &o.first.len, &o.second.bits, nullptr, &o.second.len,
                                                                 &o.first.handle32),
                               COSRet::ARGUMENTBAD);
                     // Each of the five non-buffer outputs is made null in turn: first bits, first
                     // length, second bits, second length, handle. Each is refused with no APDU,
                     // and the << i names the failing one.
                     for (int i = 0; i < 5; ++i) {
                         EXPECT_EQ(a.generateAgreementDataWithECC_v2(
                                       h, c, 1, 2, 0x401, kId16.data(), 0, i == 0 ? nullptr : &o.first.bits, nullptr,
                                       i == 1 ? nullptr : &o.first.len, i == 2 ? nullptr : &o.second.bits, nullptr,
                                       i == 3 ? nullptr : &o.second.len, i == 4 ? nullptr : &o.first.handle32),
                                   COSRet::ARGUMENTBAD)
                             << i;
                     }
                     // Six refusals leave every sentinel in place, so no output was written before
                     // any pointer was checked.
                     o.ExpectUntouched();
                     return a.generateAgreementDataWithECC_v2(h, c, 1, 2, 0x401, kId16.data(), 0, &o.first.bits,
                                                              nullptr, &o.first.len, &o.second.bits, nullptr,
                                                              &o.second.len, &o.first.handle32);
                 },
                 COSRet::OK});

    // Key counts against bits/4, first key first.
    const Bytes keyBody = Cats({kAppCont, Hex("00012345"), Be32(258), kPub, Be32(256), tmp, Be32(16), kId16});
    // As in the first version, an Le of 4 with the 164-byte body.
    const Bytes keyApdu = Case4(0x86, 0, 0, keyBody, 4);
    // bits1 sets the first key's bit length. The second is fixed at 256, and the argument 0x12345
    // opens the body.
    auto key = [=](SKFAPI& a, void* h, void* c, Outs& o, uint32_t bits1, const Bytes& k1, const Bytes& k2) {
        return a.generateKeyWithECC_v2(h, c, 1, 2, 0x12345, bits1, k1.data(), k1.size(), 256, k2.data(), k2.size(),
                                       kId16.data(), 16, &o.handle);
    };
    // At 256 bits each key must be 256/4 = 64 bytes. 65 or 63 bytes in either the first or second
    // key slot is refused before sending, in generateKeyWithECC_v2 and
    // generateAgreementDataAndKeyWithECC_v2 alike.
    for (const Bytes& wrong : {Counting(65, 1), Counting(63, 1)}) {
        g.push_back({"65 or 63 key bytes for 256 bits refused",
                     {},
                     [=](SKFAPI& a, void* h, void* c) {
                         Outs o;
                         EXPECT_EQ(key(a, h, c, o, 256, wrong, tmp), COSRet::ARGUMENTBAD);
                         EXPECT_EQ(key(a, h, c, o, 256, kPub, wrong), COSRet::ARGUMENTBAD);
                         EXPECT_EQ(a.generateAgreementDataAndKeyWithECC_v2(h, c, 1, 2, 0x401, 256, kPub.data(), 64, 256,
                                                                           wrong.data(), wrong.size(), kId16.data(), 16,
                                                                           sponsorId.data(), 16, &o.bits, nullptr,
                                                                           &o.len, &o.bits, nullptr, &o.len, &o.handle),
                                   COSRet::ARGUMENTBAD);
                         const uint32_t r = a.generateAgreementDataAndKeyWithECC_v2(
                             h, c, 1, 2, 0x401, 256, wrong.data(), wrong.size(), 256, tmp.data(), 64, kId16.data(), 16,
                             sponsorId.data(), 16, &o.bits, nullptr, &o.len, &o.bits, nullptr, &o.len, &o.handle);
                         o.ExpectUntouched();
                         return r;
                     },
                     COSRet::ARGUMENTBAD});
    }
    // 258/4 = 64, so kPub fits a 258-bit key. Reply 00050000 gives handle 5 and 00000005 gives 0:
    // the handle is read from the first two bytes, whereas the first version took the low 16 bits
    // of a 4-byte field.
    g.push_back({"generateKeyWithECC_v2: 258 bits take 64 bytes; key id from the first two bytes",
                 {{keyApdu, Hex("00050000")}, {keyApdu, Hex("00000005")}},
                 [=](SKFAPI& a, void* h, void* c) {
                     EXPECT_EQ(Slice(keyApdu, keyApdu.size() - 2, 2), Hex("0004"));
                     Outs o;
                     EXPECT_EQ(key(a, h, c, o, 258, kPub, tmp), COSRet::OK);
                     EXPECT_EQ(o.handle, 5u);
                     const uint32_t r = key(a, h, c, o, 258, kPub, tmp);
                     EXPECT_EQ(o.handle, 0u);
                     return r;
                 },
                 COSRet::OK});
    // An empty or one-byte reply cannot hold the 2-byte handle, so the handle keeps its sentinel.
    for (const Bytes& cut : {Bytes(), Hex("00")}) {
        g.push_back({"generateKeyWithECC_v2: reply under two bytes",
                     {{keyApdu, cut}},
                     [=](SKFAPI& a, void* h, void* c) {
                         Outs o;
                         const uint32_t r = key(a, h, c, o, 258, kPub, tmp);
                         o.ExpectUntouched();
                         return r;
                     },
                     COSRet::RECEIVE_DATA_INVALID});
    }
    // Null first key, null second key, null identifier, then a null handle pointer: each refused
    // with no APDU.
    g.push_back({"generateKeyWithECC_v2: null keys, identity, key id",
                 {},
                 [=](SKFAPI& a, void* h, void* c) {
                     Outs o;
                     EXPECT_EQ(a.generateKeyWithECC_v2(h, c, 1, 2, 5, 256, nullptr, 64, 256, tmp.data(), 64,
                                                       kId16.data(), 16, &o.handle),
                               COSRet::ARGUMENTBAD);
                     EXPECT_EQ(a.generateKeyWithECC_v2(h, c, 1, 2, 5, 256, kPub.data(), 64, 256, nullptr, 64,
                                                       kId16.data(), 16, &o.handle),
                               COSRet::ARGUMENTBAD);
                     EXPECT_EQ(a.generateKeyWithECC_v2(h, c, 1, 2, 5, 256, kPub.data(), 64, 256, tmp.data(), 64,
                                                       nullptr, 0, &o.handle),
                               COSRet::ARGUMENTBAD);
                     return a.generateKeyWithECC_v2(h, c, 1, 2, 5, 256, kPub.data(), 64, 256, tmp.data(), 64,
                                                    kId16.data(), 16, nullptr);
                 },
                 COSRet::ARGUMENTBAD});
    return g;
}

// The fixture provides api, handle, ctx(), peer, fake and sender for the binding the parameter
// picks.
class SKFEccTest : public SKFBindingFixture {};

// Each TEST_P replays one table through RunGolden against the parameterized binding.
TEST_P(SKFEccTest, KeyPairs) {
    RunGolden(EccKeyPairCases(), *api, handle, ctx(), *peer, *fake);
}

TEST_P(SKFEccTest, Signing) {
    RunGolden(SigningCases(), *api, handle, ctx(), *peer, *fake);
}

TEST_P(SKFEccTest, SessionKeyExport) {
    RunGolden(SessionKeyCases(), *api, handle, ctx(), *peer, *fake);
}

TEST_P(SKFEccTest, ExternalOperations) {
    RunGolden(EccExternalCases(), *api, handle, ctx(), *peer, *fake);
}

TEST_P(SKFEccTest, KeyAgreement) {
    RunGolden(AgreementCases(), *api, handle, ctx(), *peer, *fake);
}

TEST_P(SKFEccTest, SecondVersionExternalOperations) {
    RunGolden(SecondExternalCases(), *api, handle, ctx(), *peer, *fake);
}

TEST_P(SKFEccTest, SecondVersionKeyAgreement) {
    RunGolden(SecondAgreementCases(), *api, handle, ctx(), *peer, *fake);
}

// What the release step saw of one call's buffers.
struct Seen {
    // Which buffer of the call was released: body or reply.
    SKFBufferKind kind;
    // Whether the release call flagged the buffer as key-bearing.
    bool keyBearing;
    // Whether every byte was zero at release.
    bool cleared;
};
// See gets no context argument, so each case's releases are gathered in this global and it is
// cleared before each call.
std::vector<Seen> g_seen;
// Records each release in order, testing all n bytes for zero at the moment of release.
void See(SKFBufferKind kind, const void* p, size_t n, SKFKeyBearing keyBearing) {
    const auto* b = static_cast<const unsigned char*>(p);
    // Starts true, so a zero-length buffer counts as cleared.
    bool cleared = true;
    // Stops at the first nonzero byte.
    for (size_t i = 0; i < n && cleared; ++i) cleared = b[i] == 0;
    g_seen.push_back({kind, keyBearing == SKFKeyBearing::Yes, cleared});
}

// The private key's body and the plain data's reply are cleared when the
// call ends, on every path; other buffers are released as they are.
TEST_P(SKFEccTest, KeyBearingBuffersAreClearedOnRelease) {
    // The same decrypt and sign APDUs as in the external tables, so the scripted replies match
    // these calls.
    const Bytes decApdu = Case4Le0(0x7C, 0, Cats({Be32(256), kPriv, kWireCipher}));
    const Bytes signApdu = Case4Le0(0x7E, 0, Cats({Be32(256), kPriv, Be32(32), kData32}));
    struct Case {
        const char* what;
        std::vector<ApduStep> script;
        std::function<uint32_t(SKFAPI&, void*, void*)> call;
        // The expected releases in order: buffer kind, and whether it is flagged key-bearing.
        std::vector<std::pair<SKFBufferKind, bool>> released;  // kind, key-bearing
    };
    // Builds a first-version decrypt call on the given ciphertext, so the success, refusal,
    // cut-reply and short-ciphertext cases share one call.
    auto decrypt = [](const Bytes& cipher) {
        return [=](SKFAPI& a, void* h, void* c) {
            Outs o;
            return a.extECCDecrypt(h, c, 256, kPriv.data(), 32, cipher.data(), cipher.size(), o.buf.data(), &o.len);
        };
    };
    // Decrypt releases a key-bearing body and reply on success, on refusal and on a cut reply. A
    // ciphertext one byte short releases only the body and sends nothing. Sign replies are not
    // flagged, and genECCKeyPair flags neither buffer.
    const std::vector<Case> cases = {
        {"extECCDecrypt",
         {{decApdu, Cat(Be32(16), Counting(16, 0x55))}},
         decrypt(kCipher),
         {{SKFBufferKind::Body, true}, {SKFBufferKind::Reply, true}}},
        {"extECCDecrypt refused",
         {{decApdu, Cat(Be32(16), Counting(16, 0x55)), 0x6A82}},
         decrypt(kCipher),
         {{SKFBufferKind::Body, true}, {SKFBufferKind::Reply, true}}},
        {"extECCDecrypt reply cut",
         {{decApdu, Cat(Be32(17), Counting(16, 0x55))}},
         decrypt(kCipher),
         {{SKFBufferKind::Body, true}, {SKFBufferKind::Reply, true}}},
        {"extECCDecrypt short ciphertext", {}, decrypt(Counting(95, 1)), {{SKFBufferKind::Body, true}}},
        {"extECCSign",
         {{signApdu, kSig}},
         [](SKFAPI& a, void* h, void* c) {
             // The signature reply is released unflagged; only the body holding the private key
             // must be cleared.
             Outs o;
             return a.extECCSign(h, c, 256, kPriv.data(), 32, kData32.data(), 32, o.buf.data(), &o.len);
         },
         {{SKFBufferKind::Body, true}, {SKFBufferKind::Reply, false}}},
        {"extECCDecrypt_v2",
         {{Case4Le0(0xF2, 0, Cats({Be32(256), kPriv, kWireCipher})), Cat(Be32(16), Counting(16, 0x55))}},
         [](SKFAPI& a, void* h, void* c) {
             // The second version flags both buffers, like the first: the body holds the private
             // key and the reply the plaintext.
             Outs o;
             return a.extECCDecrypt_v2(h, c, 256, kPriv.data(), 32, kCipher.data(), 112, o.buf.data(), &o.len);
         },
         {{SKFBufferKind::Body, true}, {SKFBufferKind::Reply, true}}},
        {"extECCDecrypt_v2 reply cut",
         {{Case4Le0(0xF2, 0, Cats({Be32(256), kPriv, kWireCipher})), Hex("000000")}},
         [](SKFAPI& a, void* h, void* c) {
             // A 3-byte reply fails parsing, yet both buffers are still released and the
             // key-bearing ones cleared.
             Outs o;
             return a.extECCDecrypt_v2(h, c, 256, kPriv.data(), 32, kCipher.data(), 112, o.buf.data(), &o.len);
         },
         {{SKFBufferKind::Body, true}, {SKFBufferKind::Reply, true}}},
        {"extECCSign_v2 refused",
         {{Case4Le0(0xF4, 0, Cats({Be32(256), kPriv, Be32(32), kData32})), kSig, 0x6A82}},
         [](SKFAPI& a, void* h, void* c) {
             // A refusal still releases the body and then the reply, with only the body flagged.
             Outs o;
             return a.extECCSign_v2(h, c, 256, kPriv.data(), 32, kData32.data(), 32, o.buf.data(), &o.len);
         },
         {{SKFBufferKind::Body, true}, {SKFBufferKind::Reply, false}}},
        {"genECCKeyPair",
         {{kGenApdu, kPub}},
         [](SKFAPI& a, void* h, void* c) {
             // Neither buffer is key-bearing, so clearing is not checked, but both releases must
             // still appear in order.
             Outs o;
             return Gen(a, h, c, 256, o);
         },
         {{SKFBufferKind::Body, false}, {SKFBufferKind::Reply, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The script is queued before the hook is set, so each step is ready when the call sends.
        for (const ApduStep& s : c.script) peer->Expect(s.apdu, s.data, s.sw);
        g_seen.clear();
        // The hook is set only for the duration of the call, so g_seen holds just that call's
        // releases.
        SKF_SetReleaseHook(See);
        (void)c.call(*api, handle, ctx());
        // The hook is removed before any ASSERT can leave the loop, so a failed case does not
        // leave See installed for later tests.
        SKF_SetReleaseHook(nullptr);
        EXPECT_TRUE(peer->Done());
        // The counts must match before the entries are compared by index.
        ASSERT_EQ(g_seen.size(), c.released.size());
        for (size_t i = 0; i < g_seen.size(); ++i) {
            EXPECT_EQ(g_seen[i].kind, c.released[i].first) << i;
            EXPECT_EQ(g_seen[i].keyBearing, c.released[i].second) << i;
            // Only flagged buffers must be all zero; unflagged ones are released as they are.
            if (g_seen[i].keyBearing) {
                EXPECT_TRUE(g_seen[i].cleared) << i;
            }
        }
    }
}

// With the sender's key block installed the serial binding sends every ECC
// operation encrypted; the others plain.
TEST_P(SKFEccTest, UnderCryptParameter) {
    // Installs the sender's key block, then replays the five first-version tables. The
    // second-version tables are covered in the next test.
    GetParam().installKey(sender.get());
    for (const auto& cases : {EccKeyPairCases(), SigningCases(), SessionKeyCases(), EccExternalCases(), AgreementCases()}) {
        for (const Golden& c : cases) {
            SCOPED_TRACE(c.what);
            for (const ApduStep& s : c.script) peer->Expect(s.apdu, s.data, s.sw);
            // Encryption must not change the APDU bytes the peer checks or the status the call
            // returns.
            EXPECT_EQ(c.call(*api, handle, ctx()), c.ret);
            // Every APDU the case sent must carry the binding's sendsEncrypted flag: encrypted on
            // the serial binding, plain on the others.
            for (bool e : peer->Encrypted()) EXPECT_EQ(e, GetParam().sendsEncrypted);
            EXPECT_TRUE(peer->Done());
        }
    }
}

// The second versions hand no crypt parameter on: with the sender's key
// block installed every binding, the serial one included, sends them plain.
TEST_P(SKFEccTest, SecondVersionsGoPlain) {
    // The same key block is installed, but the second-version tables are expected to go out plain
    // on every binding.
    GetParam().installKey(sender.get());
    for (const auto& cases : {SecondExternalCases(), SecondAgreementCases()}) {
        for (const Golden& c : cases) {
            SCOPED_TRACE(c.what);
            for (const ApduStep& s : c.script) peer->Expect(s.apdu, s.data, s.sw);
            EXPECT_EQ(c.call(*api, handle, ctx()), c.ret);
            // Not one APDU of any second-version case may arrive encrypted.
            for (bool e : peer->Encrypted()) EXPECT_FALSE(e);
            EXPECT_TRUE(peer->Done());
        }
    }
}

// Every test above runs once per entry of kCases and once per facade case, named after
// BindingCase::name.
INSTANTIATE_TEST_SUITE_P(Bindings, SKFEccTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BindingCase>& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Facade, SKFEccTest, ::testing::ValuesIn(qvtest::FacadeCases()),
                         [](const ::testing::TestParamInfo<BindingCase>& info) { return info.param.name; });

// eccSignData asks the object's own checkSignType: a binding that accepts
// sign type 3 sends it.
class LenientSignBinding final : public SKFBinding<SKFUKeyTraits> {
public:
    using SKFBinding::SKFBinding;
    // Accepts sign type 3 and leaves every other type to the base check, so 1 and 2 still pass and
    // 4 is still refused.
    uint32_t checkSignType(uint8_t signType) override {
        return signType == 3 ? uint32_t(COSRet::OK) : SKFBinding::checkSignType(signType);
    }
};

// A binding built directly on a fake transport, without the fixture. Sign type 3 goes out as P1 03
// and returns OK. Type 4 is refused by the base check before anything is sent, which the one
// scripted step and Done confirm.
TEST(SKFEccSignType, TheBindingsOwnCheckApplies) {
    FakeTransport fake(105, {"skf0"});
    BaseAPIEx_WBFKey sender;
    LenientSignBinding api(&sender);
    SKFPeer peer(fake, WbfSKFLink());
    void* handle = nullptr;
    const _DEVIO_ENUM_ELEMENT e = fake.Element("skf0");
    // The connection must succeed before any call. The calls then pass a null context.
    ASSERT_EQ(DeviceIo_Connect_Ex(&e, nullptr, &handle), DevIoRet::OK);
    // Only the type-3 APDU is scripted: the type-4 call must not reach the peer.
    peer.Expect(Case4Le0(0x74, 3, Cat(kAppCont, kData32)), Cat(Be32(256), kSig));
    Outs o;
    EXPECT_EQ(api.eccSignData(handle, nullptr, 1, 2, 3, nullptr, 0, kData32.data(), 32, &o.bits, o.buf.data(), &o.len),
              COSRet::OK);
    EXPECT_EQ(api.eccSignData(handle, nullptr, 1, 2, 4, nullptr, 0, kData32.data(), 32, &o.bits, o.buf.data(), &o.len),
              COSRet::ARGUMENTBAD);
    // Every scripted step was consumed, and the refused call sent nothing extra.
    EXPECT_TRUE(peer.Done());
    (void)DeviceIo_DisConnect_Ex(handle, nullptr);
}

}  // namespace

namespace {

// The same tables on the serial key through the facade (COS type 195).
using SKFEccFacade = qvtest::SKFSerialFacade;
// Runs every table, first and second versions alike, through the serial facade's Run.
TEST_F(SKFEccFacade, Tables) {
    for (auto cases : {EccKeyPairCases, SigningCases, SessionKeyCases, EccExternalCases, AgreementCases, SecondExternalCases,
                       SecondAgreementCases})
        Run(cases());
}

}  // namespace
