// The PIN proof with the SM3 key, PIN change and unlock and the
// device-authentication key change under secure messaging, and the second
// versions of the device, container and public-key queries, on every binding
// over a scripted key. The test computes every enciphered block and MAC itself from the
// digests and SM4, not through the binding's encryptCmd or doCmdMAC.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/crypto/crypto_test_util.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/skf/SKFBindings.h"
#include "skf_binding_fixture.h"
#include "skf_facade.h"

namespace {

using cryptotest::Hex;
using qvtest::Be16;
using qvtest::Bytes;
using qvtest::Cat;
using qvtest::Counting;
using qvtest::kChallengeApdu;
using qvtest::PinKey;
using qvtest::Sm3Digest;
using qvtest::Sm4Mode;
using qvtest::Sm4Raw;
using Digest = qvtest::PinDigest;

// ---- what the key expects, computed apart from the binding ----

// The MAC over a command of class 84 as it goes (header, Lc with the MAC,
// data), 80 and zeros to whole blocks: SM4-CBC under the challenge and
// eight zeros, the first four bytes of the last block.
Bytes Mac(const Bytes& key, const Bytes& challenge, const Bytes& headWithLc, const Bytes& data) {
    // The input to the MAC is the sealed header with its Lc, then the data, then the byte 80. For
    // a PIN change this is 7 + 34 + 1 = 42 bytes.
    Bytes in = Cat(Cat(headWithLc, data), Hex("80"));
    // Zeros are added up to whole 16-byte blocks, so 42 becomes (42 + 15) / 16 * 16 = 48, which is
    // three blocks. If the 80 byte already ends a block, no extra block is added.
    in.resize((in.size() + 15) / 16 * 16, 0);
    // The CBC chaining value is the eight-byte challenge followed by eight zeros, sixteen bytes in
    // all. A challenge of any other length would give a chaining value of the wrong size.
    const Bytes cipher = Sm4Raw(Sm4Mode::Cbc, key, Cat(challenge, Bytes(8, 0)), in, true);
    // Only the last cipher block counts: the MAC is its first four bytes, end() - 16 up to end() -
    // 12.
    return Bytes(cipher.end() - 16, cipher.end() - 12);
}

// The command of class 84 with its MAC appended to data.
Bytes Sealed(uint8_t ins, uint8_t p2, const Bytes& key, const Bytes& challenge, const Bytes& data) {
    // The header is 84, INS, 00, P2, 00 and a two-byte Lc that already counts the four MAC bytes.
    // With 34 data bytes, Lc is 38 (00 26), as the layout test checks. This same seven-byte header
    // is the one that goes into the MAC.
    const Bytes head = Cat(Bytes{0x84, ins, 0x00, p2, 0x00}, Be16(data.size() + 4));
    // The sealed command is the header, the data and the four MAC bytes, so its length is always 7
    // + data + 4.
    return Cat(Cat(head, data), Mac(key, challenge, head, data));
}

// The second APDU of a PIN change or unlock: application id and the new
// PIN's block 10 00, field, 80, thirteen zeros under the authorising PIN's key.
Bytes PinCommand(Digest d, uint8_t ins, uint8_t p2, uint16_t app, const Bytes& authPin, const Bytes& newPin,
                 const Bytes& challenge) {
    // The authorising PIN's digest-derived key does two jobs: it enciphers the new PIN's block and
    // it keys the MAC. So a wrong current PIN changes both parts of the command.
    const Bytes key = PinKey(d, authPin);
    // The new PIN is padded with zeros to a 16-byte field. An eight-byte PIN gains eight zeros,
    // and an empty PIN becomes sixteen zeros.
    Bytes field = newPin;
    // A PIN longer than 16 bytes would be cut here, but the refusal table shows the binding
    // rejects 17 bytes before building anything.
    field.resize(16, 0);
    // The plain block is 2 + 16 + 1 + 13 = 32 bytes, exactly two SM4 blocks. This lets ECB run
    // with no padding step.
    const Bytes block = Cat(Cat(Hex("10 00"), field), Cat(Hex("80"), Bytes(13, 0)));
    // This is a non-fatal check that the layout arithmetic above still gives two whole blocks.
    EXPECT_EQ(block.size(), 32u);
    // The sealed data is the big-endian application id followed by the 32 cipher bytes, 34 bytes
    // in all. That is why Lc reads 38 once the MAC is counted.
    return Sealed(ins, p2, key, challenge, Cat(Be16(app), Sm4Raw(Sm4Mode::Ecb, key, {}, block, true)));
}

// The second APDU of a PIN proof.
Bytes ProofCommand(Digest d, uint8_t type, uint16_t app, const Bytes& pin, const Bytes& challenge) {
    // The proof block is 08 00, the eight challenge bytes, 80 and five zeros: 2 + 8 + 1 + 5 = 16
    // bytes, one SM4 block.
    const Bytes block = Cat(Cat(Hex("08 00"), challenge), Hex("80 00 00 00 00 00"));
    // The proof goes in plain class 80 with no MAC. Its Lc 0x12 = 18 covers the two-byte
    // application id and the 16 cipher bytes. P2 carries the PIN type.
    return Cat(Cat(Bytes{0x80, 0x18, 0x00, type, 0x00, 0x00, 0x12}, Be16(app)),
               Sm4Raw(Sm4Mode::Ecb, PinKey(d, pin), {}, block, true));
}

// The fixture supplies api, handle, ctx(), peer and sender for each binding case the suites below
// are instantiated with.
class SKFPin2Test : public qvtest::SKFBindingFixture {
protected:
    // This hands the fixture's sender to the current case's installKey. Only CryptParameter calls
    // it, before checking which commands go out encrypted.
    void InstallKey() { GetParam().installKey(sender.get()); }
};

using Call = std::function<uint32_t(SKFAPI& api, void* h, void* c)>;

// Every scripted challenge reply below uses this eight-byte value, so the expected commands can be
// computed ahead of the call.
const Bytes kChallenge = Counting(8, 0x51);
const Bytes kUserPin = Hex("31 32 33 34 35 36");
// The new PIN is eight bytes, so its field carries eight bytes of padding.
const Bytes kNewPin = Hex("37 38 39 30 41 42 43 44");
// This is the longest PIN the 16-byte field holds whole; one byte more is refused with
// DATA_LEN_ERROR.
const Bytes kPin16 = Counting(16, 0x61);
// An empty PIN is passed through Ptr, so it reaches the binding as a non-null pointer with length
// 0.
const Bytes kNoPin;
// Both device-authentication keys are 16 bytes, one SM4 block, so the new key enciphers without
// padding.
const Bytes kDevKey = Counting(16, 0x10);
const Bytes kNewDevKey = Counting(16, 0x90);

// An empty vector's data() need not be a usable pointer. This returns a one-byte static instead,
// so an empty PIN is told apart from the null-pointer cases that the refusal table expects to see
// rejected.
const unsigned char* Ptr(const Bytes& b) {
    static const unsigned char kEmpty = 0;
    return b.empty() ? &kEmpty : b.data();
}

// ---- the five protected operations ----

struct Protected {
    // The case label shown by SCOPED_TRACE.
    std::string what;
    // The call runs the operation against the binding under test and returns its COSRet code.
    Call call;
    // Each case only scripts the challenge and this one command, so any extra command the binding
    // sends fails peer->Done().
    Bytes second;  // the command after the challenge
};

// The table has 4 PIN sets × 2 digests × change and unlock = 16 cases, plus 3 device-key cases, 19
// in all. The facade suite at the end reuses the same table.
std::vector<Protected> ProtectedCases() {
    std::vector<Protected> t;
    struct Pins {
        const char* what;
        uint8_t type;
        Bytes auth;
        Bytes fresh;
    };
    // Type 1 is used for user PINs and 0 for the administrator PIN. The empty cases test each side
    // of the change separately.
    const Pins pins[] = {
        {"user PINs", 1, kUserPin, kNewPin},
        {"administrator PINs of 16 bytes", 0, kPin16, Counting(16, 0x71)},
        {"empty new PIN", 1, kUserPin, kNoPin},
        {"empty current PIN", 1, kNoPin, kNewPin},
    };
    for (const Pins& p : pins) {
        // SHA-1 pairs with the first-version calls and SM3 with the _v2 calls. The PIN sets and
        // the expected command builder are otherwise the same.
        for (Digest d : {Digest::Sha1, Digest::Sm3}) {
            const bool v2 = d == Digest::Sm3;
            const std::string suffix = std::string(v2 ? "_v2, " : ", ") + p.what;
            // The lambda captures p by value, so the table entries keep their PINs after the loop
            // ends.
            t.push_back({"changePin" + suffix,
                         [=](SKFAPI& a, void* h, void* c) {
                             // The PIN type given here becomes the command's P2, as PinCommand is
                             // given p.type.
                             return v2 ? a.changePin_v2(h, c, p.type, 0x0102, Ptr(p.auth), p.auth.size(), Ptr(p.fresh),
                                                        p.fresh.size())
                                       : a.changePin(h, c, p.type, 0x0102, Ptr(p.auth), p.auth.size(), Ptr(p.fresh),
                                                     p.fresh.size());
                         },
                         PinCommand(d, 0x16, p.type, 0x0102, p.auth, p.fresh, kChallenge)});
            // unlockPin takes no PIN type. Its command uses P2 00 and application 0x0A0B, which
            // separates it from the changePin cases.
            t.push_back(
                {"unlockPin" + suffix,
                 [=](SKFAPI& a, void* h, void* c) {
                     // The first PIN passed here is the authorising one whose key seals the
                     // command; the second is the PIN being set.
                     return v2 ? a.unlockPin_v2(h, c, 0x0A0B, Ptr(p.auth), p.auth.size(), Ptr(p.fresh), p.fresh.size())
                               : a.unlockPin(h, c, 0x0A0B, Ptr(p.auth), p.auth.size(), Ptr(p.fresh), p.fresh.size());
                 },
                 PinCommand(d, 0x1A, 0x00, 0x0A0B, p.auth, p.fresh, kChallenge)});
        }
    }
    // The new key under the current one, raw: as long as the new key.
    struct DevKey {
        const char* what;
        uint32_t id;
        uint8_t p2;
        Bytes current;
        Bytes fresh;
    };
    // All three cases use id 0x401, which frames as P2 00.
    const DevKey devKeys[] = {
        {"changeDevAuthKey 0x401, 16-byte keys", 0x401, 0x00, kDevKey, kNewDevKey},
        {"changeDevAuthKey 0x401, 32-byte new key", 0x401, 0x00, kDevKey, Counting(32, 0xA0)},
        {"changeDevAuthKey 0x401, 20-byte current key (16 used)", 0x401, 0x00, Counting(20, 0x10), kNewDevKey},
    };
    for (const DevKey& k : devKeys) {
        // Only the first 16 bytes of the current key act as the SM4 key. In the 20-byte case,
        // bytes 16 to 19 play no part in the command.
        const Bytes used(k.current.begin(), k.current.begin() + 16);
        t.push_back({k.what,
                     [=](SKFAPI& a, void* h, void* c) {
                         // The current key is passed at its full length; the binding must pick out
                         // the 16 bytes itself.
                         return a.changeDevAuthKey(h, c, k.id, k.current.data(), k.current.size(), k.fresh.data(),
                                                   k.fresh.size());
                     },
                     Sealed(0x12, k.p2, used, kChallenge, Sm4Raw(Sm4Mode::Ecb, used, {}, k.fresh, true))});
    }
    return t;
}

TEST_P(SKFPin2Test, SecureMessaging) {
    // Each case runs on the same peer, so peer->Done() after each one also shows that nothing was
    // left over from the case before.
    for (const Protected& p : ProtectedCases()) {
        SCOPED_TRACE(p.what);
        // This scripts the challenge reply; the binding builds its second command from these eight
        // bytes.
        peer->Expect(kChallengeApdu, kChallenge);
        // The second command must match byte for byte, which covers the cipher block, the MAC and
        // the header together.
        peer->Expect(p.second);
        EXPECT_EQ(p.call(*api, handle, ctx()), COSRet::OK);
        EXPECT_TRUE(peer->Done());
    }
}

// The golden bytes of the first case, written out: the lengths and fields
// the Part fixes.
TEST_P(SKFPin2Test, SecureMessagingLayout) {
    // For a user PIN change: 7 header bytes and 38 data bytes (2 application, 32 cipher, 4 MAC).
    const Bytes cmd = PinCommand(Digest::Sha1, 0x16, 1, 0x0102, kUserPin, kNewPin, kChallenge);
    ASSERT_EQ(cmd.size(), 7u + 38u);
    // The first nine bytes are 84 16 00 01, then 00 00 26 as the extended Lc of 38, then the
    // application 01 02.
    EXPECT_EQ(Bytes(cmd.begin(), cmd.begin() + 9), Hex("84 16 00 01 00 00 26 01 02"));
    // For the device key: 16 cipher bytes and 4 MAC bytes make 20, so Lc reads 00 00 14.
    const Bytes dev = Sealed(0x12, 0, kDevKey, kChallenge, Sm4Raw(Sm4Mode::Ecb, kDevKey, {}, kNewDevKey, true));
    ASSERT_EQ(dev.size(), 7u + 20u);
    EXPECT_EQ(Bytes(dev.begin(), dev.begin() + 7), Hex("84 12 00 00 00 00 14"));
    // First and second versions: different blocks and MACs for the same PINs and challenge.
    const Bytes v2 = PinCommand(Digest::Sm3, 0x16, 1, 0x0102, kUserPin, kNewPin, kChallenge);
    // Bytes 9 to 40 are the 32 cipher bytes. Only the digest behind PinKey differs between the two
    // commands.
    EXPECT_NE(Bytes(cmd.begin() + 9, cmd.begin() + 41), Bytes(v2.begin() + 9, v2.begin() + 41));
    EXPECT_NE(Bytes(cmd.end() - 4, cmd.end()), Bytes(v2.end() - 4, v2.end()));
    // SM3 itself: the published vector of "abc".
    EXPECT_EQ(Sm3Digest(Hex("61 62 63")), Hex("66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0"));
}

// Each proof case scripts a challenge followed by the exact 16-byte proof command.
TEST_P(SKFPin2Test, VerifyPinV2) {
    const struct {
        const char* what;
        uint8_t type;
        Bytes pin;
    } cases[] = {
        {"user PIN", 1, kUserPin},
        {"administrator PIN of 16 bytes", 0, kPin16},
        {"empty PIN: the key of sixteen zeros", 1, kNoPin},
    };
    for (const auto& v : cases) {
        SCOPED_TRACE(v.what);
        // The challenge reply carries two extra bytes. The expected proof is still built from the
        // eight challenge bytes alone.
        peer->Expect(kChallengeApdu, Cat(kChallenge, Hex("EE EE")));
        peer->Expect(ProofCommand(Digest::Sm3, v.type, 0x0304, v.pin, kChallenge));
        // The empty-PIN case goes through Ptr, so the binding sees a non-null pointer with length
        // 0 and must accept it.
        EXPECT_EQ(api->verifyPin_v2(handle, ctx(), v.type, 0x0304, Ptr(v.pin), v.pin.size()), COSRet::OK);
        EXPECT_TRUE(peer->Done());
    }
    // The first version's block differs for the same PIN and challenge.
    peer->Expect(kChallengeApdu, kChallenge);
    // The first version is checked against the SHA-1 proof, with the same application and
    // challenge as the SM3 proofs above.
    peer->Expect(ProofCommand(Digest::Sha1, 1, 0x0304, kUserPin, kChallenge));
    EXPECT_EQ(api->verifyPin(handle, ctx(), 1, 0x0304, kUserPin.data(), kUserPin.size()), COSRet::OK);
    EXPECT_NE(ProofCommand(Digest::Sha1, 1, 0x0304, kUserPin, kChallenge),
              ProofCommand(Digest::Sm3, 1, 0x0304, kUserPin, kChallenge));
}

// Refused before anything is derived or sent.
struct Refusal {
    // The case label shown by SCOPED_TRACE.
    std::string what;
    // The call runs the operation against the binding under test and returns its COSRet code.
    Call call;
    // The exact code the refusal must return; the test also requires that no bytes are written.
    uint32_t ret;
};

// Every entry here must fail before any write to the device. RefusedArgumentsSendNothing checks
// the write count and the recorded commands as well as the code.
std::vector<Refusal> Refusals() {
    std::vector<Refusal> t;
    // This is one byte longer than the 16-byte PIN field.
    const Bytes pin17 = Counting(17, 0x30);
    // The six PIN operations: (type, auth, auth length, new, new length).
    using PinOp = std::function<uint32_t(SKFAPI&, void*, void*, uint8_t, const unsigned char*, uint64_t,
                                         const unsigned char*, uint64_t)>;
    // All six operations are wrapped to one signature. unlockPin drops the type, and the two
    // proofs drop the new PIN, so one set of case builders covers them all.
    const std::pair<const char*, PinOp> ops[] = {
        {"changePin", [](SKFAPI& a, void* h, void* c, uint8_t t, const unsigned char* p, uint64_t n,
                         const unsigned char* q, uint64_t m) { return a.changePin(h, c, t, 1, p, n, q, m); }},
        {"changePin_v2", [](SKFAPI& a, void* h, void* c, uint8_t t, const unsigned char* p, uint64_t n,
                            const unsigned char* q, uint64_t m) { return a.changePin_v2(h, c, t, 1, p, n, q, m); }},
        {"unlockPin", [](SKFAPI& a, void* h, void* c, uint8_t, const unsigned char* p, uint64_t n,
                         const unsigned char* q, uint64_t m) { return a.unlockPin(h, c, 1, p, n, q, m); }},
        {"unlockPin_v2", [](SKFAPI& a, void* h, void* c, uint8_t, const unsigned char* p, uint64_t n,
                            const unsigned char* q, uint64_t m) { return a.unlockPin_v2(h, c, 1, p, n, q, m); }},
        // The proofs have one PIN: the new one is not passed.
        {"verifyPin", [](SKFAPI& a, void* h, void* c, uint8_t t, const unsigned char* p, uint64_t n,
                         const unsigned char*, uint64_t) { return a.verifyPin(h, c, t, 1, p, n); }},
        {"verifyPin_v2", [](SKFAPI& a, void* h, void* c, uint8_t t, const unsigned char* p, uint64_t n,
                            const unsigned char*, uint64_t) { return a.verifyPin_v2(h, c, t, 1, p, n); }},
    };
    for (const auto& [name, op] : ops) {
        const std::string n = name;
        // Only the unlock calls lack a PIN type, so only they skip the type-2 case.
        const bool typed = n.find("unlock") == std::string::npos;
        const bool proof = n.find("verify") != std::string::npos;
        const PinOp f = op;
        // Types 0 and 1 are accepted elsewhere in this file; type 2 must be refused.
        if (typed)
            t.push_back({n + ": PIN type 2",
                         [=](SKFAPI& a, void* h, void* c) {
                             return f(a, h, c, 2, kUserPin.data(), kUserPin.size(), kNewPin.data(), kNewPin.size());
                         },
                         COSRet::ARGUMENTBAD});
        // A null pointer with length 0 is refused, while an empty but non-null PIN from Ptr is
        // accepted in ProtectedCases.
        t.push_back({n + ": null PIN with length 0",
                     [=](SKFAPI& a, void* h, void* c) { return f(a, h, c, 1, nullptr, 0, kNewPin.data(), 0); },
                     COSRet::ARGUMENTBAD});
        // The new PIN passed here is valid, so the DATA_LEN_ERROR can only come from the 17-byte
        // authorising PIN.
        t.push_back({n + ": 17-byte PIN",
                     [=](SKFAPI& a, void* h, void* c) {
                         return f(a, h, c, 1, pin17.data(), pin17.size(), kNewPin.data(), kNewPin.size());
                     },
                     COSRet::DATA_LEN_ERROR});
        // The proofs take one PIN, so the new-PIN cases do not apply to them.
        if (proof) continue;
        // The authorising PIN is non-null with length 0, which counts as an empty PIN and is
        // accepted. The refusal must come from the null new PIN.
        t.push_back({n + ": null new PIN with length 0",
                     [=](SKFAPI& a, void* h, void* c) { return f(a, h, c, 1, kUserPin.data(), 0, nullptr, 0); },
                     COSRet::ARGUMENTBAD});
        // DATA_LEN_ERROR is used for length, separate from the ARGUMENTBAD used for null pointers
        // and bad types.
        t.push_back({n + ": 17-byte new PIN",
                     [=](SKFAPI& a, void* h, void* c) {
                         return f(a, h, c, 1, kUserPin.data(), kUserPin.size(), pin17.data(), pin17.size());
                     },
                     COSRet::DATA_LEN_ERROR});
    }
    struct DevKey {
        const char* what;
        uint32_t id;
        Bytes current;
        Bytes fresh;
        uint32_t ret;
    };
    // Each id and key pairing below ends in its own code. For example, 0x402 is refused with
    // ARGUMENTBAD for lack of an IV, while a 15-byte new key reaches the cipher and fails there
    // with CRYPTO_FAIL.
    const DevKey devKeys[] = {
        {"0x501: P2 02, then the cipher refuses SM1", 0x501, kDevKey, kNewDevKey, COSRet::NOT_SUPPORTED},
        {"0x402: the chained mode needs an IV", 0x402, kDevKey, kNewDevKey, COSRet::ARGUMENTBAD},
        {"15-byte new key", 0x401, kDevKey, Counting(15, 1), COSRet::CRYPTO_FAIL},
        {"0-byte new key", 0x401, kDevKey, {}, COSRet::ARGUMENTBAD},
        {"8-byte current key (was read past)", 0x401, Counting(8, 1), kNewDevKey, COSRet::ARGUMENTBAD},
        {"no key family", 0x2001, kDevKey, kNewDevKey, COSRet::ARGUMENTBAD},
    };
    // The keys go through Ptr, so the 0-byte new key arrives as a non-null pointer and the refusal
    // rests on its length.
    for (const DevKey& k : devKeys) {
        t.push_back({std::string("changeDevAuthKey ") + k.what,
                     [=](SKFAPI& a, void* h, void* c) {
                         return a.changeDevAuthKey(h, c, k.id, Ptr(k.current), k.current.size(), Ptr(k.fresh),
                                                   k.fresh.size());
                     },
                     k.ret});
    }
    // The length is 16 with a null pointer, so the binding has to check the pointer and not just
    // the length.
    t.push_back(
        {"changeDevAuthKey null new key",
         [](SKFAPI& a, void* h, void* c) { return a.changeDevAuthKey(h, c, 0x401, kDevKey.data(), 16, nullptr, 16); },
         COSRet::ARGUMENTBAD});
    t.push_back({"changeDevAuthKey null current key",
                 [](SKFAPI& a, void* h, void* c) {
                     return a.changeDevAuthKey(h, c, 0x401, nullptr, 16, kNewDevKey.data(), 16);
                 },
                 COSRet::ARGUMENTBAD});
    // The buffer holds five bytes so that lengths 3 and 5 point at real data. Only length 4 is
    // accepted, as in the framing test.
    const Bytes mac = Hex("A1 A2 A3 A4 A5");
    for (uint64_t macLen : {3u, 5u, 0u}) {
        t.push_back({"changeDevAuthKey_V2 MAC length " + std::to_string(macLen),
                     [=](SKFAPI& a, void* h, void* c) {
                         return a.changeDevAuthKey_V2(h, c, 0x401, kNewDevKey.data(), 16, mac.data(), macLen);
                     },
                     COSRet::ARGUMENTBAD});
    }
    // The MAC length is a valid 4 here; only the null pointer is wrong.
    t.push_back({"changeDevAuthKey_V2 null MAC",
                 [](SKFAPI& a, void* h, void* c) {
                     return a.changeDevAuthKey_V2(h, c, 0x401, kNewDevKey.data(), 16, nullptr, 4);
                 },
                 COSRet::ARGUMENTBAD});
    // A null key with length 0 is refused. An empty key given as a non-null pointer is framed and
    // sent in ChangeDevAuthKeyV2FramesTheCallersBytes.
    t.push_back(
        {"changeDevAuthKey_V2 null key",
         [=](SKFAPI& a, void* h, void* c) { return a.changeDevAuthKey_V2(h, c, 0x401, nullptr, 0, mac.data(), 4); },
         COSRet::ARGUMENTBAD});
    t.push_back({"changeDevAuthKey_V2 no key family",
                 [=](SKFAPI& a, void* h, void* c) {
                     return a.changeDevAuthKey_V2(h, c, 0x2001, kNewDevKey.data(), 16, mac.data(), 4);
                 },
                 COSRet::ARGUMENTBAD});
    // 0xFFFC key bytes plus the 4 MAC bytes make 0x10000, one more than a two-byte Lc can hold.
    t.push_back({"changeDevAuthKey_V2 key past Lc",
                 [=](SKFAPI& a, void* h, void* c) {
                     // The buffer is built inside the lambda, so the table does not keep 64 KiB
                     // per entry.
                     const Bytes big(0xFFFC, 0x42);
                     return a.changeDevAuthKey_V2(h, c, 0x401, big.data(), big.size(), mac.data(), 4);
                 },
                 COSRet::DATA_LEN_ERROR});
    // Queries.
    _COSAPI_SKF_ContainerInfo* none = nullptr;
    // The name is 65 bytes, one past the 64-byte name that ContainerInfo shows is sent.
    const Bytes name65(65, 0x43);
    for (bool v2 : {false, true}) {
        auto query = [v2](SKFAPI& a, void* h, void* c, const unsigned char* n, uint64_t len,
                          _COSAPI_SKF_ContainerInfo* info) {
            return v2 ? a.getContainerInfo_v2(h, c, 1, n, len, info) : a.getContainerInfo(h, c, 1, n, len, info);
        };
        const std::string q = v2 ? "getContainerInfo_v2" : "getContainerInfo";
        // The pointer is valid, so this case tests only the zero length.
        t.push_back({q + " name length 0",
                     [=](SKFAPI& a, void* h, void* c) {
                         _COSAPI_SKF_ContainerInfo info;
                         return query(a, h, c, name65.data(), 0, &info);
                     },
                     COSRet::ARGUMENTBAD});
        t.push_back({q + " name length 65",
                     [=](SKFAPI& a, void* h, void* c) {
                         _COSAPI_SKF_ContainerInfo info;
                         return query(a, h, c, name65.data(), 65, &info);
                     },
                     COSRet::ARGUMENTBAD});
        t.push_back({q + " null name",
                     [=](SKFAPI& a, void* h, void* c) {
                         _COSAPI_SKF_ContainerInfo info;
                         return query(a, h, c, nullptr, 3, &info);
                     },
                     COSRet::ARGUMENTBAD});
        // none is a null record pointer; the name and its length are valid.
        t.push_back({q + " null record",
                     [=](SKFAPI& a, void* h, void* c) { return query(a, h, c, name65.data(), 3, none); },
                     COSRet::ARGUMENTBAD});
    }
    // which picks the one output pointer that is null: 0 for the algorithm, 1 for the bit length,
    // 2 for the length. The key buffer is always null, which on its own is the size query that
    // ExportPublicKeyV2 accepts.
    for (int which = 0; which < 3; ++which) {
        t.push_back({"exportPublicKey_v2 null output pointer " + std::to_string(which),
                     [=](SKFAPI& a, void* h, void* c) {
                         uint32_t alg = 0;
                         uint32_t bits = 0;
                         uint64_t len = 0;
                         return a.exportPublicKey_v2(h, c, 1, 2, 1, which == 0 ? nullptr : &alg,
                                                     which == 1 ? nullptr : &bits, nullptr,
                                                     which == 2 ? nullptr : &len);
                     },
                     COSRet::ARGUMENTBAD});
    }
    t.push_back({"getDevInfo_v2 null record",
                 [](SKFAPI& a, void* h, void* c) { return a.getDevInfo_v2(h, c, nullptr); }, COSRet::ARGUMENTBAD});
    return t;
}

TEST_P(SKFPin2Test, RefusedArgumentsSendNothing) {
    for (const Refusal& r : Refusals()) {
        SCOPED_TRACE(r.what);
        // Writes() is read before the call, so equality afterwards means the refused call wrote
        // nothing at all.
        const size_t before = Writes();
        EXPECT_EQ(r.call(*api, handle, ctx()), r.ret);
        EXPECT_EQ(Writes(), before);
        // The recorded commands must also be empty, not just the write count unchanged.
        EXPECT_TRUE(peer->Commands().empty());
    }
}

// The challenge ends the call when it is short or refused; the PIN command
// is refused by the key's status word.
TEST_P(SKFPin2Test, ChallengeAndStatusFailures) {
    // verifyPin's first version is not in this list; the other five PIN operations and
    // changeDevAuthKey share one script.
    const std::pair<const char*, Call> ops[] = {
        {"changePin",
         [](SKFAPI& a, void* h, void* c) { return a.changePin(h, c, 1, 1, kUserPin.data(), 6, kNewPin.data(), 8); }},
        {"changePin_v2",
         [](SKFAPI& a, void* h, void* c) { return a.changePin_v2(h, c, 1, 1, kUserPin.data(), 6, kNewPin.data(), 8); }},
        {"unlockPin",
         [](SKFAPI& a, void* h, void* c) { return a.unlockPin(h, c, 1, kUserPin.data(), 6, kNewPin.data(), 8); }},
        {"unlockPin_v2",
         [](SKFAPI& a, void* h, void* c) { return a.unlockPin_v2(h, c, 1, kUserPin.data(), 6, kNewPin.data(), 8); }},
        {"verifyPin_v2", [](SKFAPI& a, void* h, void* c) { return a.verifyPin_v2(h, c, 1, 1, kUserPin.data(), 6); }},
        {"changeDevAuthKey",
         [](SKFAPI& a, void* h, void* c) {
             return a.changeDevAuthKey(h, c, 0x401, kDevKey.data(), 16, kNewDevKey.data(), 16);
         }},
    };
    for (const auto& [name, call] : ops) {
        SCOPED_TRACE(name);
        // The challenge reply is seven bytes, one short of eight. The call must stop with
        // RECEIVE_DATA_INVALID and send no second command, which peer->Done() with a single
        // scripted step confirms.
        peer->Expect(kChallengeApdu, Counting(7, 1));
        EXPECT_EQ(call(*api, handle, ctx()), COSRet::RECEIVE_DATA_INVALID);
        EXPECT_TRUE(peer->Done());
        // A 6A82 status on the challenge maps to FILE_NOT_FOUND.
        peer->Expect(kChallengeApdu, {}, 0x6A82);
        EXPECT_EQ(call(*api, handle, ctx()), COSRet::FILE_NOT_FOUND);
        EXPECT_TRUE(peer->Done());
        // Both 63C2 and 6300 map to DEV_PIN_VERIFY_FAIL. The command count of 2 shows the
        // challenge and the protected command were both sent.
        for (uint16_t sw : {0x63C2, 0x6300}) {
            peer->Expect(kChallengeApdu, kChallenge);
            peer->Answer({}, sw);
            EXPECT_EQ(call(*api, handle, ctx()), COSRet::DEV_PIN_VERIFY_FAIL);
            EXPECT_EQ(peer->Commands().size(), 2u);
            EXPECT_TRUE(peer->Done());
        }
        peer->Expect(kChallengeApdu, kChallenge);
        // A 6983 status on the protected command maps to DEV_PIN_LOCKED.
        peer->Answer({}, 0x6983);
        EXPECT_EQ(call(*api, handle, ctx()), COSRet::DEV_PIN_LOCKED);
        EXPECT_TRUE(peer->Done());
    }
}

// The V2 call asks for no challenge and computes nothing. It sends the caller's cipher and MAC
// under the 84 12 header, and the id chooses P2.
TEST_P(SKFPin2Test, ChangeDevAuthKeyV2FramesTheCallersBytes) {
    const Bytes mac = Hex("A1 A2 A3 A4");
    const struct {
        const char* what;
        uint32_t id;
        Bytes cipher;
        Bytes apdu;
    } cases[] = {
        {"empty key: the MAC is the body", 0x401, {}, Hex("84 12 00 00 00 00 04 A1 A2 A3 A4")},
        {"0x201: P2 01", 0x201, kNewDevKey, Cat(Cat(Hex("84 12 00 01 00 00 14"), kNewDevKey), mac)},
        {"0x501: P2 02, no cipher check", 0x501, kNewDevKey, Cat(Cat(Hex("84 12 00 02 00 00 14"), kNewDevKey), mac)},
    };
    for (const auto& v : cases) {
        SCOPED_TRACE(v.what);
        peer->Expect(v.apdu);
        EXPECT_EQ(api->changeDevAuthKey_V2(handle, ctx(), v.id, Ptr(v.cipher), v.cipher.size(), mac.data(), mac.size()),
                  COSRet::OK);
        EXPECT_TRUE(peer->Done());
    }
    // A 6982 status on the single command must give a non-OK code. The exact code is not fixed
    // here.
    peer->Expect(Cat(Cat(Hex("84 12 00 00 00 00 14"), kNewDevKey), mac), {}, 0x6982);
    EXPECT_NE(api->changeDevAuthKey_V2(handle, ctx(), 0x401, kNewDevKey.data(), 16, mac.data(), 4), COSRet::OK);
}

// ---- queries ----

const Bytes kContainerReply = Hex("02 00 00 01 00 00 00 04 00 01 00");

TEST_P(SKFPin2Test, ContainerInfo) {
    for (bool v2 : {false, true}) {
        SCOPED_TRACE(v2 ? "getContainerInfo_v2" : "getContainerInfo");
        auto query = [&](const Bytes& name, _COSAPI_SKF_ContainerInfo* info) {
            return v2 ? api->getContainerInfo_v2(handle, ctx(), 0x0102, name.data(), name.size(), info)
                      : api->getContainerInfo(handle, ctx(), 0x0102, name.data(), name.size(), info);
        };
        // The three-byte name makes Lc 05: two application bytes and the name.
        const Bytes name = Hex("43 4E 31");
        _COSAPI_SKF_ContainerInfo info;
        // Filling the record with 5A shows which bytes the call writes and which it leaves alone.
        memset(&info, 0x5A, sizeof(info));
        // The command is 80 4A, Lc 00 00 05, application 01 02, the name, then Le 00 0B asking for
        // 11 bytes.
        peer->Expect(Hex("80 4A 00 00 00 00 05 01 02 43 4E 31 00 0B"), kContainerReply);
        ASSERT_EQ(query(name, &info), COSRet::OK);
        // Reading the reply: byte 0 is 2, bytes 1 to 4 (00 00 01 00) read big-endian as 256, bytes
        // 5 to 8 (00 00 04 00) as 1024, then bytes 9 and 10 are 1 and 0.
        EXPECT_EQ(info.bContainerInfo1, 2);
        EXPECT_EQ(uint32_t{info.ulContainerInfo1}, 256u);
        EXPECT_EQ(uint32_t{info.ulContainerInfo2}, 1024u);
        EXPECT_EQ(info.bContainerInfo2, 1);
        EXPECT_EQ(info.bContainerInfo3, 0);
        // A reply longer than 11 bytes: the first 11.
        peer->Expect(Hex("80 4A 00 00 00 00 05 01 02 43 4E 31 00 0B"), Cat(Hex("03 00 00 00 10"), Bytes(7, 0xFF)));
        // The reply is 12 bytes: 03, then 00 00 00 10 giving 16, then seven FF. Byte 10 is FF, and
        // the twelfth byte is ignored.
        ASSERT_EQ(query(name, &info), COSRet::OK);
        EXPECT_EQ(info.bContainerInfo1, 3);
        EXPECT_EQ(uint32_t{info.ulContainerInfo1}, 16u);
        EXPECT_EQ(info.bContainerInfo3, 0xFF);
        // 10 bytes: refused, the record untouched.
        memset(&info, 0x5A, sizeof(info));
        peer->Expect(Hex("80 4A 00 00 00 00 05 01 02 43 4E 31 00 0B"),
                     Bytes(kContainerReply.begin(), kContainerReply.end() - 1));
        // With one byte short, the call returns RECEIVE_DATA_INVALID, and all 11 record bytes are
        // still 5A.
        EXPECT_EQ(query(name, &info), COSRet::RECEIVE_DATA_INVALID);
        EXPECT_EQ(Bytes(reinterpret_cast<uint8_t*>(&info), reinterpret_cast<uint8_t*>(&info) + 11), Bytes(11, 0x5A));
        // Names of 1 and 64 bytes are sent.
        for (size_t n : {size_t(1), size_t(64)}) {
            const Bytes long_name = Counting(n, 0x30);
            // Lc is 2 + n, so 00 03 for one byte and 00 42 for 64.
            peer->Expect(Cat(Cat(Cat(Hex("80 4A 00 00 00"), Be16(2 + n)), Cat(Hex("01 02"), long_name)), Hex("00 0B")),
                         kContainerReply);
            EXPECT_EQ(query(long_name, &info), COSRet::OK);
        }
        // The key's refusal.
        peer->Expect(Hex("80 4A 00 00 00 00 05 01 02 43 4E 31 00 0B"), {}, 0x6A82);
        EXPECT_EQ(query(name, &info), COSRet::FILE_NOT_FOUND);
        EXPECT_TRUE(peer->Done());
    }
}

TEST_P(SKFPin2Test, DevInfoV2) {
    // The reply is 234 bytes. The first 200 are checked as an opaque copy, and the last 34 hold
    // the integer fields.
    Bytes reply = Counting(234, 5);
    reply[0] = 0x01;
    reply[1] = 0x00;
    // From offset 200 come six big-endian 32-bit values, for example 00 02 01 00 giving
    // 0x00020100, then three 16-bit values, two single bytes and one more 16-bit value. That is 24
    // + 10 = 34 bytes, ending exactly at 234.
    const Bytes ints = Hex("00 00 04 01  00 02 01 00  00 00 00 07  00 00 04 01  00 01 00 00  00 00 80 00"
                           "12 34  56 78  9A BC  77 88  CD EF");
    std::copy(ints.begin(), ints.end(), reply.begin() + 200);
    _COSAPI_SKF_DevInfo info;
    // Two extra bytes follow the 234; the expected values show they are not read.
    peer->Expect(Hex("80 04 00 00 00 00 00"), Cat(reply, Hex("EE EE")));
    ASSERT_EQ(api->getDevInfo_v2(handle, ctx(), &info), COSRet::OK);
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&info);
    // The first 200 bytes reach the record byte for byte, including the 01 00 placed at its start.
    EXPECT_EQ(Bytes(raw, raw + 200), Bytes(reply.begin(), reply.begin() + 200));
    EXPECT_EQ(raw[0], 0x01);
    EXPECT_EQ(raw[1], 0x00);
    // The _v2 call turns each big-endian field into a host-order value.
    EXPECT_EQ(info.ulAlgSymCap, 0x401u);
    EXPECT_EQ(info.ulAlgAsymCap, 0x00020100u);
    EXPECT_EQ(info.ulAlgHashCap, 7u);
    EXPECT_EQ(info.ulDevAuthAlgId, 0x401u);
    EXPECT_EQ(info.ulTotalSpace, 0x10000u);
    EXPECT_EQ(info.ulFreeSpace, 0x8000u);
    EXPECT_EQ(info.usDevExt1, 0x1234);
    EXPECT_EQ(info.usDevExt2, 0x5678);
    EXPECT_EQ(info.usDevExt3, 0x9ABC);
    EXPECT_EQ(info.bDevExt1, 0x77);
    EXPECT_EQ(info.bDevExt2, 0x88);
    EXPECT_EQ(info.usDevExt4, 0xCDEF);
    // The first version keeps the device's order.
    _COSAPI_SKF_DevInfo first;
    peer->Expect(Hex("80 04 00 00 00 00 00"), reply);
    ASSERT_EQ(api->getDevInfo(handle, ctx(), &first), COSRet::OK);
    // The first version leaves the four bytes at offset 200 as they came, 00 00 04 01 in device
    // order.
    EXPECT_EQ(memcmp(reinterpret_cast<const uint8_t*>(&first) + 200, ints.data(), 4), 0);
    // 233 bytes: refused, the record untouched (was filled from bytes never received).
    memset(&info, 0x5A, sizeof(info));
    // With one byte short (233), the call returns RECEIVE_DATA_INVALID and all 234 record bytes
    // stay 5A.
    peer->Expect(Hex("80 04 00 00 00 00 00"), Bytes(reply.begin(), reply.end() - 1));
    EXPECT_EQ(api->getDevInfo_v2(handle, ctx(), &info), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(Bytes(raw, raw + 234), Bytes(234, 0x5A));
}

// The reply starts with the bit length as four big-endian bytes, then keyLen key bytes.
Bytes BitsReply(uint32_t bits, size_t keyLen) {
    return Cat(Bytes{static_cast<uint8_t>(bits >> 24), static_cast<uint8_t>(bits >> 16),
                     static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)},
               Counting(keyLen, 0x20));
}

TEST_P(SKFPin2Test, ExportPublicKeyV2) {
    // The command is 80 88 with P1 01, Lc 00 00 04, the two ids 00 07 and 00 09, then Le 00 00.
    const Bytes apdu = Hex("80 88 01 00 00 00 04 00 07 00 09 00 00");
    // The algorithm id by the key's length, the first rule first.
    const struct {
        uint32_t bits;
        size_t keyLen;
        uint32_t alg;
    } kinds[] = {
        {256, 64, 0x00020100},
        {2048, 260, 0x00010000},
        {64, 64, 0x00040100},
        {32, 8, 0x00020100},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.bits);
        peer->Expect(apdu, BitsReply(k.bits, k.keyLen));
        uint32_t alg = 0;
        uint32_t bits = 0;
        // The buffer is 300 bytes of EE. This shows that exactly len key bytes are written and the
        // next byte stays EE.
        Bytes out(300, 0xEE);
        uint64_t len = out.size();
        ASSERT_EQ(api->exportPublicKey_v2(handle, ctx(), 7, 9, 1, &alg, &bits, out.data(), &len), COSRet::OK);
        EXPECT_EQ(alg, k.alg);
        EXPECT_EQ(bits, k.bits);
        EXPECT_EQ(len, k.keyLen);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(len)), Counting(k.keyLen, 0x20));
        EXPECT_EQ(out[len], 0xEE);
        EXPECT_TRUE(peer->Done());
    }
    // No rule fits: only the bit length is written.
    uint32_t alg = 0x5A5A;
    uint32_t bits = 0x5A5A;
    uint64_t len = 300;
    Bytes out(300, 0xEE);
    // A 256-bit length with a 65-byte key fits no row. The call fails, but bits already holds 256
    // while alg, len and the buffer are left as they were.
    peer->Expect(apdu, BitsReply(256, 65));
    EXPECT_EQ(api->exportPublicKey_v2(handle, ctx(), 7, 9, 1, &alg, &bits, out.data(), &len),
              COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(bits, 256u);
    EXPECT_EQ(alg, 0x5A5Au);
    EXPECT_EQ(len, 300u);
    EXPECT_EQ(out, Bytes(300, 0xEE));
    // Fewer than 4 bytes (the bit length was read from bytes never received): nothing written.
    bits = 0x5A5A;
    // A three-byte reply cannot hold the four-byte bit length, so not even bits is written.
    peer->Expect(apdu, Hex("00 00 01"));
    EXPECT_EQ(api->exportPublicKey_v2(handle, ctx(), 7, 9, 1, &alg, &bits, out.data(), &len),
              COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(bits, 0x5A5Au);
    EXPECT_EQ(alg, 0x5A5Au);
    EXPECT_EQ(len, 300u);
    // The size query and a buffer one byte short: bit length and id written.
    peer->Expect(apdu, BitsReply(256, 64));
    len = 0;
    // A null key buffer makes a size query: len comes back as 64, and alg and bits are filled too.
    ASSERT_EQ(api->exportPublicKey_v2(handle, ctx(), 7, 9, 1, &alg, &bits, nullptr, &len), COSRet::OK);
    EXPECT_EQ(len, 64u);
    EXPECT_EQ(alg, 0x00020100u);
    EXPECT_EQ(bits, 256u);
    alg = 0;
    bits = 0;
    len = 63;
    peer->Expect(apdu, BitsReply(256, 64));
    // With len 63, one byte short, the call returns BUFFER_TOO_SMALL and leaves len at 63, yet alg
    // and bits are written.
    EXPECT_EQ(api->exportPublicKey_v2(handle, ctx(), 7, 9, 1, &alg, &bits, out.data(), &len), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 63u);
    EXPECT_EQ(alg, 0x00020100u);
    EXPECT_EQ(bits, 256u);
    // The key selector is P1 as given; the key's refusal.
    peer->Expect(Hex("80 88 02 00 00 00 04 00 07 00 09 00 00"), {}, 0x6A82);
    EXPECT_EQ(api->exportPublicKey_v2(handle, ctx(), 7, 9, 2, &alg, &bits, out.data(), &len), COSRet::FILE_NOT_FOUND);
}

// ---- the crypt parameter of the serial binding ----

TEST_P(SKFPin2Test, CryptParameter) {
    // Installing the key lets a binding with sendsEncrypted set encrypt its commands. Without it,
    // encryption could not be observed here.
    InstallKey();
    // On a binding that never encrypts, every expected flag is turned to false below.
    const bool e = GetParam().sendsEncrypted;
    const Bytes name = Hex("43 4E 31");
    const Bytes mac = Hex("A1 A2 A3 A4");
    const struct {
        const char* what;
        std::vector<Bytes> commands;
        Call call;
        // There is one flag per command, in the order sent.
        std::vector<bool> encrypted;  // on the serial binding
    } cases[] = {
        {"changePin: all encrypted",
         {kChallengeApdu, PinCommand(Digest::Sha1, 0x16, 1, 1, kUserPin, kNewPin, kChallenge)},
         [](SKFAPI& a, void* h, void* c) { return a.changePin(h, c, 1, 1, kUserPin.data(), 6, kNewPin.data(), 8); },
         {true, true}},
        {"unlockPin: all encrypted",
         {kChallengeApdu, PinCommand(Digest::Sha1, 0x1A, 0, 1, kUserPin, kNewPin, kChallenge)},
         [](SKFAPI& a, void* h, void* c) { return a.unlockPin(h, c, 1, kUserPin.data(), 6, kNewPin.data(), 8); },
         {true, true}},
        {"changePin_v2: the challenge encrypted, the PIN command plain",
         {kChallengeApdu, PinCommand(Digest::Sm3, 0x16, 1, 1, kUserPin, kNewPin, kChallenge)},
         [](SKFAPI& a, void* h, void* c) { return a.changePin_v2(h, c, 1, 1, kUserPin.data(), 6, kNewPin.data(), 8); },
         {true, false}},
        {"unlockPin_v2",
         {kChallengeApdu, PinCommand(Digest::Sm3, 0x1A, 0, 1, kUserPin, kNewPin, kChallenge)},
         [](SKFAPI& a, void* h, void* c) { return a.unlockPin_v2(h, c, 1, kUserPin.data(), 6, kNewPin.data(), 8); },
         {true, false}},
        {"verifyPin_v2",
         {kChallengeApdu, ProofCommand(Digest::Sm3, 1, 1, kUserPin, kChallenge)},
         [](SKFAPI& a, void* h, void* c) { return a.verifyPin_v2(h, c, 1, 1, kUserPin.data(), 6); },
         {true, false}},
        {"changeDevAuthKey",
         {kChallengeApdu, Sealed(0x12, 0, kDevKey, kChallenge, Sm4Raw(Sm4Mode::Ecb, kDevKey, {}, kNewDevKey, true))},
         [](SKFAPI& a, void* h, void* c) {
             return a.changeDevAuthKey(h, c, 0x401, kDevKey.data(), 16, kNewDevKey.data(), 16);
         },
         {true, true}},
        {"changeDevAuthKey_V2",
         {Cat(Cat(Hex("84 12 00 00 00 00 14"), kNewDevKey), mac)},
         [=](SKFAPI& a, void* h, void* c) {
             return a.changeDevAuthKey_V2(h, c, 0x401, kNewDevKey.data(), 16, mac.data(), 4);
         },
         {false}},
        {"getContainerInfo encrypted",
         {Hex("80 4A 00 00 00 00 05 00 01 43 4E 31 00 0B")},
         [=](SKFAPI& a, void* h, void* c) {
             _COSAPI_SKF_ContainerInfo info;
             return a.getContainerInfo(h, c, 1, name.data(), name.size(), &info);
         },
         {true}},
        {"getContainerInfo_v2 plain",
         {Hex("80 4A 00 00 00 00 05 00 01 43 4E 31 00 0B")},
         [=](SKFAPI& a, void* h, void* c) {
             _COSAPI_SKF_ContainerInfo info;
             return a.getContainerInfo_v2(h, c, 1, name.data(), name.size(), &info);
         },
         {false}},
        {"exportPublicKey_v2 plain",
         {Hex("80 88 01 00 00 00 04 00 01 00 02 00 00")},
         [](SKFAPI& a, void* h, void* c) {
             uint32_t alg = 0;
             uint32_t bits = 0;
             uint64_t len = 0;
             return a.exportPublicKey_v2(h, c, 1, 2, 1, &alg, &bits, nullptr, &len);
         },
         {false}},
        {"getDevInfo_v2 plain",
         {Hex("80 04 00 00 00 00 00")},
         [](SKFAPI& a, void* h, void* c) {
             _COSAPI_SKF_DevInfo info;
             return a.getDevInfo_v2(h, c, &info);
         },
         {false}},
    };
    for (const auto& v : cases) {
        SCOPED_TRACE(v.what);
        for (const Bytes& cmd : v.commands) {
            // Only the challenge command gets the eight challenge bytes as its reply.
            const bool challenge = cmd == kChallengeApdu;
            Bytes data;
            if (challenge) data = kChallenge;
            // For 4A and 04 the reply is the container reply plus 223 zeros, 234 bytes in all.
            // That is enough for both the 11-byte container parser and the 234-byte device parser.
            if (cmd[1] == 0x4A || cmd[1] == 0x04) data = Cat(kContainerReply, Bytes(223, 0));
            // The 88 export gets a 256-bit, 64-byte key, which fits a row, so the size query
            // returns OK.
            if (cmd[1] == 0x88) data = BitsReply(256, 64);
            peer->Expect(cmd, data);
        }
        EXPECT_EQ(v.call(*api, handle, ctx()), COSRet::OK);
        // The peer reports an encrypted flag for each command it received; the list is compared in
        // order.
        std::vector<bool> expected = v.encrypted;
        if (!e) expected.assign(expected.size(), false);
        EXPECT_EQ(peer->Encrypted(), expected);
        EXPECT_TRUE(peer->Done());
    }
}

// ---- the PIN's traces ----

// The authorising PIN's field and digest, the PIN key, the new PIN's field
// and its plain block are cleared before their memory is given back, on
// success and when the challenge fails.
TEST_P(SKFPin2Test, PinTracesAreWiped) {
    // The log records each wipe as a length and a flag, in the order the binding makes them.
    qvtest::WipeLog log;
    std::vector<std::pair<size_t, bool>>& wipes = log.wipes;
    peer->Expect(kChallengeApdu, kChallenge);
    peer->Expect(PinCommand(Digest::Sm3, 0x16, 1, 1, kUserPin, kNewPin, kChallenge));
    EXPECT_EQ(api->changePin_v2(handle, ctx(), 1, 1, kUserPin.data(), 6, kNewPin.data(), 8), COSRet::OK);
    // Digest and field of the current PIN, the plain block, the new PIN's field, the PIN key.
    const std::vector<std::pair<size_t, bool>> done = {{64, true}, {16, true}, {32, true}, {16, true}, {16, true}};
    EXPECT_TRUE(qvtest::WipedInOrder(wipes, done));
    wipes.clear();
    // The seven-byte challenge makes unlockPin fail, yet the same five wipes must appear in the
    // same order.
    peer->Expect(kChallengeApdu, Counting(7, 1));
    EXPECT_EQ(api->unlockPin(handle, ctx(), 1, kUserPin.data(), 6, kNewPin.data(), 8), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_TRUE(qvtest::WipedInOrder(wipes, done));
    wipes.clear();
    peer->Expect(kChallengeApdu, kChallenge);
    peer->Expect(ProofCommand(Digest::Sm3, 1, 1, kUserPin, kChallenge));
    EXPECT_EQ(api->verifyPin_v2(handle, ctx(), 1, 1, kUserPin.data(), 6), COSRet::OK);
    // The proof has four entries: the 64-byte digest and three of 16 bytes. It has no 32-byte
    // block because the proof block is one SM4 block.
    const std::vector<std::pair<size_t, bool>> proof = {{64, true}, {16, true}, {16, true}, {16, true}};
    EXPECT_TRUE(qvtest::WipedInOrder(wipes, proof));
}

// The parameterised tests run once for each binding case and again for each facade case, named by
// the case's name.
INSTANTIATE_TEST_SUITE_P(Bindings, SKFPin2Test, ::testing::ValuesIn(qvtest::kCases),
                         [](const ::testing::TestParamInfo<qvtest::BindingCase>& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Facade, SKFPin2Test, ::testing::ValuesIn(qvtest::FacadeCases()),
                         [](const ::testing::TestParamInfo<qvtest::BindingCase>& info) { return info.param.name; });

// ---- the container and device records ----

TEST(SKFPin2Records, ContainerInfoParser) {
    _COSAPI_SKF_ContainerInfo info;
    memset(&info, 0x5A, sizeof(info));
    // Ten bytes are refused without writing; the first record byte stays 5A.
    EXPECT_EQ(SKF_ParseContainerInfo(kContainerReply.data(), 10, &info), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(info.bContainerInfo1, 0x5A);
    // A null buffer with length 0 gives RECEIVE_DATA_INVALID, the same as a short reply, not
    // ARGUMENTBAD.
    EXPECT_EQ(SKF_ParseContainerInfo(nullptr, 0, &info), COSRet::RECEIVE_DATA_INVALID);
    // A null record is ARGUMENTBAD even when the 11 bytes are valid.
    EXPECT_EQ(SKF_ParseContainerInfo(kContainerReply.data(), 11, nullptr), COSRet::ARGUMENTBAD);
    ASSERT_EQ(SKF_ParseContainerInfo(kContainerReply.data(), 11, &info), COSRet::OK);
    // The 32-bit fields lie unaligned at offsets 1 and 5, in host order.
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&info);
    uint32_t first = 0;
    uint32_t second = 0;
    // memcpy reads the unaligned fields without depending on the struct's alignment. The value 256
    // then shows the parser converted the big-endian 00 00 01 00.
    memcpy(&first, raw + 1, 4);
    memcpy(&second, raw + 5, 4);
    EXPECT_EQ(raw[0], 2);
    EXPECT_EQ(first, 256u);
    EXPECT_EQ(second, 1024u);
    EXPECT_EQ(raw[9], 1);
    EXPECT_EQ(raw[10], 0);
}

}  // namespace

namespace {

// The secure-messaging and refusal tables on the serial key through the
// facade (COS type 195): the challenge and the protected command as the key
// receives them, nothing for a refused call.
using SKFPin2Facade = qvtest::SKFSerialFacade;
TEST_F(SKFPin2Facade, Tables) {
    // The tables are held in locals because each Golden keeps c_str() pointers into their labels,
    // which must outlive Run.
    const std::vector<Protected> protectedCases = ProtectedCases();
    const std::vector<Refusal> refusals = Refusals();
    std::vector<qvtest::Golden> cases;
    for (const Protected& p : protectedCases)
        cases.push_back(
            {p.what.c_str(), {qvtest::ApduStep(kChallengeApdu, kChallenge), qvtest::ApduStep(p.second)}, p.call, COSRet::OK});
    // A refusal has no steps, so any command the facade sends fails the case.
    for (const Refusal& r : refusals) cases.push_back({r.what.c_str(), {}, r.call, r.ret});
    Run(cases);
}

}  // namespace
