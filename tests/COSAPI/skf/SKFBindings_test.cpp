// Every binding over its sender and the fake transport, answered by the
// smart-key peer through the test codec of its transport: the same APDU
// bytes for the same call on each, the challenge, the command MAC, the PIN
// proof, the crypt parameter of the serial binding and the wiping of the
// PIN's traces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommRandom_internal.h"
#include "COSAPI/DeviceIo/CommUtility/crypto/crypto_test_util.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/skf/SKFBindings.h"
#include "commmassex_codec.h"
#include "fake_transport.h"
#include "module_frame_codec.h"
#include "skf_binding_fixture.h"
#include "skf_peer.h"

namespace {

using cryptotest::Hex;
using qvtest::Bytes;
using qvtest::FakeTransport;
using qvtest::SKFPeer;
using qvtest::Sm4Mode;
using qvtest::Sm4Raw;
using namespace qvtest;  // the bindings' rows, fixture and golden-case helpers

// Runs on every binding case of kCases, through the fixture's api, peer, sender, handle, ctx() and
// Writes(). Its two helpers build the expected MAC and PIN proof from Sm4Raw and Sha1 alone, not
// from the library's code. So a binding that drifts from the key's expected bytes fails here.
class SKFBindingTest : public SKFBindingFixture {
protected:
    // The MAC the key expects: the command as it goes with the MAC (CLA | 04,
    // Lc + 4), 80, zeros to whole blocks, SM4-CBC under the challenge and
    // eight zeros; the first four bytes of the last block.
    static Bytes ExpectedMac(const Bytes& key, const Bytes& challenge, const Bytes& cmd) {
        // Lc is the extended form, read big-endian from bytes 5 and 6 after a zero byte 4. For "84
        // 16 00 01 00 00 20", lc is 0x20, so 32 data bytes.
        const size_t lc = size_t(cmd[5]) << 8 | cmd[6];
        // The header that is MACed has its CLA ORed with 04 and its Lc raised by 4 for the MAC
        // that follows. For lc 32 the header is "84 16 00 01 00 00 24".
        Bytes in = {
            static_cast<uint8_t>(cmd[0] | 0x04), cmd[1], cmd[2], cmd[3], cmd[4], static_cast<uint8_t>((lc + 4) >> 8),
            static_cast<uint8_t>(lc + 4)};
        // Only the lc data bytes are taken, so bytes that follow the data in cmd (the "00 10" of
        // plainCla) never reach the MAC input.
        in.insert(in.end(), cmd.begin() + 7, cmd.begin() + 7 + static_cast<std::ptrdiff_t>(lc));
        in.push_back(0x80);
        // Padding length comes from cmd.size(): for the 39-byte command it is 16 * (2 + 1) = 48.
        // The 7 + 32 + 1 = 40 input bytes get eight zeros.
        in.resize(16 * (cmd.size() / 16 + 1), 0);
        // The IV is the 8-byte challenge followed by eight zeros. The last argument true encrypts;
        // the framing test decrypts with false.
        const Bytes cipher = Sm4Raw(Sm4Mode::Cbc, key, Cat(challenge, Bytes(8, 0)), in, true);
        // The MAC is the first four bytes of the last 16-byte cipher block, i.e. bytes end-16 up
        // to end-12.
        return Bytes(cipher.end() - 16, cipher.end() - 12);
    }

    // The second APDU of verifyPin: application id and 08 00, the challenge,
    // 80, five zeros under the first 16 bytes of the SHA-1 of the zero-filled PIN.
    static Bytes ExpectedProof(uint8_t type, uint16_t app, const Bytes& pin, const Bytes& challenge) {
        // The PIN is zero-filled to a 16-byte field; verifyPin refuses 17 bytes, so no longer PIN
        // reaches this. An empty PIN becomes 16 zeros.
        Bytes field = pin;
        field.resize(16, 0);
        const Bytes digest = qvtest::Sha1(field);
        // SHA-1 gives 20 bytes; only the first 16 form the SM4 key of the proof.
        const Bytes key(digest.begin(), digest.begin() + 16);
        // 2 + 8 + 6 = 16 bytes: exactly one ECB block, so the proof's cipher part is 16 bytes.
        const Bytes block = Cat(Cat(Hex("08 00"), challenge), Hex("80 00 00 00 00 00"));
        // Lc 0x12 = 18 covers the 2-byte application id (big-endian) plus the 16 cipher bytes;
        // type goes in P2.
        const Bytes head = {
            0x80, 0x18, 0x00, type, 0x00, 0x00, 0x12, static_cast<uint8_t>(app >> 8), static_cast<uint8_t>(app)};
        // ECB takes no IV, hence the empty one.
        return Cat(head, Sm4Raw(Sm4Mode::Ecb, key, {}, block, true));
    }
};

// Each Expect queues one exchange for the peer: the command it must receive, the reply data and,
// when given, the status word.
TEST_P(SKFBindingTest, GenRandom) {
    Bytes out(8, 0xAA);
    // The reply carries 16 bytes for 8 asked; the call still succeeds and keeps only the first
    // eight.
    peer->Expect(kChallengeApdu, Counting(16, 1));
    ASSERT_EQ(api->genRandom(handle, ctx(), out.data(), out.size()), COSRet::OK);
    EXPECT_EQ(out, Counting(8, 1));

    // Fewer bytes than asked: refused, nothing written.
    out.assign(8, 0xAA);
    peer->Expect(kChallengeApdu, Counting(7, 1));
    // A reply shorter than asked is refused and the caller's buffer is left as it was (still all
    // AA).
    EXPECT_EQ(api->genRandom(handle, ctx(), out.data(), out.size()), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(out, Bytes(8, 0xAA));

    // 6F E1 goes on like 90 00; 6A 82 is the device's refusal.
    peer->Expect(Hex("80 50 00 00 00 00 04"), Counting(4, 0x40), 0x6FE1);
    ASSERT_EQ(api->genRandom(handle, ctx(), out.data(), 4), COSRet::OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), Counting(4, 0x40));
    // Status 6A 82 maps to FILE_NOT_FOUND, here and in the golden refusal case.
    peer->Expect(kChallengeApdu, {}, 0x6A82);
    EXPECT_EQ(api->genRandom(handle, ctx(), out.data(), 8), COSRet::FILE_NOT_FOUND);
    EXPECT_TRUE(peer->Done());

    // No size query: a null output is refused, even for no bytes, with nothing sent.
    const size_t before = Writes();
    EXPECT_EQ(api->genRandom(handle, ctx(), nullptr, 8), COSRet::ARGUMENTBAD);
    EXPECT_EQ(api->genRandom(handle, ctx(), nullptr, 0), COSRet::ARGUMENTBAD);
    EXPECT_EQ(Writes(), before);
}

// Covers the MAC math, the challenge checks, size queries, argument refusals and the largest
// command that still fits.
TEST_P(SKFBindingTest, CommandMac) {
    const Bytes key = kCommKey;
    const Bytes challenge = Counting(8, 0x11);
    // 7 + 32 bytes: a MAC input of 48 bytes.
    const Bytes cmd = Cat(Hex("84 16 00 01 00 00 20"), Counting(32, 0xA0));
    // Both ids yield the ExpectedMac value, which is always SM4-CBC, so the cipher mode bits of
    // the id do not change the MAC.
    for (uint32_t id : {0x402u, 0x401u}) {
        SCOPED_TRACE(id);
        peer->Expect(kChallengeApdu, challenge);
        Bytes mac(4, 0);
        // macLen carries the capacity in and the MAC length out.
        uint64_t macLen = mac.size();
        ASSERT_EQ(api->doCmdMAC(handle, ctx(), id, key.data(), key.size(), cmd.data(), cmd.size(), mac.data(), &macLen),
                  COSRet::OK);
        EXPECT_EQ(macLen, 4u);
        EXPECT_EQ(mac, ExpectedMac(key, challenge, cmd));
    }
    // CLA 80 is MACed as 84; bytes after the data are not read.
    const Bytes plainCla = Cat(Hex("80 1A 00 00 00 00 03 01 02 03"), Hex("00 10"));
    // Two extra challenge bytes: only the first eight are used as the IV half.
    peer->Expect(kChallengeApdu, Cat(challenge, Hex("FF FF")));
    Bytes mac(8, 0xAA);
    uint64_t macLen = mac.size();
    ASSERT_EQ(
        api->doCmdMAC(handle, ctx(), 0x402, key.data(), 16, plainCla.data(), plainCla.size(), mac.data(), &macLen),
        COSRet::OK);
    EXPECT_EQ(macLen, 4u);
    EXPECT_EQ(Bytes(mac.begin(), mac.begin() + 4), ExpectedMac(key, challenge, plainCla));
    // Only four bytes are written into the 8-byte buffer; the rest keeps its AA fill.
    EXPECT_EQ(Bytes(mac.begin() + 4, mac.end()), Bytes(4, 0xAA));
    EXPECT_TRUE(peer->Done());

    // A challenge of 7 bytes.
    peer->Expect(kChallengeApdu, Counting(7, 1));
    macLen = 4;
    EXPECT_EQ(api->doCmdMAC(handle, ctx(), 0x402, key.data(), 16, cmd.data(), cmd.size(), mac.data(), &macLen),
              COSRet::RECEIVE_DATA_INVALID);
    // Without the SM4 bit the challenge is spent, then refused.
    peer->Expect(kChallengeApdu, challenge);
    mac.assign(4, 0xAA);
    macLen = 4;
    // 0x101 lacks the SM4 bit: the challenge is fetched first (the peer expects it), then the call
    // answers NOT_SUPPORTED and leaves mac untouched.
    EXPECT_EQ(api->doCmdMAC(handle, ctx(), 0x101, key.data(), 16, cmd.data(), cmd.size(), mac.data(), &macLen),
              COSRet::NOT_SUPPORTED);
    EXPECT_EQ(mac, Bytes(4, 0xAA));
    EXPECT_TRUE(peer->Done());

    // Size query and short capacity, and refused arguments: nothing is sent.
    const size_t before = Writes();
    // A null output with macLen 0 is a size query: OK with 4 written back and no exchange.
    macLen = 0;
    EXPECT_EQ(api->doCmdMAC(handle, ctx(), 0x402, key.data(), 16, cmd.data(), cmd.size(), nullptr, &macLen),
              COSRet::OK);
    EXPECT_EQ(macLen, 4u);
    // Capacity 3 gives BUFFER_TOO_SMALL with the needed 4 written back, again without sending.
    macLen = 3;
    EXPECT_EQ(api->doCmdMAC(handle, ctx(), 0x402, key.data(), 16, cmd.data(), cmd.size(), mac.data(), &macLen),
              COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(macLen, 4u);
    // Each refusal is checked before the challenge is asked, since nothing was queued on the peer
    // and Writes() must not grow.
    struct Refusal {
        const char* what;
        uint32_t id;
        Bytes key;
        Bytes cmd;
        uint32_t ret;
    } refusals[] = {
        {"Lc beyond the command", 0x402, key, Bytes(cmd.begin(), cmd.end() - 1), COSRet::ARGUMENTBAD},
        {"no Lc", 0x402, key, Hex("84 16 00 01 00 00"), COSRet::ARGUMENTBAD},
        {"key of 15 bytes", 0x402, Bytes(key.begin(), key.end() - 1), cmd, COSRet::ARGUMENTBAD},
        {"Lc + 4 past 16 bits", 0x402, key, Cat(Hex("84 16 00 01 00 FF FC"), Bytes(0xFFFC, 0x33)),
         COSRet::DATA_LEN_ERROR},
        {"unknown id", 0x999, key, cmd, COSRet::ARGUMENTBAD},
    };
    // For "Lc + 4 past 16 bits", 0xFFFC + 4 = 0x10000 does not fit the 16-bit Lc of the MACed
    // header, hence DATA_LEN_ERROR rather than ARGUMENTBAD.
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        macLen = 4;
        EXPECT_EQ(api->doCmdMAC(handle, ctx(), r.id, r.key.data(), r.key.size(), r.cmd.data(), r.cmd.size(), mac.data(),
                                &macLen),
                  r.ret);
    }
    macLen = 4;
    // Null key, null command and null length pointer are each refused with ARGUMENTBAD.
    EXPECT_EQ(api->doCmdMAC(handle, ctx(), 0x402, nullptr, 16, cmd.data(), cmd.size(), mac.data(), &macLen),
              COSRet::ARGUMENTBAD);
    EXPECT_EQ(api->doCmdMAC(handle, ctx(), 0x402, key.data(), 16, nullptr, 0, mac.data(), &macLen),
              COSRet::ARGUMENTBAD);
    EXPECT_EQ(api->doCmdMAC(handle, ctx(), 0x402, key.data(), 16, cmd.data(), cmd.size(), mac.data(), nullptr),
              COSRet::ARGUMENTBAD);
    EXPECT_EQ(Writes(), before);

    // The longest Lc that fits.
    const Bytes longest = Cat(Hex("84 16 00 01 00 FF FB"), Bytes(0xFFFB, 0x33));
    peer->Expect(kChallengeApdu, challenge);
    macLen = 4;
    ASSERT_EQ(api->doCmdMAC(handle, ctx(), 0x402, key.data(), 16, longest.data(), longest.size(), mac.data(), &macLen),
              COSRet::OK);
    EXPECT_EQ(mac, ExpectedMac(key, challenge, longest));
}

// verifyPin makes two exchanges: the challenge, then the proof that ExpectedProof builds. A short
// challenge stops it after the first.
TEST_P(SKFBindingTest, VerifyPin) {
    const Bytes challenge = Counting(8, 0x31);
    struct Case {
        const char* what;
        uint8_t type;
        Bytes pin;
    } cases[] = {
        {"user PIN", 1, Hex("31 32 33 34 35 36")},
        {"administrator PIN of 16 bytes", 0, Counting(16, 0x41)},
        {"empty PIN", 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        peer->Expect(kChallengeApdu, challenge);
        // Expect with only the command queues an exchange with no reply data and the peer's
        // default status.
        peer->Expect(ExpectedProof(c.type, 0x0102, c.pin, challenge));
        const uint8_t empty = 0;
        // An empty PIN still passes a non-null pointer, because a null PIN is refused even with
        // length 0.
        const unsigned char* pin = c.pin.empty() ? &empty : c.pin.data();
        EXPECT_EQ(api->verifyPin(handle, ctx(), c.type, 0x0102, pin, c.pin.size()), COSRet::OK);
        EXPECT_TRUE(peer->Done());
    }
    const Bytes pin = Hex("31 32 33 34 35 36");
    // A wrong PIN.
    peer->Expect(kChallengeApdu, challenge);
    // Status 63 C2 maps to DEV_PIN_VERIFY_FAIL.
    peer->Expect(ExpectedProof(1, 7, pin, challenge), {}, 0x63C2);
    EXPECT_EQ(api->verifyPin(handle, ctx(), 1, 7, pin.data(), pin.size()), COSRet::DEV_PIN_VERIFY_FAIL);
    // A short challenge ends it before the proof.
    peer->Expect(kChallengeApdu, Counting(7, 1));
    EXPECT_EQ(api->verifyPin(handle, ctx(), 1, 7, pin.data(), pin.size()), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_TRUE(peer->Done());

    // Refused before anything is derived or sent.
    const size_t before = Writes();
    // PIN type 2 is refused, matching checkPinType, which accepts only 0 and 1.
    EXPECT_EQ(api->verifyPin(handle, ctx(), 2, 7, pin.data(), pin.size()), COSRet::ARGUMENTBAD);
    EXPECT_EQ(api->verifyPin(handle, ctx(), 2, 7, nullptr, 0), COSRet::ARGUMENTBAD);
    EXPECT_EQ(api->verifyPin(handle, ctx(), 1, 7, nullptr, 0), COSRet::ARGUMENTBAD);
    const Bytes long17 = Counting(17, 1);
    // 17 bytes exceed the 16-byte PIN field and give DATA_LEN_ERROR, not ARGUMENTBAD.
    EXPECT_EQ(api->verifyPin(handle, ctx(), 1, 7, long17.data(), long17.size()), COSRet::DATA_LEN_ERROR);
    EXPECT_EQ(Writes(), before);
}

// The PIN copy, its digest, the PIN key and the plain block are cleared
// before their memory is given back, on success and on failure.
TEST_P(SKFBindingTest, PinTracesAreWiped) {
    const Bytes pin = Hex("31 32 33 34 35 36");
    const Bytes challenge = Counting(8, 0x31);
    // The log collects each wipe as a size and flag pair while it is alive. WipedInOrder compares
    // that sequence with the expected one.
    qvtest::WipeLog log;
    std::vector<std::pair<size_t, bool>>& wipes = log.wipes;
    peer->Expect(kChallengeApdu, challenge);
    peer->Expect(ExpectedProof(1, 1, pin, challenge));
    EXPECT_EQ(api->verifyPin(handle, ctx(), 1, 1, pin.data(), pin.size()), COSRet::OK);
    // Digest and PIN field, the plain block, the PIN key.
    const std::vector<std::pair<size_t, bool>> done = {{64, true}, {16, true}, {16, true}, {16, true}};
    EXPECT_TRUE(qvtest::WipedInOrder(wipes, done));
    wipes.clear();
    peer->Expect(kChallengeApdu, Counting(7, 1));
    EXPECT_EQ(api->verifyPin(handle, ctx(), 1, 1, pin.data(), pin.size()), COSRet::RECEIVE_DATA_INVALID);
    // On the short-challenge failure only three wipes are expected, one fewer than on success.
    const std::vector<std::pair<size_t, bool>> failed = {{64, true}, {16, true}, {16, true}};
    EXPECT_TRUE(qvtest::WipedInOrder(wipes, failed));
}

// Only the serial binding hands its sender's key block on (to the challenge
// and the proof alike); the others send plain whatever their sender holds.
TEST_P(SKFBindingTest, CryptParameter) {
    const Bytes pin = Hex("31 32 33 34 35 36");
    const Bytes challenge = Counting(8, 0x31);
    peer->Expect(kChallengeApdu, challenge);
    peer->Expect(ExpectedProof(1, 1, pin, challenge));
    ASSERT_EQ(api->verifyPin(handle, ctx(), 1, 1, pin.data(), pin.size()), COSRet::OK);
    // Before the key block is installed, every binding sends both commands plain.
    EXPECT_EQ(peer->Encrypted(), (std::vector<bool>{false, false}));
    ASSERT_TRUE(peer->Done());

    // installKey and sendsEncrypted come from the binding case; only the serial binding's case
    // sends encrypted.
    GetParam().installKey(sender.get());
    const bool enc = GetParam().sendsEncrypted;
    peer->Expect(kChallengeApdu, challenge);
    peer->Expect(ExpectedProof(1, 1, pin, challenge));
    ASSERT_EQ(api->verifyPin(handle, ctx(), 1, 1, pin.data(), pin.size()), COSRet::OK);
    // Both the challenge and the proof follow the same flag once the key is in place.
    EXPECT_EQ(peer->Encrypted(), (std::vector<bool>{enc, enc}));
    ASSERT_TRUE(peer->Done());

    const Bytes cmd = Cat(Hex("84 16 00 01 00 00 04"), Counting(4, 1));
    peer->Expect(kChallengeApdu, challenge);
    Bytes mac(4);
    uint64_t macLen = 4;
    // doCmdMAC makes a single exchange (the challenge), so Encrypted() holds one entry.
    ASSERT_EQ(api->doCmdMAC(handle, ctx(), 0x402, kCommKey.data(), 16, cmd.data(), cmd.size(), mac.data(), &macLen),
              COSRet::OK);
    EXPECT_EQ(peer->Encrypted(), (std::vector<bool>{enc}));
}

// ---- the operations of the device, PINs, applications, files, containers
// and certificates: one table of golden cases, run on every binding ----

const Bytes kName10 = Hex("46 49 4C 45 30 31 2E 44 41 54");  // "FILE01.DAT"
// 10000 bytes make the read and write cases span three chunks.
const Bytes kFile = Counting(10000, 7);
const Bytes kCert = Counting(300, 3);
const Bytes kCert256 = Counting(256, 9);
// 234 bytes, the part of the device info the getDevInfo case compares.
const Bytes kDevInfo = Counting(234, 5);

// Each Golden holds a name, a script of exchanges (command, reply data, status), the call and its
// expected result. An empty script means the call must be refused before sending anything.
std::vector<Golden> GoldenCases() {
    std::vector<Golden> g;
    const Bytes label32 = Counting(32, 0x41);
    g.push_back({"setLabel 32 bytes",
                 {{Case3(0x02, 0, 0, label32)}},
                 [=](SKFAPI& a, void* h, void* c) { return a.setLabel(h, c, label32.data(), 32); },
                 COSRet::OK});
    // One byte over the 32-byte label gives DATA_LEN_ERROR with no exchange.
    g.push_back({"setLabel 33 bytes",
                 {},
                 [](SKFAPI& a, void* h, void* c) {
                     const Bytes l(33, 0x41);
                     return a.setLabel(h, c, l.data(), l.size());
                 },
                 COSRet::DATA_LEN_ERROR});
    // Two extra reply bytes are ignored; the first 234 of the info must equal kDevInfo.
    g.push_back({"getDevInfo",
                 {{Case2(0x04, 0, 0, 0), Cat(kDevInfo, Hex("EE EE"))}},
                 [](SKFAPI& a, void* h, void* c) {
                     _COSAPI_SKF_DevInfo info;
                     const uint32_t r = a.getDevInfo(h, c, &info);
                     EXPECT_EQ(Bytes(reinterpret_cast<uint8_t*>(&info), reinterpret_cast<uint8_t*>(&info) + 234),
                               kDevInfo);
                     return r;
                 },
                 COSRet::OK});
    // One byte short of 234 is refused and the struct is left unwritten (first byte still 5A).
    g.push_back({"getDevInfo 233 bytes",
                 {{Case2(0x04, 0, 0, 0), Counting(233, 1)}},
                 [](SKFAPI& a, void* h, void* c) {
                     _COSAPI_SKF_DevInfo info;
                     memset(&info, 0x5A, sizeof(info));
                     const uint32_t r = a.getDevInfo(h, c, &info);
                     EXPECT_EQ(reinterpret_cast<uint8_t*>(&info)[0], 0x5A);
                     return r;
                 },
                 COSRet::RECEIVE_DATA_INVALID});
    const Bytes auth = Counting(16, 0x60);
    // Each id maps to its own P2: 0x401 to 0, 0x102 to 2, 0x201 to 1, 0x501 to 2.
    for (auto [id, p2] : std::vector<std::pair<uint32_t, uint8_t>>{{0x401, 0}, {0x102, 2}, {0x201, 1}, {0x501, 2}}) {
        g.push_back({"devAuth",
                     {{Case3(0x10, 0, p2, auth)}},
                     [=](SKFAPI& a, void* h, void* c) { return a.devAuth(h, c, id, auth.data(), auth.size()); },
                     COSRet::OK});
    }
    // 0x2001 has no P2 here and is refused without an exchange.
    g.push_back({"devAuth 0x2001",
                 {},
                 [=](SKFAPI& a, void* h, void* c) { return a.devAuth(h, c, 0x2001, auth.data(), auth.size()); },
                 COSRet::ARGUMENTBAD});
    g.push_back({"changeDevAuthKey_Plain",
                 {{Case3(0x12, 0, 0, auth)}},
                 [=](SKFAPI& a, void* h, void* c) { return a.changeDevAuthKey_Plain(h, c, auth.data(), auth.size()); },
                 COSRet::OK});
    // The three reply bytes land in the three PinInfo fields in order.
    g.push_back({"getPinInfo",
                 {{Hex("80 14 00 01 00 00 02 01 02 00 03"), Hex("0A 06 01")}},
                 [](SKFAPI& a, void* h, void* c) {
                     _COSAPI_SKF_PinInfo info{};
                     const uint32_t r = a.getPinInfo(h, c, 1, 0x0102, &info);
                     EXPECT_EQ(info.bPinInfo1, 0x0A);
                     EXPECT_EQ(info.bPinInfo2, 0x06);
                     EXPECT_EQ(info.bPinInfo3, 0x01);
                     return r;
                 },
                 COSRet::OK});
    // Unlike getDevInfo, getPinInfo refuses a reply with one extra byte, so its length must match
    // exactly.
    g.push_back({"getPinInfo 4 bytes",
                 {{Hex("80 14 00 01 00 00 02 01 02 00 03"), Hex("0A 06 01 00")}},
                 [](SKFAPI& a, void* h, void* c) {
                     _COSAPI_SKF_PinInfo info{};
                     return a.getPinInfo(h, c, 1, 0x0102, &info);
                 },
                 COSRet::RECEIVE_DATA_INVALID});
    g.push_back({"clearSecureState",
                 {{Hex("80 1C 00 00 00 00 02 00 01")}},
                 [](SKFAPI& a, void* h, void* c) { return a.clearSecureState(h, c, 1); },
                 COSRet::OK});

    // Applications.
    g.push_back({"createApplication",
                 {{Case3(0x20, 0, 0, Cat(Cat(Bytes(48, 0), Hex("00 00 00 0A")), Bytes(28, 0)))}},
                 [](SKFAPI& a, void* h, void* c) {
                     // The body is 48 zeros, 00 00 00 0A (the retry count 10, big-endian) and 28
                     // zeros: the struct laid out field by field.
                     Struct_cosAPPLICATIONINFO info;
                     memset(&info, 0, sizeof(info));
                     info.ulAdminPinRetryCount = 10;
                     return a.createApplication(h, c, &info);
                 },
                 COSRet::OK});
    // Two calls, two exchanges. An empty list answers a length of 1 and writes one 00, leaving the
    // other three bytes at AA.
    g.push_back({"enumApplication empty",
                 {{Case2(0x22, 0, 0, 0)}, {Case2(0x22, 0, 0, 0)}},
                 [](SKFAPI& a, void* h, void* c) {
                     uint64_t len = 0;
                     EXPECT_EQ(a.enumApplication(h, c, nullptr, &len), COSRet::OK);
                     EXPECT_EQ(len, 1u);
                     Bytes out(4, 0xAA);
                     len = out.size();
                     const uint32_t r = a.enumApplication(h, c, out.data(), &len);
                     EXPECT_EQ(len, 1u);
                     EXPECT_EQ(out, Hex("00 AA AA AA"));
                     return r;
                 },
                 COSRet::OK});
    // A 5-byte list in 4 bytes of room: BUFFER_TOO_SMALL, and len still reads 4 afterwards.
    g.push_back({"enumApplication list, short buffer",
                 {{Case2(0x22, 0, 0, 0), Hex("41 00 42 00 00")}},
                 [](SKFAPI& a, void* h, void* c) {
                     Bytes out(4, 0xAA);
                     uint64_t len = out.size();
                     const uint32_t r = a.enumApplication(h, c, out.data(), &len);
                     EXPECT_EQ(len, 4u);
                     return r;
                 },
                 COSRet::BUFFER_TOO_SMALL});
    g.push_back({"deleteApplication",
                 {{Case3(0x24, 0, 0, Hex("41 50 50"))}},
                 [](SKFAPI& a, void* h, void* c) {
                     const Bytes n = Hex("41 50 50");
                     return a.deleteApplication(h, c, n.data(), n.size());
                 },
                 COSRet::OK});
    // From the 10-byte reply, bytes 0..3 give ulOpenInfo (big-endian 0x01020304) and bytes 8..9
    // give usOpenInfo2 (0x090A).
    g.push_back({"openApplication",
                 {{Case4(0x26, 0, 0, Hex("41 50 50"), 10), Hex("01 02 03 04 05 06 07 08 09 0A")}},
                 [](SKFAPI& a, void* h, void* c) {
                     const Bytes n = Hex("41 50 50");
                     _COSAPI_SKF_AppOpenInfo info{};
                     const uint32_t r = a.openApplication(h, c, n.data(), n.size(), &info);
                     EXPECT_EQ(info.ulOpenInfo, 0x01020304u);
                     EXPECT_EQ(info.usOpenInfo2, 0x090A);
                     return r;
                 },
                 COSRet::OK});
    // Nine bytes are refused and info keeps its zero value.
    g.push_back({"openApplication 9 bytes",
                 {{Case4(0x26, 0, 0, Hex("41 50 50"), 10), Counting(9, 1)}},
                 [](SKFAPI& a, void* h, void* c) {
                     const Bytes n = Hex("41 50 50");
                     _COSAPI_SKF_AppOpenInfo info{};
                     const uint32_t r = a.openApplication(h, c, n.data(), n.size(), &info);
                     EXPECT_EQ(info.ulOpenInfo, 0u);
                     return r;
                 },
                 COSRet::RECEIVE_DATA_INVALID});
    g.push_back({"closeApplication",
                 {{Hex("80 28 00 00 00 00 02 00 07")}},
                 [](SKFAPI& a, void* h, void* c) { return a.closeApplication(h, c, 7); },
                 COSRet::OK});

    // Files.
    g.push_back({"createFile",
                 {{Case3(0x30, 0x01, 0x02, Cat(Cat(Bytes(32, 0), Hex("00 01 02 03")), Bytes(8, 0)))}},
                 [](SKFAPI& a, void* h, void* c) {
                     _COSAPI_SKF_FileAttr attr;
                     memset(&attr, 0, sizeof(attr));
                     attr.ulFileSize = 0x00010203;
                     return a.createFile(h, c, 0x0102, &attr);
                 },
                 COSRet::OK});
    g.push_back({"deleteFile",
                 {{Case3(0x32, 0x01, 0x02, kName10)}},
                 [](SKFAPI& a, void* h, void* c) { return a.deleteFile(h, c, 0x0102, kName10.data(), 10); },
                 COSRet::OK});
    g.push_back({"enumFiles",
                 {{Case2(0x34, 0x01, 0x02, 0), Hex("46 00 00")}},
                 [](SKFAPI& a, void* h, void* c) {
                     Bytes out(3);
                     uint64_t len = out.size();
                     const uint32_t r = a.enumFiles(h, c, 0x0102, out.data(), &len);
                     EXPECT_EQ(out, Hex("46 00 00"));
                     return r;
                 },
                 COSRet::OK});
    // Reply bytes 0..3 decode to 0x2710 = 10000 for the size; the last four give write rights
    // 0xFF.
    g.push_back({"getFileInfo",
                 {{Case4(0x36, 0x01, 0x02, kName10, 12), Hex("00 00 27 10 00 00 00 11 00 00 00 FF")}},
                 [](SKFAPI& a, void* h, void* c) {
                     _COSAPI_SKF_FileInfo info{};
                     const uint32_t r = a.getFileInfo(h, c, 0x0102, kName10.data(), 10, &info);
                     EXPECT_EQ(info.ulFileSize, 10000u);
                     EXPECT_EQ(info.ulWriteRights, 0xFFu);
                     return r;
                 },
                 COSRet::OK});
    // Reads go in chunks of 4096 with the offset advancing: 0, 4096 and 8192, and 10000 - 8192 =
    // 1808 for the last.
    g.push_back({"readFile 10000 bytes",
                 {{Case4(0x38, 0, 0, ReadBody(1, 0, 4096, kName10), 10000), Slice(kFile, 0, 4096)},
                  {Case4(0x38, 0, 0, ReadBody(1, 4096, 4096, kName10), 10000), Slice(kFile, 4096, 4096)},
                  {Case4(0x38, 0, 0, ReadBody(1, 8192, 1808, kName10), 10000), Slice(kFile, 8192, 1808)}},
                 [](SKFAPI& a, void* h, void* c) {
                     Bytes out(12000, 0);
                     uint64_t len = out.size();
                     const uint32_t r = a.readFile(h, c, 1, 0, 10000, kName10.data(), 10, out.data(), &len);
                     EXPECT_EQ(len, 10000u);
                     EXPECT_EQ(Slice(out, 0, 10000), kFile);
                     return r;
                 },
                 COSRet::OK});
    // Starting at offset 100, the chunks begin at 100 and 4196.
    g.push_back({"readFile 8192 bytes",
                 {{Case4(0x38, 0, 0, ReadBody(1, 100, 4096, kName10), 8192), Slice(kFile, 0, 4096)},
                  {Case4(0x38, 0, 0, ReadBody(1, 4196, 4096, kName10), 8192), Slice(kFile, 4096, 4096)}},
                 [](SKFAPI& a, void* h, void* c) {
                     Bytes out(8192, 0);
                     uint64_t len = out.size();
                     return a.readFile(h, c, 1, 100, 8192, kName10.data(), 10, out.data(), &len);
                 },
                 COSRet::OK});
    // A chunk of 100 bytes instead of 4096 ends the read at 4096 + 100 = 4196 bytes, still OK.
    // Output past that keeps its EE fill.
    g.push_back({"readFile short chunk ends the read",
                 {{Case4(0x38, 0, 0, ReadBody(1, 0, 4096, kName10), 10000), Slice(kFile, 0, 4096)},
                  {Case4(0x38, 0, 0, ReadBody(1, 4096, 4096, kName10), 10000), Slice(kFile, 4096, 100)}},
                 [](SKFAPI& a, void* h, void* c) {
                     Bytes out(10000, 0xEE);
                     uint64_t len = out.size();
                     const uint32_t r = a.readFile(h, c, 1, 0, 10000, kName10.data(), 10, out.data(), &len);
                     EXPECT_EQ(len, 4196u);
                     EXPECT_EQ(Slice(out, 0, 4196), Slice(kFile, 0, 4196));
                     EXPECT_EQ(out[4196], 0xEE);
                     return r;
                 },
                 COSRet::OK});
    // 101 bytes for 100 asked is refused.
    g.push_back({"readFile chunk longer than asked",
                 {{Case4(0x38, 0, 0, ReadBody(1, 0, 100, kName10), 100), Counting(101, 1)}},
                 [](SKFAPI& a, void* h, void* c) {
                     Bytes out(100, 0);
                     uint64_t len = out.size();
                     return a.readFile(h, c, 1, 0, 100, kName10.data(), 10, out.data(), &len);
                 },
                 COSRet::RECEIVE_DATA_INVALID});
    // 65000 + 536 = 65536: the read may end exactly at the 16-bit end.
    g.push_back({"readFile up to the 16-bit end",
                 {{Case4(0x38, 0, 0, ReadBody(1, 65000, 536, kName10), 536), Counting(536, 1)}},
                 [](SKFAPI& a, void* h, void* c) {
                     Bytes out(536, 0);
                     uint64_t len = out.size();
                     return a.readFile(h, c, 1, 65000, 536, kName10.data(), 10, out.data(), &len);
                 },
                 COSRet::OK});
    // 65530 + 4200 passes 65536, so it is refused before anything is sent.
    g.push_back({"readFile past 65,536 (would wrap)",
                 {},
                 [](SKFAPI& a, void* h, void* c) {
                     Bytes out(4200, 0);
                     uint64_t len = out.size();
                     return a.readFile(h, c, 1, 65530, 4200, kName10.data(), 10, out.data(), &len);
                 },
                 COSRet::ARGUMENTBAD});
    // A name of 0x10000 bytes cannot be given in 16 bits: DATA_LEN_ERROR.
    g.push_back({"readFile name length past 16 bits",
                 {},
                 [](SKFAPI& a, void* h, void* c) {
                     const Bytes name(0x10000, 0x41);
                     Bytes out(10, 0);
                     uint64_t len = out.size();
                     return a.readFile(h, c, 1, 0, 10, name.data(), name.size(), out.data(), &len);
                 },
                 COSRet::DATA_LEN_ERROR});
    // A capacity of 50 for 100 bytes asked gives BUFFER_TOO_SMALL with len left at 50. A null
    // output answers len 100 from the asked length; neither call exchanges anything.
    g.push_back({"readFile capacity 50, size query",
                 {},
                 [](SKFAPI& a, void* h, void* c) {
                     Bytes out(100, 0);
                     uint64_t len = 50;
                     EXPECT_EQ(a.readFile(h, c, 1, 0, 100, kName10.data(), 10, out.data(), &len),
                               COSRet::BUFFER_TOO_SMALL);
                     EXPECT_EQ(len, 50u);
                     len = 100;
                     const uint32_t r = a.readFile(h, c, 1, 0, 100, kName10.data(), 10, nullptr, &len);
                     EXPECT_EQ(len, 100u);
                     return r;
                 },
                 COSRet::OK});
    // With a 10-byte name the data go in chunks of 4076: offsets 5, 5 + 4076 and 5 + 8152, with
    // 10000 - 8152 = 1848 last.
    g.push_back({"writeFile 10000 bytes, 10-byte name",
                 {{Case3(0x3A, 0, 0, WriteBody(1, 5, kName10, Slice(kFile, 0, 4076)))},
                  {Case3(0x3A, 0, 0, WriteBody(1, 5 + 4076, kName10, Slice(kFile, 4076, 4076)))},
                  {Case3(0x3A, 0, 0, WriteBody(1, 5 + 8152, kName10, Slice(kFile, 8152, 1848)))}},
                 [](SKFAPI& a, void* h, void* c) {
                     return a.writeFile(h, c, 1, 5, kName10.data(), 10, kFile.data(), kFile.size());
                 },
                 COSRet::OK});
    g.push_back(
        {"writeFile 4076 bytes",
         {{Case3(0x3A, 0, 0, WriteBody(1, 0, kName10, Slice(kFile, 0, 4076)))}},
         [](SKFAPI& a, void* h, void* c) { return a.writeFile(h, c, 1, 0, kName10.data(), 10, kFile.data(), 4076); },
         COSRet::OK});
    // 65530 + 100 passes 65536, so it is refused without sending.
    g.push_back(
        {"writeFile past 65,536 (would wrap)",
         {},
         [](SKFAPI& a, void* h, void* c) { return a.writeFile(h, c, 1, 65530, kName10.data(), 10, kFile.data(), 100); },
         COSRet::ARGUMENTBAD});
    // 0x10000 data bytes behind a 4086-byte name give DATA_LEN_ERROR.
    g.push_back({"writeFile name of 4086 bytes, 65,536 data bytes",
                 {},
                 [](SKFAPI& a, void* h, void* c) {
                     const Bytes name(4086, 0x41);
                     const Bytes data(0x10000, 0x42);
                     return a.writeFile(h, c, 1, 0, name.data(), name.size(), data.data(), data.size());
                 },
                 COSRet::DATA_LEN_ERROR});
    // The same 4086-byte name with 100 data bytes fits in a single command.
    g.push_back({"writeFile name of 4086 bytes: one command",
                 {{Case3(0x3A, 0, 0, WriteBody(1, 0, Bytes(4086, 0x41), Slice(kFile, 0, 100)))}},
                 [](SKFAPI& a, void* h, void* c) {
                     const Bytes name(4086, 0x41);
                     return a.writeFile(h, c, 1, 0, name.data(), name.size(), kFile.data(), 100);
                 },
                 COSRet::OK});

    // Containers and certificates.
    const Bytes name64 = Counting(64, 0x30);
    // The body is the application id 00 01 and the name. The container id is read big-endian from
    // the first two reply bytes; the third is ignored.
    g.push_back({"createContainer 64-byte name",
                 {{Case4(0x40, 0, 0, Cat(Hex("00 01"), name64), 2), Hex("12 34 56")}},
                 [=](SKFAPI& a, void* h, void* c) {
                     uint16_t id = 0;
                     const uint32_t r = a.createContainer(h, c, 1, name64.data(), 64, &id);
                     EXPECT_EQ(id, 0x1234);
                     return r;
                 },
                 COSRet::OK});
    // Names are limited to 64 bytes; 65 is refused before sending.
    g.push_back({"createContainer 65-byte name",
                 {},
                 [](SKFAPI& a, void* h, void* c) {
                     const Bytes n(65, 0x30);
                     uint16_t id = 0;
                     return a.createContainer(h, c, 1, n.data(), n.size(), &id);
                 },
                 COSRet::ARGUMENTBAD});
    // A 1-byte reply cannot hold a container id; the call fails and leaves id at 7.
    g.push_back({"openContainer 1-byte reply",
                 {{Case4(0x42, 0, 0, Hex("00 01 43"), 2), Hex("12")}},
                 [](SKFAPI& a, void* h, void* c) {
                     const Bytes n = Hex("43");
                     uint16_t id = 7;
                     const uint32_t r = a.openContainer(h, c, 1, n.data(), n.size(), &id);
                     EXPECT_EQ(id, 7);
                     return r;
                 },
                 COSRet::RECEIVE_DATA_INVALID});
    g.push_back({"closeContainer",
                 {{Hex("80 44 00 00 00 00 04 00 01 00 02")}},
                 [](SKFAPI& a, void* h, void* c) { return a.closeContainer(h, c, 1, 2); },
                 COSRet::OK});
    g.push_back({"enumContainer",
                 {{Hex("80 46 00 00 00 00 02 00 01"), Hex("43 00 00")}},
                 [](SKFAPI& a, void* h, void* c) {
                     Bytes out(8, 0);
                     uint64_t len = out.size();
                     const uint32_t r = a.enumContainer(h, c, 1, out.data(), &len);
                     EXPECT_EQ(Slice(out, 0, len), Hex("43 00 00"));
                     return r;
                 },
                 COSRet::OK});
    // An empty container list is refused, unlike an empty application list, which answers length
    // 1.
    g.push_back({"enumContainer empty",
                 {{Hex("80 46 00 00 00 00 02 00 01")}},
                 [](SKFAPI& a, void* h, void* c) {
                     uint64_t len = 0;
                     return a.enumContainer(h, c, 1, nullptr, &len);
                 },
                 COSRet::RECEIVE_DATA_INVALID});
    g.push_back({"deleteContainer",
                 {{Case3(0x48, 0, 0, Hex("00 01 43"))}},
                 [](SKFAPI& a, void* h, void* c) {
                     const Bytes n = Hex("43");
                     return a.deleteContainer(h, c, 1, n.data(), n.size());
                 },
                 COSRet::OK});
    // After 00 01 00 02 01 comes the certificate length 00 00 01 2C = 300, then the certificate.
    g.push_back(
        {"importCertificate 300 bytes",
         {{Case3(0x4C, 0, 0, Cat(Hex("00 01 00 02 01 00 00 01 2C"), kCert))}},
         [](SKFAPI& a, void* h, void* c) { return a.importCertificate(h, c, 1, 2, 1, kCert.data(), kCert.size()); },
         COSRet::OK});
    const Bytes exportApdu = Hex("80 4E 01 00 00 00 04 00 01 00 02 00 00");
    const Bytes exportReply = Cat(Hex("00 00 01 00"), kCert256);
    // Every call sends the command again: the size query, the short buffer and the real read, so
    // three exchanges. The reply's 00 00 01 00 gives length 256.
    g.push_back({"exportCertificate, two calls",
                 {{exportApdu, exportReply}, {exportApdu, exportReply}, {exportApdu, exportReply}},
                 [](SKFAPI& a, void* h, void* c) {
                     uint64_t len = 0;
                     EXPECT_EQ(a.exportCertificate(h, c, 1, 2, 1, nullptr, &len), COSRet::OK);
                     EXPECT_EQ(len, 256u);
                     Bytes out(256, 0);
                     len = 255;
                     EXPECT_EQ(a.exportCertificate(h, c, 1, 2, 1, out.data(), &len), COSRet::BUFFER_TOO_SMALL);
                     // On BUFFER_TOO_SMALL len still reads the caller's 255.
                     EXPECT_EQ(len, 255u);
                     len = 256;
                     const uint32_t r = a.exportCertificate(h, c, 1, 2, 1, out.data(), &len);
                     EXPECT_EQ(out, kCert256);
                     return r;
                 },
                 COSRet::OK});
    // The reply declares 257 bytes but carries 256, so the call is refused.
    g.push_back({"exportCertificate length past the reply",
                 {{exportApdu, Cat(Hex("00 00 01 01"), kCert256)}},
                 [](SKFAPI& a, void* h, void* c) {
                     uint64_t len = 0;
                     return a.exportCertificate(h, c, 1, 2, 1, nullptr, &len);
                 },
                 COSRet::RECEIVE_DATA_INVALID});
    g.push_back({"a refusal of the key",
                 {{Case3(0x24, 0, 0, Hex("41")), {}, 0x6A82}},
                 [](SKFAPI& a, void* h, void* c) {
                     const Bytes n = Hex("41");
                     return a.deleteApplication(h, c, n.data(), n.size());
                 },
                 COSRet::FILE_NOT_FOUND});
    return g;
}

// Runs the same table as the test below, without the key block installed.
TEST_P(SKFBindingTest, GoldenOperations) {
    RunGolden(GoldenCases(), *api, handle, ctx(), *peer, *fake);
}

// With the sender's key block installed the serial binding sends these
// operations encrypted; the others plain.
TEST_P(SKFBindingTest, GoldenOperationsUnderCryptParameter) {
    GetParam().installKey(sender.get());
    for (const Golden& c : GoldenCases()) {
        SCOPED_TRACE(c.what);
        for (const ApduStep& s : c.script) peer->Expect(s.apdu, s.data, s.sw);
        EXPECT_EQ(c.call(*api, handle, ctx()), c.ret);
        for (bool e : peer->Encrypted()) EXPECT_EQ(e, GetParam().sendsEncrypted);
        EXPECT_TRUE(peer->Done());
    }
}

TEST_P(SKFBindingTest, RawCommand) {
    const std::string name = GetParam().name;
    // Bindings whose frame carries a byte stream as it carries an APDU; the
    // serial binding sends the caller's bytes unframed, and the UART binding
    // in its packets, where the key reads module frames: there the caller's
    // bytes are a module frame it built, and the whole reply frame comes back.
    const bool moduleFrame = name == "SKFSerial" || name == "SKFUartUKey";
    const Bytes apdu = Hex("00 A4 04 00 00 00 02 3F 00");
    const Bytes cmd = moduleFrame ? qvtest::EncodeFrame(apdu) : apdu;
    // The expected raw reply is the data followed by the status word big-endian, inside a module
    // frame when moduleFrame is set.
    auto replyOf = [&](const Bytes& data, uint16_t sw) {
        const Bytes answer = Cat(data, Be16(sw));
        return moduleFrame ? qvtest::EncodeFrame(answer) : answer;
    };
    // An error status comes back as bytes with result 0.
    peer->Expect(apdu, Hex("01 02"), 0x6A82);
    Bytes out(64, 0);
    uint64_t len = out.size();
    ASSERT_EQ(api->sendCommand(handle, ctx(), cmd.data(), cmd.size(), out.data(), &len), COSRet::OK);
    const Bytes expected = replyOf(Hex("01 02"), 0x6A82);
    EXPECT_EQ(Slice(out, 0, len), expected);
    // The two-call rule: each call sends the command.
    peer->Expect(apdu, Hex("01 02"), 0x6A82);
    peer->Expect(apdu, Hex("01 02"), 0x6A82);
    peer->Expect(apdu, Hex("01 02"), 0x6A82);
    len = 0;
    ASSERT_EQ(api->sendCommand(handle, ctx(), cmd.data(), cmd.size(), nullptr, &len), COSRet::OK);
    EXPECT_EQ(len, expected.size());
    len = expected.size() - 1;
    // On BUFFER_TOO_SMALL len still reads the caller's capacity, expected.size() - 1.
    EXPECT_EQ(api->sendCommand(handle, ctx(), cmd.data(), cmd.size(), out.data(), &len), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(len, expected.size() - 1);
    len = expected.size();
    EXPECT_EQ(api->sendCommand(handle, ctx(), cmd.data(), cmd.size(), out.data(), &len), COSRet::OK);
    // The first call and the three of the two-call rule.
    EXPECT_EQ(peer->Commands().size(), 4u);
    ASSERT_TRUE(peer->Done());
    // Refused before anything is sent.
    const size_t before = Writes();
    // A null command and a null length pointer are refused before any write.
    EXPECT_EQ(api->sendCommand(handle, ctx(), nullptr, 0, out.data(), &len), COSRet::ARGUMENTBAD);
    EXPECT_EQ(api->sendCommand(handle, ctx(), cmd.data(), cmd.size(), out.data(), nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(Writes(), before);
    // The empty-command case is skipped for module-frame bindings.
    if (moduleFrame) return;
    // An empty command: an empty stream in the binding's frame.
    peer->Expect({}, {}, 0x9000);
    len = out.size();
    const uint8_t none = 0;
    EXPECT_EQ(api->sendCommand(handle, ctx(), &none, 0, out.data(), &len), COSRet::OK);
    EXPECT_EQ(Slice(out, 0, len), Hex("90 00"));
}

// Names each instance after its BindingCase's name field.
INSTANTIATE_TEST_SUITE_P(Bindings, SKFBindingTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BindingCase>& info) { return info.param.name; });

// The frames around one APDU on each transport, as the test codecs make them.
TEST(SKFBindingFrames, OneApduInEachFrame) {
    const Bytes apdu = kChallengeApdu;
    for (const BindingCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh transport, sender, binding and peer per case, so each case's writes are captured
        // apart.
        FakeTransport fake(c.devType + 1, {"skf1"});
        std::unique_ptr<BaseAPIEx> sender = c.sender();
        std::unique_ptr<SKFAPI> api = c.binding(sender.get());
        SKFPeer peer(fake, c.link());
        void* handle = nullptr;
        const _DEVIO_ENUM_ELEMENT e = fake.Element("skf1");
        ASSERT_EQ(DeviceIo_Connect_Ex(&e, nullptr, &handle), DevIoRet::OK);
        peer.Expect(apdu, Counting(8, 1));
        Bytes out(8);
        ASSERT_EQ(api->genRandom(handle, nullptr, out.data(), out.size()), COSRet::OK);
        EXPECT_TRUE(peer.Done());
        Bytes written;
        // All write transfers are joined, so a frame split across several writes compares as one
        // stream.
        for (const auto& t : fake.Sends())
            if (t.direction == DEVIO_DIRECTION_WRITE) written = Cat(written, t.sent);
        const std::string name = c.name;
        if (name == "SKFKey") {
            // SKFKey uses D0 where the others use C0; the 7-byte head and the APDU are padded to
            // 64 bytes.
            const Bytes first = Cat(Cat(Hex("4B 57 4F 44 D0 00 07"), apdu), Bytes(64 - 7 - 7, 0));
            EXPECT_EQ(written, first);
        } else if (name == "SKFUKey") {
            EXPECT_EQ(written, Cat(Hex("4B 57 4F 44 C0 00 07"), apdu));
        } else if (name == "SKFUartUKey") {
            // The APDU inside a module frame, flag 0, inside one packet.
            const Bytes frame = Cat(Cat(Hex("EF 01 FF FF 00 00 00 07"), apdu), Bytes(2));
            // The packet's length byte 0x11 = 17 equals the frame: 8 bytes of head, the 7-byte
            // APDU, 2 trailing bytes. Those last two are not compared.
            ASSERT_EQ(written.size(), 7 + frame.size());
            EXPECT_EQ(Bytes(written.begin(), written.begin() + 15),
                      Cat(Hex("4B 57 4F 44 C0 00 11"), Bytes(frame.begin(), frame.begin() + 8)));
            EXPECT_EQ(Bytes(written.begin() + 15, written.end() - 2), apdu);
        } else if (name == "Dravel4202") {
            // One 512-byte block: "SAFE", the id, 70 04, the length, the checksum, the APDU, zeros.
            ASSERT_EQ(written.size(), 512u);
            uint16_t id = 0;
            uint8_t kind = 0;
            Bytes payload;
            ASSERT_TRUE(qvtest::dravel::ParseCommand(written, &id, &kind, &payload));
            EXPECT_EQ(kind, 4);
            EXPECT_EQ(payload, apdu);
            EXPECT_EQ(Bytes(written.begin() + 6, written.begin() + 10), Hex("70 04 00 07"));
        } else if (name == "DiskQX206") {
            // One 512-byte block: the magic, the APDU's length, the APDU, zeros.
            EXPECT_EQ(written, Cat(Cat(Hex("4B 57 4F 44 C0 00 07"), apdu), Bytes(512 - 7 - 7, 0)));
        } else if (name == "SKFSPIKey") {
            EXPECT_EQ(written, Cat(Hex("4B 57 4F 44 C0 00 07"), apdu));
        } else if (name == "CommMassExSKF") {
            // One block behind the write CDB: the magic, the length, the APDU, zeros.
            EXPECT_EQ(written, qvtest::massex::Transfer(qvtest::massex::Mode::Write, qvtest::massex::LengthBody(apdu)));
        } else {
            // The remaining case gets a bare module frame with no packet around it: 8 head bytes,
            // the APDU and 2 trailing bytes.
            ASSERT_EQ(written.size(), 8 + apdu.size() + 2);
            EXPECT_EQ(Bytes(written.begin(), written.begin() + 8), Hex("EF 01 FF FF 00 00 00 07"));
            EXPECT_EQ(Bytes(written.begin() + 8, written.end() - 2), apdu);
        }
        (void)DeviceIo_DisConnect_Ex(handle, nullptr);
    }
}

}  // namespace

namespace {

// Each call of the 4202 binding carries an id of its own from the library's
// random source; the process's rand sequence is left alone.
TEST(SKF4202Binding, FreshIdPerCallWithoutRand) {
    FakeTransport fake(114, {"blk1"});
    BaseAPIEx_4202Dravel sender;
    SKFAPI_4202Dravel api(&sender);
    SKFPeer peer(fake, qvtest::DravelSKFLink(2));
    void* handle = nullptr;
    const _DEVIO_ENUM_ELEMENT e = fake.Element("blk1");
    ASSERT_EQ(DeviceIo_Connect_Ex(&e, nullptr, &handle), DevIoRet::OK);
    // Seeding 77 and drawing once records the first value of that sequence. Reseeding restores it,
    // so a rand call by the binding would shift the later draw.
    srand(77);
    const int expected = rand();
    srand(77);
    // Ids come from the injected counting source; the source is reset to nullptr after the two
    // calls.
    CommRandom_SetSource(qvtest::CountingRandomSource);
    Bytes out(8);
    peer.Expect(kChallengeApdu, Counting(8, 1));
    peer.Expect(kChallengeApdu, Counting(8, 1));
    EXPECT_EQ(api.genRandom(handle, nullptr, out.data(), out.size()), COSRet::OK);
    EXPECT_EQ(api.genRandom(handle, nullptr, out.data(), out.size()), COSRet::OK);
    CommRandom_SetSource(nullptr);
    EXPECT_EQ(rand(), expected);
    const std::vector<uint16_t> ids = peer.Ids();
    ASSERT_EQ(ids.size(), 2u);
    // Two successive calls must carry different ids.
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_TRUE(peer.Done());
    (void)DeviceIo_DisConnect_Ex(handle, nullptr);
}

}  // namespace
