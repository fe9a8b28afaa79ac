// Session and symmetric keys, ciphers, digests, MACs, HMACs and the external
// cipher and HMAC on every binding over its sender and the fake transport:
// tables of cases (arguments, the exact APDU, the scripted reply, the answer
// and the outputs), the two-call rule on every output, the crypt parameter of
// the serial binding, the stored HMAC digest length and the clearing of the
// bodies that carried a key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/skf/SKFBindings.h"
#include "COSAPI/skf/SKFKeyOp.h"
#include "skf_binding_fixture.h"
#include "skf_facade.h"
#include "skf_peer.h"

namespace {

using namespace qvtest;  // the bindings' rows, fixture and golden-case helpers

// SKFSymmTest adds nothing to SKFBindingFixture. The tests below use the fixture's api, handle,
// ctx(), peer, fake, sender and GetParam(). The two INSTANTIATE lines near the end run every
// TEST_P once per binding case and once per facade case.
class SKFSymmTest : public SKFBindingFixture {};

// One released buffer as RecordSymmRelease saw it: whether it was a command body, its size,
// whether the binding marked it as carrying a key, and whether every byte was zero at release.
// operator== compares all four fields, so whole vectors of releases can be compared with one
// EXPECT_EQ.
struct SymmRelease {
    bool body;
    size_t size;
    bool keyBearing;
    bool cleared;
    bool operator==(const SymmRelease& o) const {
        return body == o.body && size == o.size && keyBearing == o.keyBearing && cleared == o.cleared;
    }
};
// The vector the release hook appends to. It is a global because the hook is a free function that
// takes no user pointer. Each clearing test points it at a local vector before installing the
// hook, and removes the hook before setting it back to null.
std::vector<SymmRelease>* g_symmReleases = nullptr;
// The binding calls this for each buffer it releases, and it reads the n bytes at p before they
// go. all_of over zero bytes is true, so the extra n > 0 keeps an empty buffer from counting as
// cleared. For example, destroySessionKey's 6-byte body 00 01 00 02 00 03 is recorded with cleared
// false.
void RecordSymmRelease(SKFBufferKind kind, const void* p, size_t n, SKFKeyBearing keyBearing) {
    const auto* b = static_cast<const unsigned char*>(p);
    const bool cleared = std::all_of(b, b + n, [](unsigned char c) { return c == 0; });
    g_symmReleases->push_back({kind == SKFBufferKind::Body, n, keyBearing == SKFKeyBearing::Yes, cleared && n > 0});
}

// ---- session and symmetric keys, ciphers, digests and MACs: one table of
// cases, run on every binding ----

// Application id 1, container id 2, session key handle 3.
const Bytes kIds = Hex("00 01 00 02 00 03");
// The key and IV bytes reused by every keyed case. The literal APDUs take these bytes through Cat,
// but their hand-written length fields (00 10, 0x1A, 0x26 and so on) assume exactly 16 bytes.
// Changing the size therefore means changing those fields too.
const Bytes kKey16 = Counting(16, 0x21);
const Bytes kIv16 = Counting(16, 0x51);
// The starting value of the handle in HandleCase. None of the scripted replies decode to it, so
// finding it after a failing call shows the binding did not write the handle.
constexpr uint16_t kUnset = 0xBEEF;

// An operation that hands out a session key handle: checks that a failure leaves it alone.
using HandleCall = std::function<uint32_t(SKFAPI&, void*, void*, uint16_t*)>;
// Wraps a call that hands out a session key handle into a Golden. The handle starts at kUnset.
// After the call it must equal want if the call returned OK, and still be kUnset otherwise. The
// result is passed through, so the golden runner still compares it with ret. want is unused on
// failure, which is why the failing cases pass 0.
Golden HandleCase(const char* what, std::vector<ApduStep> script, HandleCall call, uint32_t ret, uint16_t want) {
    return {what, std::move(script),
            [=](SKFAPI& a, void* h, void* c) {
                uint16_t handle = kUnset;
                const uint32_t r = call(a, h, c, &handle);
                EXPECT_EQ(handle, r == COSRet::OK ? want : kUnset);
                return r;
            },
            ret};
}

// The output operations over the ids 1, 2, 3 and a given data run.
struct OutputOp {
    const char* name;
    // One signature for every output operation: api, handle, context, data, length, output and
    // output length. OutputOps binds the ids or the hash id, so one loop can drive operations
    // whose real parameter lists differ.
    std::function<uint32_t(SKFAPI&, void*, void*, const uint8_t*, uint64_t, uint8_t*, uint64_t*)> call;
    // The instruction byte, the second byte of every APDU the operation sends.
    uint8_t ins;
    bool ids;    // the body starts with the three ids
    bool hasLe;  // case 4
    // The Le value written when hasLe is set: encrypt sends 0, while mac and macFinal send 16.
    uint64_t le;
};

// keyed binds application 1, container 2 and key 3. hashed binds hash id 1, so digest and
// digestFinal send the data alone. The ids and hasLe flags of each row must match what the binding
// really sends, because OutputApdu builds the expected APDU from them and nothing else.
std::vector<OutputOp> OutputOps() {
    // A generic lambda taking a member-function pointer, so each keyed operation with this
    // parameter list becomes an OutputOp call without its own wrapper.
    auto keyed = [](auto fn) {
        return [fn](SKFAPI& a, void* h, void* c, const uint8_t* d, uint64_t n, uint8_t* o, uint64_t* on) {
            return (a.*fn)(h, c, 1, 2, 3, d, n, o, on);
        };
    };
    auto hashed = [](auto fn) {
        return [fn](SKFAPI& a, void* h, void* c, const uint8_t* d, uint64_t n, uint8_t* o, uint64_t* on) {
            return (a.*fn)(h, c, 1, d, n, o, on);
        };
    };
    return {
        {"encrypt", keyed(&SKFAPI::encrypt), 0xA6, true, true, 0},
        {"encryptUpdate", keyed(&SKFAPI::encryptUpdate), 0xA8, true, false, 0},
        {"encryptFinal", keyed(&SKFAPI::encryptFinal), 0xAA, true, false, 0},
        {"decrypt", keyed(&SKFAPI::decrypt), 0xAE, true, false, 0},
        {"decryptUpdate", keyed(&SKFAPI::decryptUpdate), 0xB0, true, false, 0},
        {"decryptFinal", keyed(&SKFAPI::decryptFinal), 0xB2, true, false, 0},
        {"digest", hashed(&SKFAPI::digest), 0xB6, false, false, 0},
        {"digestFinal", hashed(&SKFAPI::digestFinal), 0xBA, false, false, 0},
        {"mac", keyed(&SKFAPI::mac), 0xBE, true, true, 16},
        {"macFinal", keyed(&SKFAPI::macFinal), 0xC2, true, true, 16},
    };
}

// For encrypt with 5 data bytes, the body is the 6 id bytes plus the data, 11 bytes, sent as case
// 4 with Le 0. For digest, the same data goes alone as a 5-byte case 3 body.
Bytes OutputApdu(const OutputOp& op, const Bytes& data) {
    const Bytes body = op.ids ? Cat(kIds, data) : data;
    return op.hasLe ? Case4(op.ins, 0, 0, body, op.le) : Case3(op.ins, 0, 0, body);
}

// The table is built anew on each call, and its cases run in order on one api object. Each script
// lists every APDU a case must send. An empty script means the call must be refused before
// anything is written.
std::vector<Golden> SymmCases() {
    std::vector<Golden> g;

    // importSessionKey, plain form: the wrapped key behind its 4-byte length.
    const Bytes wrapped4 = Hex("DE AD BE EF");
    // With flag 0 the plain form ignores the bit length, so 256 and 255 give one APDU. The body is
    // 00 01, 00 02, the 4-byte algorithm 0x401, the 4-byte length 4 and the 4 wrapped bytes: 16
    // bytes, hence Lc 00 00 10. The reply 00 05 becomes handle 5.
    for (uint32_t bits : {256u, 255u}) {
        g.push_back(HandleCase(
            "importSessionKey plain (bit length ignored)",
            {{Cat(Hex("80 A0 00 00 00 00 10 00 01 00 02 00 00 04 01 00 00 00 04"), wrapped4), Hex("00 05")}},
            [=](SKFAPI& a, void* h, void* c, uint16_t* k) {
                return a.importSessionKey(h, c, 1, 2, 0x401, 0, bits, wrapped4.data(), wrapped4.size(), k);
            },
            COSRet::OK, 5));
    }
    // ECC form: C1 || C3 || C2 goes as bit length, C1, C3, C2's length, C2.
    const Bytes sm2 = Counting(112, 0x10);
    // After the ids and the algorithm comes 00 00 00 78, the 120 bytes that follow. These are 4
    // for the bit length 256, the first 96 wrapped bytes, 4 for the length 16, and the last 16
    // wrapped bytes: 4 + 96 + 4 + 16 = 120.
    const Bytes eccBody256 =
        Cat(Cat(Cat(Hex("00 01 00 02 00 00 04 01 00 00 00 78 00 00 01 00"), Slice(sm2, 0, 96)), Hex("00 00 00 10")),
            Slice(sm2, 96, 16));
    // The flags 1, 2 and 0xFF all select the ECC form and send the same APDU; only flag 0 gave the
    // plain form above.
    for (uint8_t flag : {1, 2, 0xFF}) {
        g.push_back(HandleCase(
            "importSessionKey ECC 256", {{Case3(0xA0, 0, 0, eccBody256), Hex("12 34")}},
            [=](SKFAPI& a, void* h, void* c, uint16_t* k) {
                return a.importSessionKey(h, c, 1, 2, 0x401, flag, 256, sm2.data(), sm2.size(), k);
            },
            COSRet::OK, 0x1234));
    }
    // Bit length 255: C1 of 63 bytes, C2 of 17.
    const Bytes eccBody255 =
        Cat(Cat(Cat(Hex("00 01 00 02 00 00 04 01 00 00 00 78 00 00 00 FF"), Slice(sm2, 0, 95)), Hex("00 00 00 11")),
            Slice(sm2, 95, 17));
    // With 255 bits the split moves one byte: 95 bytes go before the length 00 00 00 11 (17) and
    // 17 after. The bit length field reads 00 00 00 FF, and the outer length is still 4 + 95 + 4 +
    // 17 = 120.
    g.push_back(HandleCase(
        "importSessionKey ECC 255", {{Case3(0xA0, 0, 0, eccBody255), Hex("00 07")}},
        [=](SKFAPI& a, void* h, void* c, uint16_t* k) {
            return a.importSessionKey(h, c, 1, 2, 0x401, 1, 255, sm2.data(), sm2.size(), k);
        },
        COSRet::OK, 7));
    // Exactly C1 and C3: an empty C2.
    g.push_back(HandleCase(
        "importSessionKey ECC without C2",
        {{Case3(
              0xA0, 0, 0,
              Cat(Cat(Hex("00 01 00 02 00 00 04 01 00 00 00 68 00 00 01 00"), Slice(sm2, 0, 96)), Hex("00 00 00 00"))),
          Hex("00 08")}},
        [=](SKFAPI& a, void* h, void* c, uint16_t* k) {
            // A wrapped length of 96 leaves C2 empty. Its length field is 00 00 00 00 with nothing
            // after it, and the outer length drops to 4 + 96 + 4 = 104, which is 0x68.
            return a.importSessionKey(h, c, 1, 2, 0x401, 1, 256, sm2.data(), 96, k);
        },
        COSRet::OK, 8));
    // Fault mended: a wrapped key shorter than C1 and C3 is refused, nothing read past it.
    g.push_back(HandleCase(
        "importSessionKey ECC one byte short", {},
        [=](SKFAPI& a, void* h, void* c, uint16_t* k) {
            // 95 bytes at 256 bits is one fewer than the 96 the ECC form needs before C2. The call
            // returns ARGUMENTBAD, and the empty script requires that no APDU goes out.
            return a.importSessionKey(h, c, 1, 2, 0x401, 1, 256, sm2.data(), 95, k);
        },
        COSRet::ARGUMENTBAD, 0));
    g.push_back(HandleCase(
        "importSessionKey null wrapped key", {},
        [](SKFAPI& a, void* h, void* c, uint16_t* k) {
            // A null wrapped key is refused even with length 0, so a zero length does not make a
            // null pointer acceptable.
            return a.importSessionKey(h, c, 1, 2, 0x401, 0, 0, nullptr, 0, k);
        },
        COSRet::ARGUMENTBAD, 0));
    // This is a plain Golden rather than a HandleCase, because with a null handle pointer there is
    // no handle to check afterwards.
    g.push_back({"importSessionKey null handle",
                 {},
                 [=](SKFAPI& a, void* h, void* c) {
                     return a.importSessionKey(h, c, 1, 2, 0x401, 0, 0, wrapped4.data(), 4, nullptr);
                 },
                 COSRet::ARGUMENTBAD});
    // Fault mended: a reply of fewer than two bytes gives no handle.
    for (const Bytes& reply : {Bytes{}, Hex("05")}) {
        // Both the empty reply and the one-byte reply lack the two bytes the handle is read from.
        // The call returns RECEIVE_DATA_INVALID, and HandleCase checks the handle is still kUnset.
        g.push_back(HandleCase(
            "importSessionKey short reply",
            {{Cat(Hex("80 A0 00 00 00 00 10 00 01 00 02 00 00 04 01 00 00 00 04"), wrapped4), reply}},
            [=](SKFAPI& a, void* h, void* c, uint16_t* k) {
                return a.importSessionKey(h, c, 1, 2, 0x401, 0, 0, wrapped4.data(), wrapped4.size(), k);
            },
            COSRet::RECEIVE_DATA_INVALID, 0));
    }
    // The scripted reply carries 00 05, but status 6A82 maps to FILE_NOT_FOUND. The handle must
    // stay unset rather than be taken from a refused reply.
    g.push_back(HandleCase(
        "importSessionKey refused",
        {{Cat(Hex("80 A0 00 00 00 00 10 00 01 00 02 00 00 04 01 00 00 00 04"), wrapped4), Hex("00 05"), 0x6A82}},
        [=](SKFAPI& a, void* h, void* c, uint16_t* k) {
            return a.importSessionKey(h, c, 1, 2, 0x401, 0, 0, wrapped4.data(), wrapped4.size(), k);
        },
        COSRet::FILE_NOT_FOUND, 0));
    // Fault mended: a body past the 2-byte Lc is refused, not sent with a cut length.
    g.push_back(HandleCase(
        "importSessionKey body of 65,536 bytes", {},
        [](SKFAPI& a, void* h, void* c, uint16_t* k) {
            // 12 header bytes (two ids, the algorithm and the length) plus 65,524 wrapped bytes
            // make a 65,536-byte body, one more than a 2-byte Lc can hold. 65,523 bytes would
            // still fit.
            const Bytes big(65524, 0x77);
            return a.importSessionKey(h, c, 1, 2, 0x401, 0, 0, big.data(), big.size(), k);
        },
        COSRet::DATA_LEN_ERROR, 0));

    // importSymmKey and setSymmKey.
    const Bytes symmHead = Hex("00 01 00 02 00 00 04 01");
    // The body is the 8-byte head, the key length 00 10 and the 16 key bytes: 26, which is 0x1A.
    // The APDU ends with Le 00 02 for the 2-byte handle.
    g.push_back(HandleCase(
        "importSymmKey",
        {{Cat(Cat(Hex("80 A2 00 00 00 00 1A"), Cat(Cat(symmHead, Hex("00 10")), kKey16)), Hex("00 02")), Hex("12 34")}},
        [](SKFAPI& a, void* h, void* c, uint16_t* k) {
            return a.importSymmKey(h, c, 1, 2, 0x401, kKey16.data(), kKey16.size(), k);
        },
        COSRet::OK, 0x1234));
    // A non-null key with length 0 is accepted. It sends the length 00 00 with no key bytes and
    // still asks for a 2-byte handle.
    g.push_back(HandleCase(
        "importSymmKey empty key", {{Case4(0xA2, 0, 0, Cat(symmHead, Hex("00 00")), 2), Hex("00 09")}},
        [](SKFAPI& a, void* h, void* c, uint16_t* k) {
            return a.importSymmKey(h, c, 1, 2, 0x401, kKey16.data(), 0, k);
        },
        COSRet::OK, 9));
    // A null key is refused even with length 0, before any write.
    g.push_back(HandleCase(
        "importSymmKey null key", {},
        [](SKFAPI& a, void* h, void* c, uint16_t* k) { return a.importSymmKey(h, c, 1, 2, 0x401, nullptr, 0, k); },
        COSRet::ARGUMENTBAD, 0));
    // A null handle pointer is refused outright; as with importSessionKey there is no handle to
    // inspect.
    g.push_back(
        {"importSymmKey null handle",
         {},
         [](SKFAPI& a, void* h, void* c) { return a.importSymmKey(h, c, 1, 2, 0x401, kKey16.data(), 16, nullptr); },
         COSRet::ARGUMENTBAD});
    // Fault mended: a key past its 2-byte length field.
    g.push_back(HandleCase(
        "importSymmKey key of 65,536 bytes", {},
        [](SKFAPI& a, void* h, void* c, uint16_t* k) {
            // 65,536 does not fit the key's 2-byte length field, so the call stops with
            // DATA_LEN_ERROR and sends nothing.
            const Bytes big(65536, 0x77);
            return a.importSymmKey(h, c, 1, 2, 0x401, big.data(), big.size(), k);
        },
        COSRet::DATA_LEN_ERROR, 0));
    // A reply of one byte is too short for the 2-byte handle, so the call fails and the handle
    // stays kUnset.
    g.push_back(HandleCase(
        "importSymmKey one-byte reply", {{Case4(0xA2, 0, 0, Cat(Cat(symmHead, Hex("00 10")), kKey16), 2), Hex("12")}},
        [](SKFAPI& a, void* h, void* c, uint16_t* k) {
            return a.importSymmKey(h, c, 1, 2, 0x401, kKey16.data(), kKey16.size(), k);
        },
        COSRet::RECEIVE_DATA_INVALID, 0));
    // Unlike importSymmKey, this body has no key length field: 8 head bytes plus 16 key bytes is
    // 24, 0x18, followed by Le 00 02.
    g.push_back(HandleCase(
        "setSymmKey", {{Cat(Cat(Hex("80 8C 00 00 00 00 18"), Cat(symmHead, kKey16)), Hex("00 02")), Hex("12 34")}},
        [](SKFAPI& a, void* h, void* c, uint16_t* k) {
            return a.setSymmKey(h, c, 1, 2, 0x401, kKey16.data(), kKey16.size(), k);
        },
        COSRet::OK, 0x1234));
    // A 3-byte reply is accepted. The handle comes from its first two bytes, 00 01, and the
    // trailing FF is not used.
    g.push_back(HandleCase(
        "setSymmKey empty key", {{Case4(0x8C, 0, 0, symmHead, 2), Hex("00 01 FF")}},
        [](SKFAPI& a, void* h, void* c, uint16_t* k) { return a.setSymmKey(h, c, 1, 2, 0x401, kKey16.data(), 0, k); },
        COSRet::OK, 1));
    g.push_back(HandleCase(
        "setSymmKey null key", {},
        [](SKFAPI& a, void* h, void* c, uint16_t* k) { return a.setSymmKey(h, c, 1, 2, 0x401, nullptr, 0, k); },
        COSRet::ARGUMENTBAD, 0));
    // A step with no reply data gives RECEIVE_DATA_INVALID, because no handle can be read.
    g.push_back(HandleCase(
        "setSymmKey empty reply", {{Case4(0x8C, 0, 0, Cat(symmHead, kKey16), 2)}},
        [](SKFAPI& a, void* h, void* c, uint16_t* k) {
            return a.setSymmKey(h, c, 1, 2, 0x401, kKey16.data(), kKey16.size(), k);
        },
        COSRet::RECEIVE_DATA_INVALID, 0));

    // destroySessionKey.
    g.push_back({"destroySessionKey",
                 {{Hex("80 C4 00 00 00 00 06 00 01 00 02 00 03 00 00")}},
                 [](SKFAPI& a, void* h, void* c) { return a.destroySessionKey(h, c, 1, 2, 3); },
                 COSRet::OK});
    // The step has empty reply data and status 6A82, so the call returns FILE_NOT_FOUND.
    g.push_back({"destroySessionKey refused",
                 {{Hex("80 C4 00 00 00 00 06 00 01 00 02 00 03 00 00"), {}, 0x6A82}},
                 [](SKFAPI& a, void* h, void* c) { return a.destroySessionKey(h, c, 1, 2, 3); },
                 COSRet::FILE_NOT_FOUND});

    // encryptInit and decryptInit.
    g.push_back({"encryptInit",
                 {{Cat(Cat(Hex("80 A4 00 00 00 00 26 00 01 00 02 00 03 00 00 04 02 00 10"), kIv16),
                       Hex("00 00 00 01 00 00 00 00 00 00"))}},
                 [](SKFAPI& a, void* h, void* c) {
                     // Lc 0x26 is 38 = 6 ids + 4 algorithm + 2 IV length + 16 IV + 4 padding + 4
                     // feedback + 2 extra-data length (00 00), with no extra bytes.
                     return a.encryptInit(h, c, 1, 2, 3, 0x402, kIv16.data(), 16, 1, 0, nullptr, 0);
                 },
                 COSRet::OK});
    // Both nonzero padding values go as 00 00 00 01. The null IV of length 0 becomes the IV length
    // 00 00 with no bytes, feedback 128 becomes 00 00 00 80, and the two extra bytes follow their
    // length 00 02.
    for (uint32_t padding : {2u, 0xFFFFFFFFu}) {
        g.push_back({"encryptInit padding flag, feedback 128, no IV",
                     {{Case3(0xA4, 0, 0, Cat(kIds, Hex("00 00 04 02 00 00 00 00 00 01 00 00 00 80 00 02 E1 E2")))}},
                     [=](SKFAPI& a, void* h, void* c) {
                         const Bytes extra = Hex("E1 E2");
                         return a.encryptInit(h, c, 1, 2, 3, 0x402, nullptr, 0, padding, 128, extra.data(), 2);
                     },
                     COSRet::OK});
    }
    // A null IV with a nonzero length is refused before any write.
    g.push_back(
        {"encryptInit null IV of 16",
         {},
         [](SKFAPI& a, void* h, void* c) { return a.encryptInit(h, c, 1, 2, 3, 0x402, nullptr, 16, 1, 0, nullptr, 0); },
         COSRet::ARGUMENTBAD});
    // Null extra data with length 2 is refused the same way.
    g.push_back({"encryptInit null extra data of 2",
                 {},
                 [](SKFAPI& a, void* h, void* c) {
                     return a.encryptInit(h, c, 1, 2, 3, 0x402, kIv16.data(), 16, 1, 0, nullptr, 2);
                 },
                 COSRet::ARGUMENTBAD});
    // Fault mended: an IV or extra data past its 2-byte length field.
    g.push_back({"encryptInit IV of 65,536 bytes",
                 {},
                 [](SKFAPI& a, void* h, void* c) {
                     // An IV of 65,536 bytes cannot be described by its 2-byte length field, so
                     // DATA_LEN_ERROR is returned and nothing is sent.
                     const Bytes big(65536, 1);
                     return a.encryptInit(h, c, 1, 2, 3, 0x402, big.data(), big.size(), 1, 0, nullptr, 0);
                 },
                 COSRet::DATA_LEN_ERROR});
    // The second extra data, 00 01 D1, is placed before the first, 00 02 E1 E2. Padding 0 and
    // feedback 0 are each sent as four zero bytes.
    g.push_back({"decryptInit second extra data first",
                 {{Case3(0xAC, 0, 0,
                         Cat(Cat(Cat(kIds, Hex("00 00 04 02 00 10")), kIv16),
                             Hex("00 00 00 00 00 00 00 00 00 01 D1 00 02 E1 E2")))}},
                 [](SKFAPI& a, void* h, void* c) {
                     const Bytes extra = Hex("E1 E2");
                     const Bytes extra2 = Hex("D1");
                     return a.decryptInit(h, c, 1, 2, 3, 0x402, kIv16.data(), 16, 0, 0, extra.data(), 2, extra2.data(),
                                          1);
                 },
                 COSRet::OK});
    // Null second extra data with length 1 is refused, even though every other optional part is
    // empty.
    g.push_back({"decryptInit null second extra data of 1",
                 {},
                 [](SKFAPI& a, void* h, void* c) {
                     return a.decryptInit(h, c, 1, 2, 3, 0x402, nullptr, 0, 0, 0, nullptr, 0, nullptr, 1);
                 },
                 COSRet::ARGUMENTBAD});
    g.push_back({"decryptInit extra data of 65,536 bytes",
                 {},
                 [](SKFAPI& a, void* h, void* c) {
                     // The null IV and null second extra data both have length 0, so only the
                     // oversized first extra data decides the result.
                     const Bytes big(65536, 1);
                     return a.decryptInit(h, c, 1, 2, 3, 0x402, nullptr, 0, 0, 0, big.data(), big.size(), nullptr, 0);
                 },
                 COSRet::DATA_LEN_ERROR});

    // The data operations: literal APDUs; the two-call rule is its own test.
    const Bytes data16 = Counting(16, 0x61);
    // Lc 0x16 is 22 = 6 ids + 16 data bytes, followed by Le 00 00. The 16-byte reply is copied out
    // and the output length set to 16.
    g.push_back({"encrypt",
                 {{Cat(Cat(Hex("80 A6 00 00 00 00 16 00 01 00 02 00 03"), data16), Hex("00 00")), Counting(16, 0x90)}},
                 [=](SKFAPI& a, void* h, void* c) {
                     Bytes out(16);
                     uint64_t len = out.size();
                     const uint32_t r = a.encrypt(h, c, 1, 2, 3, data16.data(), 16, out.data(), &len);
                     EXPECT_EQ(len, 16u);
                     EXPECT_EQ(out, Counting(16, 0x90));
                     return r;
                 },
                 COSRet::OK});
    // decrypt sends no Le, so the APDU ends right after the data. Its output is not inspected
    // here; SymmetricOutputsTwoCallRule covers that.
    g.push_back({"decrypt without Le",
                 {{Cat(Hex("80 AE 00 00 00 00 16 00 01 00 02 00 03"), data16), Counting(16, 0x90)}},
                 [=](SKFAPI& a, void* h, void* c) {
                     Bytes out(16);
                     uint64_t len = out.size();
                     return a.decrypt(h, c, 1, 2, 3, data16.data(), 16, out.data(), &len);
                 },
                 COSRet::OK});
    // For the six operations that are not Finals, null data is refused even with length 0. The
    // inner loop picks the OutputOp with the matching name. The null output with a nonzero length
    // would on its own be a size query, so the refusal comes from the data pointer.
    for (const char* op : {"encrypt", "encryptUpdate", "decrypt", "decryptUpdate", "digest", "mac"}) {
        for (const OutputOp& o : OutputOps()) {
            if (std::string(o.name) != op) continue;
            g.push_back({"null data, length 0",
                         {},
                         [=](SKFAPI& a, void* h, void* c) {
                             uint64_t len = 16;
                             return o.call(a, h, c, nullptr, 0, nullptr, &len);
                         },
                         COSRet::ARGUMENTBAD});
        }
    }
    // A null output-length pointer is refused on every output operation, even with real data and a
    // real buffer.
    for (const OutputOp& o : OutputOps()) {
        g.push_back({"null output length",
                     {},
                     [=](SKFAPI& a, void* h, void* c) {
                         Bytes out(16);
                         return o.call(a, h, c, data16.data(), 16, out.data(), nullptr);
                     },
                     COSRet::ARGUMENTBAD});
    }
    // The Final operations accept having no data. Null data with length 5 and real data with
    // length 0 both send only the ids, and the 4-byte reply fills a 4-byte buffer.
    for (const char* op : {"encryptFinal", "decryptFinal", "macFinal"}) {
        for (const OutputOp& o : OutputOps()) {
            if (std::string(o.name) != op) continue;
            // Only the ids when there is no data (null, or a length of 0).
            for (const uint8_t* d : {static_cast<const uint8_t*>(nullptr), data16.data()}) {
                g.push_back({"Final without data",
                             {{OutputApdu(o, {}), Counting(4, 1)}},
                             [=](SKFAPI& a, void* h, void* c) {
                                 Bytes out(4);
                                 uint64_t len = out.size();
                                 return o.call(a, h, c, d, d == nullptr ? 5 : 0, out.data(), &len);
                             },
                             COSRet::OK});
            }
        }
    }
    // encryptFinal has no Le, so the APDU is the ids alone. A null output with length 0 is a size
    // query, and an empty reply gives OK.
    g.push_back({"encryptFinal",
                 {{Hex("80 AA 00 00 00 00 06 00 01 00 02 00 03")}},
                 [](SKFAPI& a, void* h, void* c) {
                     uint64_t len = 0;
                     return a.encryptFinal(h, c, 1, 2, 3, nullptr, 0, nullptr, &len);
                 },
                 COSRet::OK});
    // Fault mended: a body past the 2-byte Lc.
    g.push_back({"encrypt of 65,530 bytes",
                 {},
                 [](SKFAPI& a, void* h, void* c) {
                     // 6 id bytes plus 65,530 data bytes make 65,536, one past a 2-byte Lc.
                     const Bytes big(65530, 1);
                     uint64_t len = 0;
                     return a.encrypt(h, c, 1, 2, 3, big.data(), big.size(), nullptr, &len);
                 },
                 COSRet::DATA_LEN_ERROR});

    // Digests.
    const Bytes pub64 = Counting(64, 0x01);
    // Hash id 1 sends P2 01. Lc 0x58 is 88 = 4 for the bit length 256 + 64 public key bytes + 4
    // for the id length 16 + 16 id bytes.
    const Bytes id16 = Counting(16, 0xA1);
    g.push_back(
        {"digestInit SM3 with a signer",
         {{Cat(Cat(Cat(Hex("80 B4 00 01 00 00 58 00 00 01 00"), pub64), Hex("00 00 00 10")), id16)}},
         [=](SKFAPI& a, void* h, void* c) { return a.digestInit(h, c, 1, 256, pub64.data(), 64, id16.data(), 16); },
         COSRet::OK});
    // Hash ids 1, 2 and 4 map to P2 1, 2 and 3. With a null user id the body is empty, even though
    // a 64-byte public key is passed.
    for (auto [id, p2] : std::vector<std::pair<uint32_t, uint8_t>>{{1, 1}, {2, 2}, {4, 3}}) {
        g.push_back(
            {"digestInit P2, no user id: empty body",
             {{Case3(0xB4, 0, p2, {})}},
             [=](SKFAPI& a, void* h, void* c) { return a.digestInit(h, c, id, 256, pub64.data(), 64, nullptr, 16); },
             COSRet::OK});
    }
    // With no public key and no user id, hash id 4 sends P2 03 and Lc 00 00 00.
    g.push_back({"digestInit neither part",
                 {{Hex("80 B4 00 03 00 00 00")}},
                 [](SKFAPI& a, void* h, void* c) { return a.digestInit(h, c, 4, 0, nullptr, 0, nullptr, 0); },
                 COSRet::OK});
    // Hash ids 0, 3 and 0x401 are refused by digestInit, digest and digestFinal alike, before any
    // APDU.
    for (uint32_t id : {0u, 3u, 0x401u}) {
        g.push_back({"digestInit unknown hash",
                     {},
                     [=](SKFAPI& a, void* h, void* c) { return a.digestInit(h, c, id, 0, nullptr, 0, nullptr, 0); },
                     COSRet::ARGUMENTBAD});
        g.push_back({"digest unknown hash",
                     {},
                     [=](SKFAPI& a, void* h, void* c) {
                         uint64_t len = 32;
                         return a.digest(h, c, id, data16.data(), 16, nullptr, &len);
                     },
                     COSRet::ARGUMENTBAD});
        g.push_back({"digestFinal unknown hash",
                     {},
                     [=](SKFAPI& a, void* h, void* c) {
                         uint64_t len = 32;
                         return a.digestFinal(h, c, id, nullptr, 0, nullptr, &len);
                     },
                     COSRet::ARGUMENTBAD});
    }
    // Non-null data of length 0 sends Lc 00 00 00 and no Le. The null output with length 0 then
    // reports the 32 bytes of the reply.
    g.push_back({"digest of nothing, size query",
                 {{Hex("80 B6 00 00 00 00 00"), Counting(32, 1)}},
                 [=](SKFAPI& a, void* h, void* c) {
                     uint64_t len = 0;
                     const uint32_t r = a.digest(h, c, 1, data16.data(), 0, nullptr, &len);
                     EXPECT_EQ(len, 32u);
                     return r;
                 },
                 COSRet::OK});
    // Hash id 1 is asked for, but the 20-byte reply sets the output length to 20. The length
    // follows the reply, not the hash id; bytes past 20 are not checked.
    g.push_back({"digest SM3 answered with 20 bytes",
                 {{Case3(0xB6, 0, 0, data16), Counting(20, 1)}},
                 [=](SKFAPI& a, void* h, void* c) {
                     Bytes out(32, 0);
                     uint64_t len = out.size();
                     const uint32_t r = a.digest(h, c, 1, data16.data(), 16, out.data(), &len);
                     EXPECT_EQ(len, 20u);
                     EXPECT_EQ(Slice(out, 0, 20), Counting(20, 1));
                     return r;
                 },
                 COSRet::OK});
    // digestUpdate takes neither ids nor a hash id, so its body is the data alone in a case 3
    // APDU.
    g.push_back({"digestUpdate",
                 {{Case3(0xB8, 0, 0, data16)}},
                 [=](SKFAPI& a, void* h, void* c) { return a.digestUpdate(h, c, data16.data(), 16); },
                 COSRet::OK});
    g.push_back({"digestUpdate null data",
                 {},
                 [](SKFAPI& a, void* h, void* c) { return a.digestUpdate(h, c, nullptr, 0); },
                 COSRet::ARGUMENTBAD});
    // Null data with length 5 sends an empty body under hash id 4, as with the Final ciphers
    // above.
    g.push_back({"digestFinal null data of 5: empty body",
                 {{Hex("80 BA 00 00 00 00 00"), Counting(32, 1)}},
                 [](SKFAPI& a, void* h, void* c) {
                     Bytes out(32);
                     uint64_t len = out.size();
                     return a.digestFinal(h, c, 4, nullptr, 5, out.data(), &len);
                 },
                 COSRet::OK});

    // MACs.
    g.push_back({"macInit",
                 {{Cat(Cat(Hex("80 BC 00 00 00 00 24 00 01 00 02 00 03 00 00 04 10 00 10"), kIv16),
                       Hex("00 00 00 01 00 00 00 00"))}},
                 [](SKFAPI& a, void* h, void* c) { return a.macInit(h, c, 1, 2, 3, 0x410, kIv16.data(), 16, 1, 0); },
                 COSRet::OK});
    // macInit above has Lc 0x24 = 36: 6 ids + 4 algorithm + 2 IV length + 16 IV + 4 padding + 4
    // feedback, with no extra-data field. Here both nonzero padding values become 00 00 00 01, the
    // null IV of length 0 becomes 00 00, and feedback 8 becomes 00 00 00 08.
    for (uint32_t padding : {2u, 0xFFFFFFFFu}) {
        g.push_back(
            {"macInit null IV of 0, padding flag",
             {{Case3(0xBC, 0, 0, Cat(kIds, Hex("00 00 04 10 00 00 00 00 00 01 00 00 00 08")))}},
             [=](SKFAPI& a, void* h, void* c) { return a.macInit(h, c, 1, 2, 3, 0x410, nullptr, 0, padding, 8); },
             COSRet::OK});
    }
    // Fault mended: a null IV with a length is refused, not sent as a bare length field.
    g.push_back({"macInit null IV of 16",
                 {},
                 [](SKFAPI& a, void* h, void* c) { return a.macInit(h, c, 1, 2, 3, 0x410, nullptr, 16, 1, 0); },
                 COSRet::ARGUMENTBAD});
    g.push_back({"macInit IV of 65,536 bytes",
                 {},
                 [](SKFAPI& a, void* h, void* c) {
                     // The IV is too long for its 2-byte length field, so DATA_LEN_ERROR is
                     // returned before any write.
                     const Bytes big(65536, 1);
                     return a.macInit(h, c, 1, 2, 3, 0x410, big.data(), big.size(), 1, 0);
                 },
                 COSRet::DATA_LEN_ERROR});
    // mac carries Le 00 10, 16, from its OutputOp row. The 8-byte reply sets the length to 8; the
    // other 8 bytes of the buffer are not checked.
    g.push_back({"mac with Le 16, answered with 8 bytes",
                 {{Cat(Cat(Hex("80 BE 00 00 00 00 16 00 01 00 02 00 03"), data16), Hex("00 10")), Counting(8, 1)}},
                 [=](SKFAPI& a, void* h, void* c) {
                     Bytes out(16);
                     uint64_t len = out.size();
                     const uint32_t r = a.mac(h, c, 1, 2, 3, data16.data(), 16, out.data(), &len);
                     EXPECT_EQ(len, 8u);
                     EXPECT_EQ(Slice(out, 0, 8), Counting(8, 1));
                     return r;
                 },
                 COSRet::OK});
    // macUpdate is case 3 with no Le, and its body is the ids followed by the data.
    g.push_back({"macUpdate",
                 {{Case3(0xC0, 0, 0, Cat(kIds, data16))}},
                 [=](SKFAPI& a, void* h, void* c) { return a.macUpdate(h, c, 1, 2, 3, data16.data(), 16); },
                 COSRet::OK});
    // Null data is refused even with length 0, before any write.
    g.push_back({"macUpdate null data",
                 {},
                 [](SKFAPI& a, void* h, void* c) { return a.macUpdate(h, c, 1, 2, 3, nullptr, 0); },
                 COSRet::ARGUMENTBAD});
    return g;
}

TEST_P(SKFSymmTest, SymmetricOperations) {
    // Runs the symmetric table through the fixture's golden runner, with its api, handle, context,
    // peer and fake transport.
    RunGolden(SymmCases(), *api, handle, ctx(), *peer, *fake);
}

// With the sender's key block installed the serial binding sends these
// operations encrypted and reads the encrypted replies; the others plain.
TEST_P(SKFSymmTest, SymmetricOperationsUnderCryptParameter) {
    // The key block stays installed for the rest of this test. Each case's steps are queued before
    // its call, and peer->Done() then shows that all of them were consumed.
    GetParam().installKey(sender.get());
    for (const Golden& c : SymmCases()) {
        SCOPED_TRACE(c.what);
        for (const ApduStep& s : c.script) peer->Expect(s.apdu, s.data, s.sw);
        EXPECT_EQ(c.call(*api, handle, ctx()), c.ret);
        // Every flag the peer reports must equal sendsEncrypted for this binding case, so plain
        // bindings must send in clear even with a key block present.
        for (bool e : peer->Encrypted()) EXPECT_EQ(e, GetParam().sendsEncrypted);
        EXPECT_TRUE(peer->Done());
    }
}

// The two-call rule on every output operation: a size query sends and
// answers the reply's length; one byte short keeps the length; a 0-byte
// reply; a refusal and 6F E1.
TEST_P(SKFSymmTest, SymmetricOutputsTwoCallRule) {
    // 5 data bytes and a 20-byte answer. The fill byte 0xAA shows whether a call wrote the buffer.
    const Bytes data = Counting(5, 0x70);
    const Bytes answer = Counting(20, 0x30);
    for (const OutputOp& o : OutputOps()) {
        SCOPED_TRACE(o.name);
        const Bytes apdu = OutputApdu(o, data);
        Bytes out(32, 0xAA);
        uint64_t len = 0;
        peer->Expect(apdu, answer);
        // A size query: null output with length 0. The APDU still goes out, and the length comes
        // back as 20.
        ASSERT_EQ(o.call(*api, handle, ctx(), data.data(), data.size(), nullptr, &len), COSRet::OK);
        EXPECT_EQ(len, answer.size());
        // 19 is one byte short of the 20-byte answer.
        len = answer.size() - 1;
        peer->Expect(apdu, answer);
        // The answer does not fit, so BUFFER_TOO_SMALL leaves the length at 19 and the buffer
        // untouched.
        EXPECT_EQ(o.call(*api, handle, ctx(), data.data(), data.size(), out.data(), &len), COSRet::BUFFER_TOO_SMALL);
        EXPECT_EQ(len, answer.size() - 1);
        EXPECT_EQ(out, Bytes(32, 0xAA));
        len = answer.size();
        peer->Expect(apdu, answer);
        ASSERT_EQ(o.call(*api, handle, ctx(), data.data(), data.size(), out.data(), &len), COSRet::OK);
        EXPECT_EQ(Slice(out, 0, len), answer);
        // Every call went to the key.
        EXPECT_EQ(peer->Commands().size(), 3u);
        ASSERT_TRUE(peer->Done());

        // An empty reply into a 32-byte buffer gives OK with length 0.
        len = out.size();
        peer->Expect(apdu, {});
        ASSERT_EQ(o.call(*api, handle, ctx(), data.data(), data.size(), out.data(), &len), COSRet::OK);
        EXPECT_EQ(len, 0u);
        out.assign(32, 0xAA);
        len = 32;
        // A refusal returns FILE_NOT_FOUND and leaves both the length of 32 and the 0xAA buffer as
        // they were.
        peer->Expect(apdu, answer, 0x6A82);
        EXPECT_EQ(o.call(*api, handle, ctx(), data.data(), data.size(), out.data(), &len), COSRet::FILE_NOT_FOUND);
        EXPECT_EQ(len, 32u);
        EXPECT_EQ(out, Bytes(32, 0xAA));
        // The status 6FE1 still counts as success here: the 20 answer bytes are copied into the
        // buffer, whose stated length of 32 is large enough.
        peer->Expect(apdu, answer, 0x6FE1);
        ASSERT_EQ(o.call(*api, handle, ctx(), data.data(), data.size(), out.data(), &len), COSRet::OK);
        EXPECT_EQ(Slice(out, 0, len), answer);
        ASSERT_TRUE(peer->Done());
    }
}

// The bodies that carried a key in clear are cleared when they are released,
// on success and on a refusal alike; the others are not marked.
TEST_P(SKFSymmTest, KeyBodiesAreCleared) {
    // The vector is set before the hook is installed, and the hook is removed before the pointer
    // goes back to null, so RecordSymmRelease never runs without a vector.
    std::vector<SymmRelease> released;
    g_symmReleases = &released;
    SKF_SetReleaseHook(RecordSymmRelease);
    uint16_t k = 0;
    // Answer queues a reply for the next exchange; here the 2-byte handle 00 01.
    peer->Answer(Hex("00 01"));
    EXPECT_EQ(api->importSymmKey(handle, ctx(), 1, 2, 0x401, kKey16.data(), 16, &k), COSRet::OK);
    peer->Answer(Hex("00 01"));
    EXPECT_EQ(api->setSymmKey(handle, ctx(), 1, 2, 0x401, kKey16.data(), 16, &k), COSRet::OK);
    peer->Answer({}, 0x6A82);
    // The refused import must still release its key body cleared, like the successful ones.
    EXPECT_EQ(api->importSymmKey(handle, ctx(), 1, 2, 0x401, kKey16.data(), 16, &k), COSRet::FILE_NOT_FOUND);
    peer->Answer({});
    EXPECT_EQ(api->destroySessionKey(handle, ctx(), 1, 2, 3), COSRet::OK);
    SKF_SetReleaseHook(nullptr);
    g_symmReleases = nullptr;
    std::vector<SymmRelease> bodies;
    // Only command bodies are kept, so other buffers the binding releases do not change the
    // comparison.
    for (const SymmRelease& r : released)
        if (r.body) bodies.push_back(r);
    // 26 = 8 head + 2 length + 16 key for importSymmKey, 24 = 8 + 16 for setSymmKey, and the
    // refused import again 26. destroySessionKey's 6-byte body of ids is neither marked nor
    // cleared.
    const std::vector<SymmRelease> want = {
        {true, 26, true, true}, {true, 24, true, true}, {true, 26, true, true}, {true, 6, false, false}};
    EXPECT_EQ(bodies, want);
}

// ---- HMAC with a held key, external cipher and HMAC ----

std::vector<Golden> HmacCases() {
    // The cases run in order on one api object. hmacInit stores a digest length that later hmac
    // and hmacFinal send as Le, so the order of these cases is part of what they check.
    std::vector<Golden> g;
    const Bytes data3 = Hex("61 62 63");
    // Lc 0A is 10 = 6 ids + the 4-byte hash id 00 00 00 04.
    g.push_back({"hmacInit SHA-256",
                 {{Hex("80 E8 00 00 00 00 0A 00 01 00 02 00 03 00 00 00 04")}},
                 [](SKFAPI& a, void* h, void* c) { return a.hmacInit(h, c, 1, 2, 3, 4); },
                 COSRet::OK});
    // After the hmacInit with id 4 the stored length is 32, sent as Le 00 20. A non-null pointer
    // with length 0 sends the ids alone.
    g.push_back({"hmacFinal without data, Le 32",
                 {{Hex("80 EE 00 00 00 00 06 00 01 00 02 00 03 00 20"), Counting(32, 1)}},
                 [](SKFAPI& a, void* h, void* c) {
                     const uint8_t none = 0;
                     Bytes out(32);
                     uint64_t len = out.size();
                     const uint32_t r = a.hmacFinal(h, c, 1, 2, 3, &none, 0, out.data(), &len);
                     EXPECT_EQ(out, Counting(32, 1));
                     return r;
                 },
                 COSRet::OK});
    // Each 16-bit id goes as two big-endian bytes, 0x0102 as 01 02. Hash id 1 goes as 00 00 00 01,
    // and it leaves the stored length at 32 for the next case.
    g.push_back({"hmacInit SM3",
                 {{Case3(0xE8, 0, 0, Hex("01 02 03 04 05 06 00 00 00 01"))}},
                 [](SKFAPI& a, void* h, void* c) { return a.hmacInit(h, c, 0x0102, 0x0304, 0x0506, 1); },
                 COSRet::OK});
    // The Le of 32 comes from the preceding hmacInit. The 40-byte reply fits the 40-byte buffer
    // and is reported as length 40.
    g.push_back({"hmac, a reply longer than the digest length handed out whole",
                 {{Case4(0xEA, 0, 0, Cat(kIds, data3), 32), Counting(40, 1)}},
                 [=](SKFAPI& a, void* h, void* c) {
                     Bytes out(40);
                     uint64_t len = out.size();
                     const uint32_t r = a.hmac(h, c, 1, 2, 3, data3.data(), 3, out.data(), &len);
                     EXPECT_EQ(len, 40u);
                     return r;
                 },
                 COSRet::OK});
    // hmacUpdate is case 3, and it returns OK without using the 4 bytes the reply carries.
    g.push_back({"hmacUpdate, reply data ignored",
                 {{Case3(0xEC, 0, 0, Cat(kIds, data3)), Counting(4, 1)}},
                 [=](SKFAPI& a, void* h, void* c) { return a.hmacUpdate(h, c, 1, 2, 3, data3.data(), 3); },
                 COSRet::OK});
    // A non-null pointer with length 0 sends the ids alone.
    g.push_back({"hmacUpdate empty data",
                 {{Case3(0xEC, 0, 0, kIds)}},
                 [=](SKFAPI& a, void* h, void* c) { return a.hmacUpdate(h, c, 1, 2, 3, data3.data(), 0); },
                 COSRet::OK});
    // Nothing sent: null data even with length 0, null output length.
    g.push_back({"hmacUpdate null data",
                 {},
                 [](SKFAPI& a, void* h, void* c) { return a.hmacUpdate(h, c, 1, 2, 3, nullptr, 0); },
                 COSRet::ARGUMENTBAD});
    // The same two refusals are checked on both hmac and hmacFinal, which share a parameter list.
    for (auto fn : {&SKFAPI::hmac, &SKFAPI::hmacFinal}) {
        g.push_back({"hmac/hmacFinal null data",
                     {},
                     [=](SKFAPI& a, void* h, void* c) {
                         uint64_t len = 32;
                         return (a.*fn)(h, c, 1, 2, 3, nullptr, 0, nullptr, &len);
                     },
                     COSRet::ARGUMENTBAD});
        g.push_back({"hmac/hmacFinal null output length",
                     {},
                     [=](SKFAPI& a, void* h, void* c) {
                         Bytes out(32);
                         return (a.*fn)(h, c, 1, 2, 3, data3.data(), 3, out.data(), nullptr);
                     },
                     COSRet::ARGUMENTBAD});
    }
    g.push_back({"hmac body past Lc",
                 {},
                 [](SKFAPI& a, void* h, void* c) {
                     // 6 ids plus 65,530 bytes is 65,536, one past a 2-byte Lc.
                     const Bytes big(65530, 1);
                     uint64_t len = 0;
                     return a.hmac(h, c, 1, 2, 3, big.data(), big.size(), nullptr, &len);
                 },
                 COSRet::DATA_LEN_ERROR});

    // External cipher: 0x401, 16-byte key, no IV, padding 0, 16 bytes.
    const Bytes data16 = Counting(16, 0x61);
    const Bytes data32 = Counting(32, 0x61);
    // The layout is: 4-byte algorithm, 2-byte key length, key, 2-byte IV length, IV, 4-byte
    // padding, 4-byte data length, data. The ids take no part in it.
    auto extBody = [&](const Bytes& iv, uint32_t padding, const Bytes& data) {
        return Cat(Cat(Cat(Cat(Cat(Cat(Hex("00 00 04 01 00 10"), kKey16), Be16(iv.size())), iv), Be32(padding)),
                       Be32(data.size())),
                   data);
    };
    // Encrypt and decrypt share this signature and body layout, so every case below is added once
    // for each, with its own instruction byte.
    for (auto [name, ins, fn] : std::vector<std::tuple<const char*, uint8_t, decltype(&SKFAPI::extSymmKeyEncrypt)>>{
             {"extSymmKeyEncrypt", 0xF6, &SKFAPI::extSymmKeyEncrypt},
             {"extSymmKeyDecrypt", 0xF8, &SKFAPI::extSymmKeyDecrypt}}) {
        // 4 + 2 + 16 + 2 + 0 + 4 + 4 + 16 = 48, 0x30, followed by Le 00 00. The 16-byte reply
        // fills the output.
        g.push_back({name,
                     {{Cat(Cat(Bytes{0x80, ins, 0x00, 0x00, 0x00, 0x00, 0x30}, extBody({}, 0, data16)), Hex("00 00")),
                       Counting(16, 0x90)}},
                     [=](SKFAPI& a, void* h, void* c) {
                         Bytes out(16);
                         uint64_t len = out.size();
                         const uint32_t r = (a.*fn)(h, c, 0x401, kKey16.data(), 16, nullptr, 0, 0, data16.data(), 16,
                                                    out.data(), &len);
                         EXPECT_EQ(out, Counting(16, 0x90));
                         return r;
                     },
                     COSRet::OK});
        // With 32 data bytes the body is 4 + 2 + 16 + 2 + 4 + 4 + 32 = 64.
        g.push_back({"ext cipher: padding 1, 32 bytes (64-byte body)",
                     {{Case4(ins, 0, 0, extBody({}, 1, data32), 0)}},
                     [=](SKFAPI& a, void* h, void* c) {
                         uint64_t len = 0;
                         return (a.*fn)(h, c, 0x401, kKey16.data(), 16, nullptr, 0, 1, data32.data(), 32, nullptr,
                                        &len);
                     },
                     COSRet::OK});
        // Padding 5 goes as 00 00 00 05, not narrowed to 1 as in encryptInit and macInit. The IV
        // follows its length 00 10.
        g.push_back({"ext cipher: padding 5 as given, IV of 16",
                     {{Case4(ins, 0, 0, extBody(kIv16, 5, data16), 0)}},
                     [=](SKFAPI& a, void* h, void* c) {
                         uint64_t len = 0;
                         return (a.*fn)(h, c, 0x401, kKey16.data(), 16, kIv16.data(), 16, 5, data16.data(), 16, nullptr,
                                        &len);
                     },
                     COSRet::OK});
        // A non-null IV with length 0 sends the IV length 00 00 and no IV bytes.
        g.push_back({"ext cipher: IV given with length 0",
                     {{Case4(ins, 0, 0, extBody({}, 0, data16), 0)}},
                     [=](SKFAPI& a, void* h, void* c) {
                         uint64_t len = 0;
                         return (a.*fn)(h, c, 0x401, kKey16.data(), 16, kIv16.data(), 0, 0, data16.data(), 16, nullptr,
                                        &len);
                     },
                     COSRet::OK});
        // A key length of 0 leaves 12 bytes before the data length: the algorithm, key length 00
        // 00, IV length 00 00 and padding 00 00 00 00.
        g.push_back({"ext cipher: key given with length 0",
                     {{Case4(ins, 0, 0, Cat(Cat(Hex("00 00 04 01 00 00 00 00 00 00 00 00"), Be32(16)), data16), 0)}},
                     [=](SKFAPI& a, void* h, void* c) {
                         uint64_t len = 0;
                         return (a.*fn)(h, c, 0x401, kKey16.data(), 0, nullptr, 0, 0, data16.data(), 16, nullptr, &len);
                     },
                     COSRet::OK});
        // Nothing sent: null data even with length 0, null key even with length 0,
        // null IV of 16, null output length.
        g.push_back({"ext cipher: null data",
                     {},
                     [=](SKFAPI& a, void* h, void* c) {
                         // Null data is refused even with length 0.
                         uint64_t len = 0;
                         return (a.*fn)(h, c, 0x401, kKey16.data(), 16, nullptr, 0, 0, nullptr, 0, nullptr, &len);
                     },
                     COSRet::ARGUMENTBAD});
        g.push_back({"ext cipher: null key",
                     {},
                     [=](SKFAPI& a, void* h, void* c) {
                         uint64_t len = 0;
                         // A null key is refused even with length 0, unlike a non-null key of
                         // length 0.
                         return (a.*fn)(h, c, 0x401, nullptr, 0, nullptr, 0, 0, data16.data(), 16, nullptr, &len);
                     },
                     COSRet::ARGUMENTBAD});
        g.push_back({"ext cipher: null IV of 16",
                     {},
                     [=](SKFAPI& a, void* h, void* c) {
                         // A null IV with length 16 is refused.
                         uint64_t len = 0;
                         return (a.*fn)(h, c, 0x401, kKey16.data(), 16, nullptr, 16, 0, data16.data(), 16, nullptr,
                                        &len);
                     },
                     COSRet::ARGUMENTBAD});
        g.push_back({"ext cipher: null output length",
                     {},
                     [=](SKFAPI& a, void* h, void* c) {
                         // A null output-length pointer is refused, before any write.
                         return (a.*fn)(h, c, 0x401, kKey16.data(), 16, nullptr, 0, 0, data16.data(), 16, nullptr,
                                        nullptr);
                     },
                     COSRet::ARGUMENTBAD});
        // Fault mended: a key or IV past its 2-byte length field.
        g.push_back({"ext cipher: key of 65,536 bytes",
                     {},
                     [=](SKFAPI& a, void* h, void* c) {
                         // The key is too long for its 2-byte length field.
                         const Bytes big(65536, 1);
                         uint64_t len = 0;
                         return (a.*fn)(h, c, 0x401, big.data(), big.size(), nullptr, 0, 0, data16.data(), 16, nullptr,
                                        &len);
                     },
                     COSRet::DATA_LEN_ERROR});
        g.push_back({"ext cipher: IV of 65,536 bytes",
                     {},
                     [=](SKFAPI& a, void* h, void* c) {
                         // The IV is too long for its 2-byte length field.
                         const Bytes big(65536, 1);
                         uint64_t len = 0;
                         return (a.*fn)(h, c, 0x401, kKey16.data(), 16, big.data(), big.size(), 0, data16.data(), 16,
                                        nullptr, &len);
                     },
                     COSRet::DATA_LEN_ERROR});
    }

    // External HMAC.
    g.push_back({"extHMAC SM3, 16-byte key",
                 {{Case4(0xFA, 0, 0, Cat(Cat(Cat(Hex("00 00 00 01 00 10"), kKey16), Hex("00 00 00 03")), data3), 0),
                   Counting(32, 1)}},
                 [=](SKFAPI& a, void* h, void* c) {
                     // The body is the 4-byte id 00 00 00 01, the key length 00 10, the 16 key
                     // bytes, the 4-byte data length 3 and the data: 29 bytes, with Le 0.
                     Bytes out(32);
                     uint64_t len = out.size();
                     const uint32_t r = a.extHMAC(h, c, 1, kKey16.data(), 16, data3.data(), 3, out.data(), &len);
                     EXPECT_EQ(out, Counting(32, 1));
                     return r;
                 },
                 COSRet::OK});
    const Bytes key3 = Hex("6B 65 79");
    const Bytes data5 = Counting(5, 1);
    // 4 + 2 + 3 + 4 + 5 = 18. The null output with length 0 is a size query.
    g.push_back({"extHMAC 3-byte key, 5 bytes: 18-byte body",
                 {{Case4(0xFA, 0, 0, Cat(Cat(Cat(Hex("00 00 00 01 00 03"), key3), Hex("00 00 00 05")), data5), 0)}},
                 [=](SKFAPI& a, void* h, void* c) {
                     uint64_t len = 0;
                     return a.extHMAC(h, c, 1, key3.data(), 3, data5.data(), 5, nullptr, &len);
                 },
                 COSRet::OK});
    // The id 3 goes out as 00 00 00 03, although hmacInit refuses it. Non-null data with length 0
    // sends the length 00 00 00 00 and nothing after it.
    g.push_back({"extHMAC id unchecked",
                 {{Case4(0xFA, 0, 0, Cat(Cat(Hex("00 00 00 03 00 03"), key3), Hex("00 00 00 00")), 0)}},
                 [=](SKFAPI& a, void* h, void* c) {
                     uint64_t len = 0;
                     return a.extHMAC(h, c, 3, key3.data(), 3, data5.data(), 0, nullptr, &len);
                 },
                 COSRet::OK});
    g.push_back({"extHMAC null key",
                 {},
                 [=](SKFAPI& a, void* h, void* c) {
                     uint64_t len = 0;
                     // A null key is refused before any write.
                     return a.extHMAC(h, c, 1, nullptr, 0, data5.data(), 5, nullptr, &len);
                 },
                 COSRet::ARGUMENTBAD});
    g.push_back({"extHMAC null data",
                 {},
                 [=](SKFAPI& a, void* h, void* c) {
                     uint64_t len = 0;
                     // Null data is refused even with length 0.
                     return a.extHMAC(h, c, 1, key3.data(), 3, nullptr, 0, nullptr, &len);
                 },
                 COSRet::ARGUMENTBAD});
    g.push_back({"extHMAC null output length",
                 {},
                 [=](SKFAPI& a, void* h, void* c) {
                     // The null output is allowed here, but the null output-length pointer is not.
                     return a.extHMAC(h, c, 1, key3.data(), 3, data5.data(), 5, nullptr, nullptr);
                 },
                 COSRet::ARGUMENTBAD});
    g.push_back({"extHMAC key of 65,536 bytes",
                 {},
                 [=](SKFAPI& a, void* h, void* c) {
                     // The key is too long for its 2-byte length field.
                     const Bytes big(65536, 1);
                     uint64_t len = 0;
                     return a.extHMAC(h, c, 1, big.data(), big.size(), data5.data(), 5, nullptr, &len);
                 },
                 COSRet::DATA_LEN_ERROR});
    return g;
}

// The seven go plain on every binding, also with a key block on the sender.
TEST_P(SKFSymmTest, HmacAndExternalOperations) {
    // The second pass installs the key block, which stays installed to the end. Both passes must
    // send and receive plain.
    for (bool keyBlock : {false, true}) {
        SCOPED_TRACE(keyBlock);
        if (keyBlock) GetParam().installKey(sender.get());
        for (const Golden& c : HmacCases()) {
            SCOPED_TRACE(c.what);
            for (const ApduStep& s : c.script) peer->Expect(s.apdu, s.data, s.sw);
            // Writes() is read before and after each call, so every case with an empty script must
            // write nothing at all.
            const size_t before = Writes();
            EXPECT_EQ(c.call(*api, handle, ctx()), c.ret);
            if (c.script.empty()) {
                EXPECT_EQ(Writes(), before);
            }
            // The check must hold on the second pass too, with the key block installed.
            for (bool e : peer->Encrypted()) EXPECT_FALSE(e);
            EXPECT_TRUE(peer->Done());
        }
    }
}

// The stored digest length on one object: the Le of hmac and hmacFinal.
TEST_P(SKFSymmTest, HmacDigestLengthSequence) {
    const Bytes d = Hex("61");
    // Sends hmac and then hmacFinal, each a size query, and expects both APDUs to carry the given
    // Le.
    auto hmacLe = [&](uint64_t le) {
        peer->Expect(Case4(0xEA, 0, 0, Cat(kIds, d), le), Counting(4, 1));
        uint64_t len = 0;
        EXPECT_EQ(api->hmac(handle, ctx(), 1, 2, 3, d.data(), 1, nullptr, &len), COSRet::OK);
        peer->Expect(Case4(0xEE, 0, 0, Cat(kIds, d), le), Counting(4, 1));
        EXPECT_EQ(api->hmacFinal(handle, ctx(), 1, 2, 3, d.data(), 1, nullptr, &len), COSRet::OK);
        EXPECT_TRUE(peer->Done());
    };
    // The expected body is 00 01 00 02, then the 2-byte key, then the 4-byte hash id: 10 bytes.
    // The reply carries no data and the given status.
    auto init = [&](uint16_t key, uint32_t id, uint16_t sw) {
        peer->Expect(Case3(0xE8, 0, 0, Cat(Hex("00 01 00 02"), Cat(Be16(key), Be32(id)))), {}, sw);
        return api->hmacInit(handle, ctx(), 1, 2, key, id);
    };
    SCOPED_TRACE("fresh object");
    // On a fresh object no length has been stored, so Le is 0.
    hmacLe(0);
    EXPECT_EQ(init(3, 2, 0x9000), COSRet::OK);
    // Hash id 2 stores 20, and hash id 1 then stores 32.
    hmacLe(20);
    EXPECT_EQ(init(3, 1, 0x9000), COSRet::OK);
    hmacLe(32);
    // Two inits in a row: the later one, id 4, decides, giving 32.
    EXPECT_EQ(init(3, 2, 0x9000), COSRet::OK);
    EXPECT_EQ(init(3, 4, 0x9000), COSRet::OK);
    hmacLe(32);
    // Refused ids: nothing sent, Le unchanged.
    EXPECT_EQ(init(3, 2, 0x9000), COSRet::OK);
    EXPECT_TRUE(peer->Done());
    const size_t before = Writes();
    // Ids 3 and 0 are refused with no write.
    EXPECT_EQ(api->hmacInit(handle, ctx(), 1, 2, 3, 3), COSRet::ARGUMENTBAD);
    EXPECT_EQ(api->hmacInit(handle, ctx(), 1, 2, 3, 0), COSRet::ARGUMENTBAD);
    EXPECT_EQ(Writes(), before);
    // The length is still 20, from the accepted init with id 2.
    hmacLe(20);
    // An hmacInit the key refuses still sets the length.
    EXPECT_EQ(init(3, 4, 0x6A82), COSRet::FILE_NOT_FOUND);
    hmacLe(32);
    // Two keys: the second hmacInit decides for both; extHMAC between them changes nothing.
    EXPECT_EQ(init(3, 1, 0x9000), COSRet::OK);
    peer->Expect(Case4(0xFA, 0, 0, Cat(Cat(Hex("00 00 00 02 00 03"), Hex("6B 65 79")), Hex("00 00 00 00")), 0));
    const Bytes key3 = Hex("6B 65 79");
    uint64_t len = 0;
    EXPECT_EQ(api->extHMAC(handle, ctx(), 2, key3.data(), 3, d.data(), 0, nullptr, &len), COSRet::OK);
    // Key 7's init with id 2 stores 20. The hmac on key 3, last initialised with id 1, then also
    // sends Le 20: the length is kept per api object, not per key handle.
    EXPECT_EQ(init(7, 2, 0x9000), COSRet::OK);
    peer->Expect(Case4(0xEA, 0, 0, Cat(Hex("00 01 00 02 00 03"), d), 20), Counting(20, 1));
    EXPECT_EQ(api->hmac(handle, ctx(), 1, 2, 3, d.data(), 1, nullptr, &len), COSRet::OK);
    peer->Expect(Case4(0xEA, 0, 0, Cat(Hex("00 01 00 02 00 07"), d), 20), Counting(20, 1));
    EXPECT_EQ(api->hmac(handle, ctx(), 1, 2, 7, d.data(), 1, nullptr, &len), COSRet::OK);
    // The 20-byte reply sets the reported length.
    EXPECT_EQ(len, 20u);
}

// The two-call rule on the four outputs of these operations.
TEST_P(SKFSymmTest, HmacAndExternalTwoCallRule) {
    const Bytes d = Hex("61 62 63");
    const Bytes answer = Counting(20, 0x30);
    struct Op {
        const char* name;
        Bytes apdu;
        std::function<uint32_t(uint8_t*, uint64_t*)> call;
    };
    // No hmacInit has run in this test, so hmac and hmacFinal send Le 0, as on a fresh object. In
    // the external bodies, 00 00 then 00 00 00 00 then 00 00 00 03 are the empty IV's length,
    // padding 0 and the data length 3.
    const std::vector<Op> ops = {
        {"hmac", Case4(0xEA, 0, 0, Cat(kIds, d), 0),
         [&](uint8_t* o, uint64_t* n) { return api->hmac(handle, ctx(), 1, 2, 3, d.data(), 3, o, n); }},
        {"hmacFinal", Case4(0xEE, 0, 0, Cat(kIds, d), 0),
         [&](uint8_t* o, uint64_t* n) { return api->hmacFinal(handle, ctx(), 1, 2, 3, d.data(), 3, o, n); }},
        {"extSymmKeyEncrypt",
         Case4(0xF6, 0, 0, Cat(Cat(Cat(Hex("00 00 04 01 00 10"), kKey16), Hex("00 00 00 00 00 00 00 00 00 03")), d), 0),
         [&](uint8_t* o, uint64_t* n) {
             return api->extSymmKeyEncrypt(handle, ctx(), 0x401, kKey16.data(), 16, nullptr, 0, 0, d.data(), 3, o, n);
         }},
        {"extSymmKeyDecrypt",
         Case4(0xF8, 0, 0, Cat(Cat(Cat(Hex("00 00 04 01 00 10"), kKey16), Hex("00 00 00 00 00 00 00 00 00 03")), d), 0),
         [&](uint8_t* o, uint64_t* n) {
             return api->extSymmKeyDecrypt(handle, ctx(), 0x401, kKey16.data(), 16, nullptr, 0, 0, d.data(), 3, o, n);
         }},
        {"extHMAC", Case4(0xFA, 0, 0, Cat(Cat(Cat(Hex("00 00 00 01 00 10"), kKey16), Hex("00 00 00 03")), d), 0),
         [&](uint8_t* o, uint64_t* n) { return api->extHMAC(handle, ctx(), 1, kKey16.data(), 16, d.data(), 3, o, n); }},
    };
    for (const Op& op : ops) {
        SCOPED_TRACE(op.name);
        Bytes out(32, 0xAA);
        uint64_t len = 0;
        // Both replies are queued before the two calls, and peer->Done() after them shows that
        // each call sent its own APDU.
        peer->Expect(op.apdu, answer);
        peer->Expect(op.apdu, answer);
        // The size query reports 20, and that length is then used directly for the second call.
        ASSERT_EQ(op.call(nullptr, &len), COSRet::OK);
        EXPECT_EQ(len, answer.size());
        ASSERT_EQ(op.call(out.data(), &len), COSRet::OK);
        EXPECT_EQ(Slice(out, 0, len), answer);
        EXPECT_EQ(peer->Commands().size(), 2u);
        ASSERT_TRUE(peer->Done());
        out.assign(32, 0xAA);
        // One byte short of the answer.
        len = answer.size() - 1;
        peer->Expect(op.apdu, answer);
        // The answer does not fit, so both the length and the 0xAA buffer are unchanged.
        EXPECT_EQ(op.call(out.data(), &len), COSRet::BUFFER_TOO_SMALL);
        EXPECT_EQ(len, answer.size() - 1);
        EXPECT_EQ(out, Bytes(32, 0xAA));
        // An empty reply gives OK with length 0.
        peer->Expect(op.apdu, {});
        len = 32;
        EXPECT_EQ(op.call(out.data(), &len), COSRet::OK);
        EXPECT_EQ(len, 0u);
        // A refusal leaves the length at 32 and the buffer untouched. Unlike the symmetric
        // outputs, no 6FE1 step is scripted here.
        peer->Expect(op.apdu, answer, 0x6A82);
        len = 32;
        EXPECT_EQ(op.call(out.data(), &len), COSRet::FILE_NOT_FOUND);
        EXPECT_EQ(len, 32u);
        EXPECT_EQ(out, Bytes(32, 0xAA));
        ASSERT_TRUE(peer->Done());
    }
}

// The caller's external key is cleared with the body that carried it.
TEST_P(SKFSymmTest, ExternalKeyBodiesAreCleared) {
    std::vector<SymmRelease> released;
    // As in KeyBodiesAreCleared, the vector is set before the hook and the hook is removed before
    // the pointer is reset.
    g_symmReleases = &released;
    SKF_SetReleaseHook(RecordSymmRelease);
    const Bytes d = Counting(16, 1);
    uint64_t len = 0;
    peer->Answer(Counting(16, 1));
    // The decrypt succeeds while the extHMAC is refused, so clearing is checked on both outcomes.
    EXPECT_EQ(api->extSymmKeyDecrypt(handle, ctx(), 0x401, kKey16.data(), 16, kIv16.data(), 16, 0, d.data(), 16,
                                     nullptr, &len),
              COSRet::OK);
    peer->Answer({}, 0x6A82);
    EXPECT_EQ(api->extHMAC(handle, ctx(), 1, kKey16.data(), 16, d.data(), 16, nullptr, &len), COSRet::FILE_NOT_FOUND);
    SKF_SetReleaseHook(nullptr);
    g_symmReleases = nullptr;
    std::vector<SymmRelease> bodies;
    for (const SymmRelease& r : released)
        if (r.body) bodies.push_back(r);
    // 64 = 4 + 2 + 16 key + 2 + 16 IV + 4 + 4 + 16 data for the decrypt. 42 = 4 id + 2 + 16 key +
    // 4 + 16 data for extHMAC.
    const std::vector<SymmRelease> want = {{true, 64, true, true}, {true, 42, true, true}};
    EXPECT_EQ(bodies, want);
}

// Each binding case in kCases gets its own test instances, named after param.name; gtest needs
// these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Bindings, SKFSymmTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BindingCase>& info) { return info.param.name; });
// The same tests again, on the facade cases.
INSTANTIATE_TEST_SUITE_P(Facade, SKFSymmTest, ::testing::ValuesIn(qvtest::FacadeCases()),
                         [](const ::testing::TestParamInfo<BindingCase>& info) { return info.param.name; });

// A serial link whose answers all come encrypted.
class EncryptedAnswers : public qvtest::SKFLink {
public:
    // Commands go through unchanged to the inner serial link.
    bool Take(const Bytes& written, Bytes* apdu, bool* encrypted) override {
        return m_inner->Take(written, apdu, encrypted);
    }
    // Every answer is handed to the inner link with its encrypted flag forced to true, whatever
    // the caller asked.
    std::vector<Bytes> Give(const Bytes& answer, bool) override { return m_inner->Give(answer, true); }
    bool Stream() const override { return m_inner->Stream(); }

private:
    // The inner link is built with the communication key and IV, so the answers it produces are
    // really encrypted.
    std::unique_ptr<qvtest::SKFLink> m_inner = qvtest::SerialSKFLink(kCommKey, kCommIv);
};

// hmacInit passes no crypt parameter: an encrypted answer cannot be read and is refused.
TEST(SKFSerialHmac, EncryptedReplyRefused) {
    // The transport knows one element, skf0, which the test connects to directly.
    FakeTransport fake(90, {"skf0"});
    BaseAPIEx_SerialFPModule sender;
    SKFAPI_SKFSerial api(&sender);
    SKFPeer peer(fake, std::make_unique<EncryptedAnswers>());
    const _DEVIO_ENUM_ELEMENT e = fake.Element("skf0");
    void* handle = nullptr;
    ASSERT_EQ(DeviceIo_Connect_Ex(&e, nullptr, &handle), DevIoRet::OK);
    _cosDeviceContext context;
    // The context is zeroed before the timeout fields are set, so no other field is left
    // indeterminate.
    memset(&context, 0, sizeof(context));
    context.timeoutFlag = 1;
    context.timeoutMs = 300;
    // The expected body is ids 1, 2 and 3, then hash id 2 as 00 00 00 02. No reply data is
    // scripted.
    peer.Expect(Hex("80 E8 00 00 00 00 0A 00 01 00 02 00 03 00 00 00 02"));
    // The command goes out and is answered, but the encrypted answer cannot be read, so the call
    // returns ARGUMENTBAD.
    EXPECT_EQ(api.hmacInit(handle, &context, 1, 2, 3, 2), COSRet::ARGUMENTBAD);
    // The single exchange must be recorded as not encrypted.
    EXPECT_EQ(peer.Encrypted(), std::vector<bool>{false});
    EXPECT_TRUE(peer.Done());
    (void)DeviceIo_DisConnect_Ex(handle, nullptr);
}

}  // namespace

namespace {

// The same tables on the serial key through the facade (COS type 195).
using SKFSymmFacade = qvtest::SKFSerialFacade;
// Both tables run in turn on one facade fixture. HmacCases starts with hmacInit, which stores the
// digest length before any hmac case reads it.
TEST_F(SKFSymmFacade, Tables) {
    Run(SymmCases());
    Run(HmacCases());
}

}  // namespace
