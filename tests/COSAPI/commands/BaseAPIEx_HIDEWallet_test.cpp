// HID e-wallet sender over the fake transport at device type 5: the golden
// reports of one exchange (plain and under a key block, the channel byte, the
// refused channel), the block's time-out on every transfer, the trailing read
// and its override, and the refusals of frames the reports cannot carry.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_HIDEWallet.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "byte_runs.h"
#include "ewallet_peer.h"
#include "fake_transport.h"
#include "hid_report.h"
#include "hid_sender_cases.h"
#include "scripted_exchange.h"

namespace {

using qvtest::Bytes;
using qvtest::Cat;
using qvtest::Counting;
using qvtest::ForEachTrailingReadCase;
using qvtest::Read;
using qvtest::ScriptedExchange;
using qvtest::SendStream;
using qvtest::Step;
using qvtest::Write;
using qvtest::ewallet::AesCbc;
using qvtest::hid::DeviceReports;
using qvtest::hid::ForeignReport;
using qvtest::hid::HostReports;
using qvtest::hid::KeyFormat;

// Device type the scripted line registers the fake transport under; the same value goes to the
// time-out bound check at the end.
constexpr _DEV_DEVTYPE kWalletDevType = 5;
// Set on the key block in SetUp; every keyed command in the scripts goes out on this channel
// instead of the plain channel D0 or C0.
constexpr uint8_t kKeyChannel = 0x45;

// 32 bytes for AES-256 and a zero IV; SenderSealed encrypts with the same pair, so the scripted
// bodies match what the sender produces from crypt.
const Bytes kSenderKey = Counting(32, 0x40);
const Bytes kSenderIv(16, 0);

Bytes SenderSealed(const Bytes& body) {
    return AesCbc(kSenderKey, kSenderIv, body, true);
}

// A report as the wire carries it: "KWOD", the lead, the data, zeros to 64.
Bytes Report(const Bytes& lead, const Bytes& data) {
    // Zero fill to 64 makes a first report with lead D0 00 64 hold 4 + 3 + 57 = 64 bytes, and a
    // continuation of 43 bytes end in 16 zeros.
    Bytes r = Cat(Cat({'K', 'W', 'O', 'D'}, lead), data);
    r.resize(64, 0);
    return r;
}

// A first report refusing the channel.
Bytes Refusal() {
    // Tag BF where the first report's tag sits: the sender answers a first one by switching its
    // plain channel and resending, a second by COMMAND_INVALID.
    return ForeignReport(KeyFormat(), 0xBF);
}

// The command's reports on a channel (request code 5 on the first only).
std::vector<Step> Command(uint8_t channel, const Bytes& frame) {
    std::vector<Step> steps;
    const std::vector<Bytes> reports = HostReports(KeyFormat(channel), frame);
    // Only the first write carries request code 5; each later report of the same command goes with
    // 0.
    for (size_t i = 0; i < reports.size(); ++i) steps.push_back(Write(reports[i]).Request(i == 0 ? 5 : 0));
    return steps;
}

// The reply's reports, then the trailing report.
std::vector<Step> WalletAnswer(const Bytes& reply, bool trailing = true) {
    std::vector<Step> steps;
    // Each reply report is offered to a read of capacity 64; the zero report after them is the
    // trailing read, left out when the case does not expect it.
    for (const Bytes& r : DeviceReports(KeyFormat(0x00), reply)) steps.push_back(Read(r).Capacity(64));
    if (trailing) steps.push_back(Read(Bytes(64, 0)).Capacity(64));
    return steps;
}

// a is taken by value so the steps can be appended and returned without touching the caller's
// vector.
std::vector<Step> Then(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class EWalletSenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(
            crypt.setSymmKey(CMDCRYPT_ALG_AES256, CMDCRYPT_MODE_CBC, kSenderKey.data(), kSenderKey.size(), kSenderIv.data(), kSenderIv.size()),
            COSRet::OK);
        crypt.m_channel = kKeyChannel;
    }

    // One scripted line per test; each case replays its own script on it, and Done fails the case
    // when steps are left over.
    ScriptedExchange line{kWalletDevType};
    CmdCryptParam crypt;
};

// ---- golden reports ----------------------------------------------------------

TEST_F(EWalletSenderTest, GoldenReports) {
    // Statics, so the capture-less lambdas below can use them; extended() captures only the
    // pointer, which outlives every command it makes.
    static const Bytes seven = Counting(7, 0x21);
    static const Bytes eight = Counting(8, 0x21);
    static const Bytes hundred = Counting(100, 1);
    const auto extended = [](const Bytes* data) {
        return [data] {
            auto* c = new CmdSet_UKeyEx;
            c->compose(0x80, 0x30, 0x00, 0x00, data->data(), data->size());
            return static_cast<CmdSet*>(c);
        };
    };
    const auto query = [] {
        auto* c = new CmdSet_UKey;
        c->compose(0x80, 0x4A, 0x00, 0x00, 0);
        return static_cast<CmdSet*>(c);
    };
    const auto little = [] {
        auto* c = new CmdSet_UKeyEx_LittleEndian;
        c->compose(0x80, 0xE0, 0x01, 0x02, seven.data(), seven.size());
        return static_cast<CmdSet*>(c);
    };
    const auto stream = [] {
        auto* c = new CmdSet_BinStream;
        c->compose(hundred.data(), hundred.size());
        return static_cast<CmdSet*>(c);
    };
    // Header, a 00 marker, a two-byte Lc of 7 and the data: 4 + 1 + 2 + 7 = 14 bytes, so with the
    // two-byte length in front the sealed body is exactly one 16-byte block.
    const Bytes apdu14 = Cat({0x80, 0x30, 0x00, 0x00, 0x00, 0x00, 0x07}, seven);
    // Eight bytes of data make 15, so 2 + 15 = 17 and the body is filled with 15 bytes of 0F up to
    // 32.
    const Bytes apdu15 = Cat({0x80, 0x30, 0x00, 0x00, 0x00, 0x00, 0x08}, eight);
    const Bytes queryApdu = {0x80, 0x4A, 0x00, 0x00, 0x00};
    // The little-endian kind writes its Lc low byte first: the 00 marker, then 07 00.
    const Bytes littleApdu = Cat({0x80, 0xE0, 0x01, 0x02, 0x00, 0x07, 0x00}, seven);
    // Reply body: length 4 (AA BB 90 00), then ten bytes of 0A so that 6 + 10 = 16; the sender
    // hands back data AA BB and status 9000.
    const Bytes sealedOk = SenderSealed(Cat({0x00, 0x04, 0xAA, 0xBB, 0x90, 0x00}, Bytes(10, 0x0A)));
    struct Case {
        const char* what;
        std::function<CmdSet*()> make;
        bool keyed;
        std::vector<Step> script;
        uint32_t ret;
        Bytes data;
        uint16_t sw;
        // What the sender's plain channel must read after the call: C0 once a refusal has been
        // answered, even under the key, D0 otherwise.
        uint8_t plainChannelAfter;
    } cases[] = {
        {"14-byte APDU under the key: 16 bytes, no padding",
         extended(&seven),
         true,
         Then(Command(kKeyChannel, SenderSealed(Cat({0x00, 0x0E}, apdu14))), WalletAnswer(sealedOk)),
         COSRet::OK,
         {0xAA, 0xBB},
         0x9000,
         0xD0},
        {"15-byte APDU under the key: 32 bytes, 15 bytes of 0F",
         extended(&eight),
         true,
         Then(Command(kKeyChannel, SenderSealed(Cat(Cat({0x00, 0x0F}, apdu15), Bytes(15, 0x0F)))), WalletAnswer(sealedOk)),
         COSRet::OK,
         {0xAA, 0xBB},
         0x9000,
         0xD0},
        {"reply of length 3 with 11 bytes of 0B",
         query,
         true,
         Then(Command(kKeyChannel, SenderSealed(Cat(Cat({0x00, 0x05}, queryApdu), Bytes(9, 0x09)))),
              WalletAnswer(SenderSealed(Cat({0x00, 0x03, 0xAA, 0x90, 0x00}, Bytes(11, 0x0B))))),
         COSRet::OK,
         {0xAA},
         0x9000,
         0xD0},
        {"a padding byte off",
         query,
         true,
         Then(Command(kKeyChannel, SenderSealed(Cat(Cat({0x00, 0x05}, queryApdu), Bytes(9, 0x09)))),
              WalletAnswer(SenderSealed(Cat(Cat({0x00, 0x03, 0xAA, 0x90, 0x00}, Bytes(10, 0x0B)), {0x0A})))),
         COSRet::RECEIVE_DATA_INVALID,
         {},
         0,
         0xD0},
        {"a length field past the body",
         query,
         true,
         Then(Command(kKeyChannel, SenderSealed(Cat(Cat({0x00, 0x05}, queryApdu), Bytes(9, 0x09)))),
              WalletAnswer(SenderSealed(Cat({0x00, 0x0F}, Bytes(14, 0x90))))),
         COSRet::RECEIVE_DATA_INVALID,
         {},
         0,
         0xD0},
        {"100-byte frame as 57 + 43",
         stream,
         false,
         Then({Write(Report({0xD0, 0x00, 0x64}, Counting(57, 1))).Request(5),
               Write(Report({0x00}, Counting(43, 58))).Request(0)},
              WalletAnswer({0x90, 0x00})),
         COSRet::OK,
         {0x90, 0x00},
         0,
         0xD0},
        {"one refusal: C0 and the same frame again",
         query,
         false,
         Then(Then(Command(0xD0, queryApdu), {Read(Refusal())}), Then(Command(0xC0, queryApdu), WalletAnswer({0x90, 0x00}))),
         COSRet::OK,
         {},
         0x9000,
         0xC0},
        {"a second refusal: COMMAND_INVALID",
         query,
         false,
         Then(Then(Command(0xD0, queryApdu), {Read(Refusal())}), Then(Command(0xC0, queryApdu), {Read(Refusal())})),
         COSRet::COMMAND_INVALID,
         {},
         0,
         0xC0},
        {"a refusal under the key: the key's channel again",
         query,
         true,
         Then(Then(Command(kKeyChannel, SenderSealed(Cat(Cat({0x00, 0x05}, queryApdu), Bytes(9, 0x09)))), {Read(Refusal())}),
              Then(Command(kKeyChannel, SenderSealed(Cat(Cat({0x00, 0x05}, queryApdu), Bytes(9, 0x09)))), WalletAnswer(sealedOk))),
         COSRet::OK,
         {0xAA, 0xBB},
         0x9000,
         0xC0},
        {"little-endian APDU under the key goes plain",
         little,
         true,
         Then(Command(kKeyChannel, littleApdu), WalletAnswer({0x01, 0x90, 0x00})),
         COSRet::OK,
         {0x01},
         0x9000,
         0xD0},
    };
    // A new sender and parameter block per case, so a channel switched by a refusal case does not
    // carry into the next one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BaseAPIEx_HIDEWallet sender;
        ProtocalParam_HIDEWallet param;
        // Command and reply come from the same factory, so the reply is always of the command's
        // kind; its input buffer is reset before the call.
        std::unique_ptr<CmdSet> cmd(c.make());
        std::unique_ptr<CmdSet> reply(c.make());
        ASSERT_EQ(reply->resetInData(), COSRet::OK);
        line.Play(c.script);
        EXPECT_EQ(sender.sendCommand(line.handle(), nullptr, c.keyed ? &crypt : nullptr, nullptr, &param, cmd.get(),
                                     reply.get()),
                  c.ret);
        EXPECT_TRUE(line.Done());
        EXPECT_EQ(sender.m_plainChannel, c.plainChannelAfter);
        // Failing cases end here: only the return code, the finished script and the channel are
        // checked.
        if (c.ret != COSRet::OK) continue;
        EXPECT_EQ(Bytes(reply->m_inData, reply->m_inData + reply->m_inDataLen), c.data);
        // Only APDU kinds carry a status word, so the byte-stream case's sw of 0 is never
        // compared; its 90 00 comes back as plain data.
        if (auto* apdu = dynamic_cast<CmdSet_Apdu*>(reply.get())) {
            EXPECT_EQ(apdu->m_sw, c.sw);
        }
    }
}

// The switched channel stays for the connection's later commands.
TEST_F(EWalletSenderTest, SwitchedChannelStays) {
    BaseAPIEx_HIDEWallet sender;
    // The channel goes D0 to C0 and back; the 0x12 set below shows that a value that is neither
    // also returns to D0.
    sender.switchPalinChannelID();
    EXPECT_EQ(sender.m_plainChannel, 0xC0);
    const Bytes out = {0x01, 0x02};
    ProtocalParam_HIDEWallet param;
    // No refusal is scripted, so the C0 reports can only come from the channel stored on the
    // sender.
    line.Play(Then(Command(0xC0, out), WalletAnswer({0x90, 0x00})));
    EXPECT_EQ(SendStream(sender, line.handle(), nullptr, nullptr, &param, out), COSRet::OK);
    EXPECT_TRUE(line.Done());
    sender.switchPalinChannelID();
    EXPECT_EQ(sender.m_plainChannel, 0xD0);
    sender.m_plainChannel = 0x12;
    sender.switchPalinChannelID();
    EXPECT_EQ(sender.m_plainChannel, 0xD0);
}

// Every transfer takes the block's time-out, whatever the call's context says.
TEST_F(EWalletSenderTest, TheBlocksTimeOutOnEveryTransfer) {
    const Bytes out = Counting(70);
    _cosDeviceContext call;
    memset(&call, 0, sizeof(call));
    call.timeoutFlag = 1;
    call.timeoutMs = 250;
    // Both 0 and 900 take the place of the call's 250 ms; Timeout stamps each expected step with
    // the block's value.
    for (uint64_t blockMs : {0u, 900u}) {
        SCOPED_TRACE(blockMs);
        BaseAPIEx_HIDEWallet sender;
        ProtocalParam_HIDEWallet param;
        param.m_timeoutMs = blockMs;
        std::vector<Step> steps = Then(Command(0xD0, out), WalletAnswer(Counting(80)));
        for (Step& s : steps) s.Timeout(blockMs);
        line.Play(steps);
        EXPECT_EQ(SendStream(sender, line.handle(), &call, nullptr, &param, out), COSRet::OK);
        EXPECT_TRUE(line.Done());
        // The flag is 1 on every send even for a block of 0, so the sender passes a time-out in
        // both cases.
        for (const auto& t : line.fake().Sends()) EXPECT_EQ(t.timeoutFlag, 1);
        // Cleared so the next block value checks only its own transfers.
        line.fake().ClearTransfers();
    }
    // The call's context keeps its value after both exchanges.
    EXPECT_EQ(call.timeoutMs, 250u);
}

TEST_F(EWalletSenderTest, TrailingReadAndItsOverride) {
    ForEachTrailingReadCase<BaseAPIEx_HIDEWallet, ProtocalParam_HIDEWallet>(
        [&](BaseAPIEx_HIDEWallet& s, ProtocalParam_HIDEWallet& param, bool read) {
            // read tells whether this sender and block combination expects the trailing zero
            // report; WalletAnswer adds it only then.
            const Bytes out = {0xAB};
            line.Play(Then(Command(0xD0, out), WalletAnswer({0x90, 0x00}, read)));
            EXPECT_EQ(SendStream(s, line.handle(), nullptr, nullptr, &param, out), COSRet::OK);
            EXPECT_TRUE(line.Done());
        });
}

// The report's length field has 16 bits: a longer frame is refused unsent,
// plain or once encrypted.
TEST_F(EWalletSenderTest, FramesOverTheLengthFieldAreRefused) {
    // In the middle case 2 + 65,534 = 65,536 is a multiple of 16, so no fill is added, and the
    // sealed frame is still one byte past what 16 bits hold.
    struct Case {
        const char* what;
        size_t length;
        bool keyed;
    } cases[] = {
        {"65,536 plain bytes", 0x10000, false},
        {"65,534 bytes, 65,536 once encrypted", 0xFFFE, true},
        {"65,536 bytes under the key", 0x10000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BaseAPIEx_HIDEWallet sender;
        ProtocalParam_HIDEWallet param;
        const Bytes out(c.length, 0x5A);
        EXPECT_EQ(SendStream(sender, line.handle(), nullptr, c.keyed ? &crypt : nullptr, &param, out),
                  COSRet::DATA_LEN_ERROR);
        // Checked in every case: each refusal comes before any report is written.
        EXPECT_TRUE(line.fake().Sends().empty());
    }
    EXPECT_TRUE(line.Done());
}

TEST_F(EWalletSenderTest, ArgumentsAndTheNamedLock) {
    BaseAPIEx_HIDEWallet sender;
    ProtocalParam_HIDEWallet param;
    CmdSet_BinStream cmd;
    CmdSet_BinStream reply;
    // A null parameter block or a null command is refused; the separate send and receive calls are
    // not supported by this sender at all.
    EXPECT_EQ(sender.sendCommand(line.handle(), nullptr, nullptr, nullptr, nullptr, &cmd, &reply), COSRet::ARGUMENTBAD);
    EXPECT_EQ(sender.sendCommand(line.handle(), nullptr, nullptr, nullptr, &param, nullptr, &reply),
              COSRet::ARGUMENTBAD);
    EXPECT_EQ(sender.sendOutput(line.handle(), nullptr, nullptr, nullptr, &param, &cmd), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(sender.sendInput(line.handle(), nullptr, nullptr, nullptr, &param, &reply), COSRet::NOT_SUPPORTED);
    const unsigned char data = 1;
    uint64_t length = 1;
    // write_report needs a parameter block, read_report a buffer and a length, and a block without
    // a send prefix is refused as well.
    EXPECT_EQ(sender.write_report(line.handle(), nullptr, nullptr, nullptr, &data, 1), COSRet::ARGUMENTBAD);
    EXPECT_EQ(sender.read_report(line.handle(), nullptr, nullptr, &param, nullptr, nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(sender.read_report(line.handle(), nullptr, nullptr, nullptr, nullptr, &length), COSRet::ARGUMENTBAD);
    param.m_sendPrefixLen = 0;
    EXPECT_EQ(sender.write_report(line.handle(), nullptr, nullptr, &param, &data, 1), COSRet::ARGUMENTBAD);
    EXPECT_TRUE(line.fake().Sends().empty());
    EXPECT_TRUE(line.Done());

    // No lock exists until initCommunicateMutex is given a device name; a null name of length 0 is
    // refused.
    EXPECT_EQ(sender.lockHandle(), nullptr);
    const char name[] = "hid&vid_1234&pid_0001";
    ASSERT_EQ(sender.initCommunicateMutex(name, sizeof(name)), COSRet::OK);
    EXPECT_NE(sender.lockHandle(), nullptr);
    EXPECT_EQ(sender.initCommunicateMutex(nullptr, 0), COSRet::ARGUMENTBAD);
}

// A device that keeps answering nothing no longer holds the exchange: the
// wait ends after the block's time-out, as on the HID key sender.
TEST(EWalletSenderBound, EmptyReadsEndAfterTheTimeOut) {
    // wallet0 is the fake device's name; the empty answer is what its reads give back.
    qvtest::ExpectReadsEndAfterTheTimeOut<BaseAPIEx_HIDEWallet, ProtocalParam_HIDEWallet>(kWalletDevType, "wallet0", {});
}

}  // namespace
