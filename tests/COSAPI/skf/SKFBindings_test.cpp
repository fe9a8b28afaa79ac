// Every binding over its sender and the fake transport, answered by the
// smart-key peer through the test codec of its transport: the same APDU
// bytes for the same call on each, the challenge, the command MAC, the PIN
// proof, the crypt parameter of the serial binding and the wiping of the
// PIN's traces.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/crypto/crypto_test_util.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/skf/SKFBindings.h"
#include "fake_transport.h"
#include "skf_peer.h"

namespace {

using cryptotest::Hex;
using qvtest::Bytes;
using qvtest::FakeTransport;
using qvtest::SKFPeer;
using qvtest::Sm4Mode;
using qvtest::Sm4Raw;

const Bytes kCommKey = Hex("00112233445566778899AABBCCDDEEFF");
const Bytes kCommIv = Hex("0F0E0D0C0B0A09080706050403020100");
const Bytes kChallengeApdu = Hex("80 50 00 00 00 00 08");

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Counting(size_t n, uint8_t from = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(from + i);
    return b;
}

// The sender's own key block, installed as the serial module's
// communication-key operation does.
template <class Sender>
void InstallKey(BaseAPIEx* s) {
    Sender* sender = static_cast<Sender*>(s);
    ASSERT_EQ(sender->m_cmdCryptParam.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, kCommKey.data(), kCommKey.size(),
                                                 kCommIv.data(), kCommIv.size()),
              COSRet::OK);
    sender->m_pCurCryptParam = &sender->m_cmdCryptParam;
}

struct BindingCase {
    const char* name;
    std::function<std::unique_ptr<BaseAPIEx>()> sender;
    std::function<std::unique_ptr<SKFAPI>(BaseAPIEx*)> binding;
    std::function<std::unique_ptr<qvtest::SKFLink>()> link;
    void (*installKey)(BaseAPIEx*);
    bool sendsEncrypted;  // once its sender holds a key block
};

std::ostream& operator<<(std::ostream& os, const BindingCase& c) {
    return os << c.name;
}

template <class Binding, class Sender>
std::unique_ptr<SKFAPI> Make(BaseAPIEx* sender) {
    return std::make_unique<Binding>(static_cast<Sender*>(sender));
}

const BindingCase kCases[] = {
    {"SKFKey", [] { return std::make_unique<BaseAPIEx_HIDKey>(); }, Make<SKFAPI_SKFKey, BaseAPIEx_HIDKey>,
     [] { return qvtest::HidSKFLink(); }, InstallKey<BaseAPIEx_HIDKey>, false},
    {"SKFUKey", [] { return std::make_unique<BaseAPIEx_WBFKey>(); }, Make<SKFAPI_SKFUKey, BaseAPIEx_WBFKey>,
     [] { return qvtest::WbfSKFLink(); }, InstallKey<BaseAPIEx_WBFKey>, false},
    {"SKFUartUKey",
     [] {
         auto s = std::make_unique<BaseAPIEx_WBFKey>();
         s->set_cascade_communicate(true);
         return s;
     },
     Make<SKFAPI_SKFUartUKey, BaseAPIEx_WBFKey>, [] { return qvtest::UartSKFLink(); }, InstallKey<BaseAPIEx_WBFKey>,
     false},
    {"SKFSerial", [] { return std::make_unique<BaseAPIEx_SerialFPModule>(); },
     Make<SKFAPI_SKFSerial, BaseAPIEx_SerialFPModule>, [] { return qvtest::SerialSKFLink(kCommKey, kCommIv); },
     InstallKey<BaseAPIEx_SerialFPModule>, true},
};

class SKFBindingTest : public ::testing::TestWithParam<BindingCase> {
protected:
    void SetUp() override {
        sender = GetParam().sender();
        api = GetParam().binding(sender.get());
        peer = std::make_unique<SKFPeer>(fake, GetParam().link());
        const _DEVIO_ENUM_ELEMENT e = fake.Element("skf0");
        ASSERT_EQ(DeviceIo_Connect_Ex(&e, nullptr, &handle), DevIoRet::OK);
        memset(&context, 0, sizeof(context));
        context.timeoutFlag = 1;
        context.timeoutMs = 300;
        fake.ClearTransfers();
    }
    void TearDown() override {
        EXPECT_TRUE(peer->Done());
        peer.reset();
        (void)DeviceIo_DisConnect_Ex(handle, nullptr);
    }

    void* ctx() { return &context; }
    size_t Writes() const { return fake.Sends().size(); }

    // The MAC the key expects: the command as it goes with the MAC (CLA | 04,
    // Lc + 4), 80, zeros to whole blocks, SM4-CBC under the challenge and
    // eight zeros; the first four bytes of the last block.
    static Bytes ExpectedMac(const Bytes& key, const Bytes& challenge, const Bytes& cmd) {
        const size_t lc = size_t(cmd[5]) << 8 | cmd[6];
        Bytes in = {
            static_cast<uint8_t>(cmd[0] | 0x04), cmd[1], cmd[2], cmd[3], cmd[4], static_cast<uint8_t>((lc + 4) >> 8),
            static_cast<uint8_t>(lc + 4)};
        in.insert(in.end(), cmd.begin() + 7, cmd.begin() + 7 + static_cast<std::ptrdiff_t>(lc));
        in.push_back(0x80);
        in.resize(16 * (cmd.size() / 16 + 1), 0);
        const Bytes cipher = Sm4Raw(Sm4Mode::Cbc, key, Cat(challenge, Bytes(8, 0)), in, true);
        return Bytes(cipher.end() - 16, cipher.end() - 12);
    }

    // The second APDU of verifyPin: application id and 08 00, the challenge,
    // 80, five zeros under the first 16 bytes of the SHA-1 of the zero-filled PIN.
    static Bytes ExpectedProof(uint8_t type, uint16_t app, const Bytes& pin, const Bytes& challenge) {
        Bytes field = pin;
        field.resize(16, 0);
        const Bytes digest = qvtest::Sha1(field);
        const Bytes key(digest.begin(), digest.begin() + 16);
        const Bytes block = Cat(Cat(Hex("08 00"), challenge), Hex("80 00 00 00 00 00"));
        const Bytes head = {
            0x80, 0x18, 0x00, type, 0x00, 0x00, 0x12, static_cast<uint8_t>(app >> 8), static_cast<uint8_t>(app)};
        return Cat(head, Sm4Raw(Sm4Mode::Ecb, key, {}, block, true));
    }

    FakeTransport fake{90, {"skf0"}};
    std::unique_ptr<BaseAPIEx> sender;
    std::unique_ptr<SKFAPI> api;
    std::unique_ptr<SKFPeer> peer;
    void* handle = nullptr;
    _cosDeviceContext context;
};

TEST_P(SKFBindingTest, GenRandom) {
    Bytes out(8, 0xAA);
    peer->Expect(kChallengeApdu, Counting(16));
    ASSERT_EQ(api->genRandom(handle, ctx(), out.data(), out.size()), COSRet::OK);
    EXPECT_EQ(out, Counting(8));

    // Fewer bytes than asked: refused, nothing written.
    out.assign(8, 0xAA);
    peer->Expect(kChallengeApdu, Counting(7));
    EXPECT_EQ(api->genRandom(handle, ctx(), out.data(), out.size()), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(out, Bytes(8, 0xAA));

    // 6F E1 goes on like 90 00; 6A 82 is the device's refusal.
    peer->Expect(Hex("80 50 00 00 00 00 04"), Counting(4, 0x40), 0x6FE1);
    ASSERT_EQ(api->genRandom(handle, ctx(), out.data(), 4), COSRet::OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), Counting(4, 0x40));
    peer->Expect(kChallengeApdu, {}, 0x6A82);
    EXPECT_EQ(api->genRandom(handle, ctx(), out.data(), 8), COSRet::FILE_NOT_FOUND);
    EXPECT_TRUE(peer->Done());

    // No size query: a null output is refused, even for no bytes, with nothing sent.
    const size_t before = Writes();
    EXPECT_EQ(api->genRandom(handle, ctx(), nullptr, 8), COSRet::ARGUMENTBAD);
    EXPECT_EQ(api->genRandom(handle, ctx(), nullptr, 0), COSRet::ARGUMENTBAD);
    EXPECT_EQ(Writes(), before);
}

TEST_P(SKFBindingTest, CommandMac) {
    const Bytes key = kCommKey;
    const Bytes challenge = Counting(8, 0x11);
    // 7 + 32 bytes: a MAC input of 48 bytes.
    const Bytes cmd = Cat(Hex("84 16 00 01 00 00 20"), Counting(32, 0xA0));
    for (uint32_t id : {0x402u, 0x401u}) {
        SCOPED_TRACE(id);
        peer->Expect(kChallengeApdu, challenge);
        Bytes mac(4, 0);
        uint64_t macLen = mac.size();
        ASSERT_EQ(api->doCmdMAC(handle, ctx(), id, key.data(), key.size(), cmd.data(), cmd.size(), mac.data(), &macLen),
                  COSRet::OK);
        EXPECT_EQ(macLen, 4u);
        EXPECT_EQ(mac, ExpectedMac(key, challenge, cmd));
    }
    // CLA 80 is MACed as 84; bytes after the data are not read.
    const Bytes plainCla = Cat(Hex("80 1A 00 00 00 00 03 01 02 03"), Hex("00 10"));
    peer->Expect(kChallengeApdu, Cat(challenge, Hex("FF FF")));
    Bytes mac(8, 0xAA);
    uint64_t macLen = mac.size();
    ASSERT_EQ(
        api->doCmdMAC(handle, ctx(), 0x402, key.data(), 16, plainCla.data(), plainCla.size(), mac.data(), &macLen),
        COSRet::OK);
    EXPECT_EQ(macLen, 4u);
    EXPECT_EQ(Bytes(mac.begin(), mac.begin() + 4), ExpectedMac(key, challenge, plainCla));
    EXPECT_EQ(Bytes(mac.begin() + 4, mac.end()), Bytes(4, 0xAA));
    EXPECT_TRUE(peer->Done());

    // A challenge of 7 bytes.
    peer->Expect(kChallengeApdu, Counting(7));
    macLen = 4;
    EXPECT_EQ(api->doCmdMAC(handle, ctx(), 0x402, key.data(), 16, cmd.data(), cmd.size(), mac.data(), &macLen),
              COSRet::RECEIVE_DATA_INVALID);
    // Without the SM4 bit the challenge is spent, then refused.
    peer->Expect(kChallengeApdu, challenge);
    mac.assign(4, 0xAA);
    macLen = 4;
    EXPECT_EQ(api->doCmdMAC(handle, ctx(), 0x101, key.data(), 16, cmd.data(), cmd.size(), mac.data(), &macLen),
              COSRet::NOT_SUPPORTED);
    EXPECT_EQ(mac, Bytes(4, 0xAA));
    EXPECT_TRUE(peer->Done());

    // Size query and short capacity, and refused arguments: nothing is sent.
    const size_t before = Writes();
    macLen = 0;
    EXPECT_EQ(api->doCmdMAC(handle, ctx(), 0x402, key.data(), 16, cmd.data(), cmd.size(), nullptr, &macLen),
              COSRet::OK);
    EXPECT_EQ(macLen, 4u);
    macLen = 3;
    EXPECT_EQ(api->doCmdMAC(handle, ctx(), 0x402, key.data(), 16, cmd.data(), cmd.size(), mac.data(), &macLen),
              COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(macLen, 4u);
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
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        macLen = 4;
        EXPECT_EQ(api->doCmdMAC(handle, ctx(), r.id, r.key.data(), r.key.size(), r.cmd.data(), r.cmd.size(), mac.data(),
                                &macLen),
                  r.ret);
    }
    macLen = 4;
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
        peer->Expect(ExpectedProof(c.type, 0x0102, c.pin, challenge));
        const uint8_t empty = 0;
        const unsigned char* pin = c.pin.empty() ? &empty : c.pin.data();
        EXPECT_EQ(api->verifyPin(handle, ctx(), c.type, 0x0102, pin, c.pin.size()), COSRet::OK);
        EXPECT_TRUE(peer->Done());
    }
    const Bytes pin = Hex("31 32 33 34 35 36");
    // A wrong PIN.
    peer->Expect(kChallengeApdu, challenge);
    peer->Expect(ExpectedProof(1, 7, pin, challenge), {}, 0x63C2);
    EXPECT_EQ(api->verifyPin(handle, ctx(), 1, 7, pin.data(), pin.size()), COSRet::DEV_PIN_VERIFY_FAIL);
    // A short challenge ends it before the proof.
    peer->Expect(kChallengeApdu, Counting(7));
    EXPECT_EQ(api->verifyPin(handle, ctx(), 1, 7, pin.data(), pin.size()), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_TRUE(peer->Done());

    // Refused before anything is derived or sent.
    const size_t before = Writes();
    EXPECT_EQ(api->verifyPin(handle, ctx(), 2, 7, pin.data(), pin.size()), COSRet::ARGUMENTBAD);
    EXPECT_EQ(api->verifyPin(handle, ctx(), 2, 7, nullptr, 0), COSRet::ARGUMENTBAD);
    EXPECT_EQ(api->verifyPin(handle, ctx(), 1, 7, nullptr, 0), COSRet::ARGUMENTBAD);
    const Bytes long17 = Counting(17);
    EXPECT_EQ(api->verifyPin(handle, ctx(), 1, 7, long17.data(), long17.size()), COSRet::DATA_LEN_ERROR);
    EXPECT_EQ(Writes(), before);
}

// The PIN copy, its digest, the PIN key and the plain block are cleared
// before their memory is given back, on success and on failure.
std::vector<std::pair<size_t, bool>>* g_wipes = nullptr;
void RecordWipe(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    bool zero = true;
    for (size_t i = 0; i < n; ++i) zero = zero && b[i] == 0;
    g_wipes->push_back({n, zero});
}

TEST_P(SKFBindingTest, PinTracesAreWiped) {
    const Bytes pin = Hex("31 32 33 34 35 36");
    const Bytes challenge = Counting(8, 0x31);
    std::vector<std::pair<size_t, bool>> wipes;
    g_wipes = &wipes;
    SKF_SetWipeHook(RecordWipe);
    peer->Expect(kChallengeApdu, challenge);
    peer->Expect(ExpectedProof(1, 1, pin, challenge));
    EXPECT_EQ(api->verifyPin(handle, ctx(), 1, 1, pin.data(), pin.size()), COSRet::OK);
    // Digest and PIN field, the plain block, the PIN key.
    const std::vector<std::pair<size_t, bool>> done = {{64, true}, {16, true}, {16, true}, {16, true}};
    EXPECT_EQ(wipes, done);
    wipes.clear();
    peer->Expect(kChallengeApdu, Counting(7));
    EXPECT_EQ(api->verifyPin(handle, ctx(), 1, 1, pin.data(), pin.size()), COSRet::RECEIVE_DATA_INVALID);
    const std::vector<std::pair<size_t, bool>> failed = {{64, true}, {16, true}, {16, true}};
    EXPECT_EQ(wipes, failed);
    SKF_SetWipeHook(nullptr);
    g_wipes = nullptr;
}

// Only the serial binding hands its sender's key block on (to the challenge
// and the proof alike); the others send plain whatever their sender holds.
TEST_P(SKFBindingTest, CryptParameter) {
    const Bytes pin = Hex("31 32 33 34 35 36");
    const Bytes challenge = Counting(8, 0x31);
    peer->Expect(kChallengeApdu, challenge);
    peer->Expect(ExpectedProof(1, 1, pin, challenge));
    ASSERT_EQ(api->verifyPin(handle, ctx(), 1, 1, pin.data(), pin.size()), COSRet::OK);
    EXPECT_EQ(peer->Encrypted(), (std::vector<bool>{false, false}));
    ASSERT_TRUE(peer->Done());

    GetParam().installKey(sender.get());
    const bool enc = GetParam().sendsEncrypted;
    peer->Expect(kChallengeApdu, challenge);
    peer->Expect(ExpectedProof(1, 1, pin, challenge));
    ASSERT_EQ(api->verifyPin(handle, ctx(), 1, 1, pin.data(), pin.size()), COSRet::OK);
    EXPECT_EQ(peer->Encrypted(), (std::vector<bool>{enc, enc}));
    ASSERT_TRUE(peer->Done());

    const Bytes cmd = Cat(Hex("84 16 00 01 00 00 04"), Counting(4));
    peer->Expect(kChallengeApdu, challenge);
    Bytes mac(4);
    uint64_t macLen = 4;
    ASSERT_EQ(api->doCmdMAC(handle, ctx(), 0x402, kCommKey.data(), 16, cmd.data(), cmd.size(), mac.data(), &macLen),
              COSRet::OK);
    EXPECT_EQ(peer->Encrypted(), (std::vector<bool>{enc}));
}

INSTANTIATE_TEST_SUITE_P(Bindings, SKFBindingTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BindingCase>& info) { return info.param.name; });

// The frames around one APDU on each transport, as the test codecs make them.
TEST(SKFBindingFrames, OneApduInEachFrame) {
    const Bytes apdu = kChallengeApdu;
    for (const BindingCase& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeTransport fake(91, {"skf1"});
        std::unique_ptr<BaseAPIEx> sender = c.sender();
        std::unique_ptr<SKFAPI> api = c.binding(sender.get());
        SKFPeer peer(fake, c.link());
        void* handle = nullptr;
        const _DEVIO_ENUM_ELEMENT e = fake.Element("skf1");
        ASSERT_EQ(DeviceIo_Connect_Ex(&e, nullptr, &handle), DevIoRet::OK);
        peer.Expect(apdu, Counting(8));
        Bytes out(8);
        ASSERT_EQ(api->genRandom(handle, nullptr, out.data(), out.size()), COSRet::OK);
        EXPECT_TRUE(peer.Done());
        Bytes written;
        for (const auto& t : fake.Sends())
            if (t.direction == DEVIO_DIRECTION_WRITE) written = Cat(written, t.sent);
        const std::string name = c.name;
        if (name == "SKFKey") {
            const Bytes first = Cat(Cat(Hex("4B 57 4F 44 D0 00 07"), apdu), Bytes(64 - 7 - 7, 0));
            EXPECT_EQ(written, first);
        } else if (name == "SKFUKey") {
            EXPECT_EQ(written, Cat(Hex("4B 57 4F 44 C0 00 07"), apdu));
        } else if (name == "SKFUartUKey") {
            // The APDU inside a module frame, flag 0, inside one packet.
            const Bytes frame = Cat(Cat(Hex("EF 01 FF FF 00 00 00 07"), apdu), Bytes(2));
            ASSERT_EQ(written.size(), 7 + frame.size());
            EXPECT_EQ(Bytes(written.begin(), written.begin() + 15),
                      Cat(Hex("4B 57 4F 44 C0 00 11"), Bytes(frame.begin(), frame.begin() + 8)));
            EXPECT_EQ(Bytes(written.begin() + 15, written.end() - 2), apdu);
        } else {
            ASSERT_EQ(written.size(), 8 + apdu.size() + 2);
            EXPECT_EQ(Bytes(written.begin(), written.begin() + 8), Hex("EF 01 FF FF 00 00 00 07"));
            EXPECT_EQ(Bytes(written.begin() + 8, written.end() - 2), apdu);
        }
        (void)DeviceIo_DisConnect_Ex(handle, nullptr);
    }
}

}  // namespace
