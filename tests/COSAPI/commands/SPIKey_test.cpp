// SPI key framer and sender: golden frames, the replies and their refusals,
// and the sender's header hunt over the in-process key (spi_key_frame.h):
// junk and stray header bytes, empty reads, the hunt's budget and poll
// interval, the exact length and payload reads and the pause after a reply.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_SPIKey.h"
#include "COSAPI/commands/CmdProtocal_SPIKey.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/ProtocalParam_SPIKey.h"
#include "byte_runs.h"
#include "fake_transport.h"
#include "reply_data.h"
#include "spi_key_frame.h"
#include "test_clock.h"

namespace {

using qvtest::ReplyData;
using Clock = std::chrono::steady_clock;
using qvtest::Cats;
using qvtest::Counting;
using qvtest::FakeTransport;
using qvtest::spikey::Bytes;
namespace spikey = qvtest::spikey;

constexpr _DEV_DEVTYPE kSpiDevType = 119;

const Bytes kHeader(spikey::kHeader, spikey::kHeader + 5);

// ---- framer ------------------------------------------------------------------

class SPIKeyFramerTest : public ::testing::Test {
protected:
    ProtocalParam* P() { return reinterpret_cast<ProtocalParam*>(&param); }

    uint32_t Wrap(const CmdSet& cmd, Bytes* out) {
        uint64_t len = 0;
        uint32_t ret = framer.wrapCmd(nullptr, P(), &cmd, nullptr, &len);
        if (ret != COSRet::OK) return ret;
        out->assign(len, 0);
        ret = framer.wrapCmd(nullptr, P(), &cmd, out->data(), &len);
        out->resize(len);
        return ret;
    }
    Bytes Wrapped(const CmdSet& cmd) {
        Bytes out;
        EXPECT_EQ(Wrap(cmd, &out), COSRet::OK);
        return out;
    }
    uint32_t Unwrap(const Bytes& in, CmdSet* reply) {
        return framer.unwrapCmd(nullptr, P(), in.data(), in.size(), reply);
    }

    CmdProtocal_SPIKey framer;
    ProtocalParam_SPIKey param;
};

TEST_F(SPIKeyFramerTest, Defaults) {
    EXPECT_EQ(Bytes(param.m_sendHeader, param.m_sendHeader + param.m_sendHeaderLen), kHeader);
    EXPECT_EQ(Bytes(param.m_recvHeader, param.m_recvHeader + param.m_recvHeaderLen), kHeader);
    EXPECT_EQ(param.m_pollIntervalMs, 100u);
    EXPECT_EQ(param.m_lengthWidth, 2u);
    EXPECT_EQ(param.m_timeoutMs, 10000u);
    uint64_t n = 0;
    EXPECT_EQ(framer.getSyncByteLen(&n), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(framer.checkSyncByte('K', 0), COSRet::NOT_SUPPORTED);
}

TEST_F(SPIKeyFramerTest, GoldenFrames) {
    CmdSet_UKeyEx case2;
    ASSERT_EQ(case2.compose(0x80, 0x10, 0x00, 0x00, 0x20), COSRet::OK);
    EXPECT_EQ(Wrapped(case2), (Bytes{'K', 'W', 'O', 'D', 0xC0, 0x00, 0x07, 0x80, 0x10, 0x00, 0x00, 0x00, 0x00, 0x20}));

    const Bytes data = {0xA1, 0xA2, 0xA3};
    CmdSet_UKeyEx case3;
    ASSERT_EQ(case3.compose(0x00, 0xA4, 0x04, 0x00, data.data(), data.size()), COSRet::OK);
    spikey::Apdu want;
    want.cla = 0x00, want.ins = 0xA4, want.p1 = 0x04, want.hasLc = true, want.data = data;
    EXPECT_EQ(Wrapped(case3), spikey::Request(want));

    CmdSet_UKeyEx case4;
    ASSERT_EQ(case4.compose(0x80, 0x50, 0x01, 0x02, data.data(), data.size(), 0x100), COSRet::OK);
    want.cla = 0x80, want.ins = 0x50, want.p1 = 0x01, want.p2 = 0x02, want.hasLe = true, want.le = 0x100;
    EXPECT_EQ(Wrapped(case4), spikey::Request(want));
    spikey::Apdu back;
    ASSERT_TRUE(spikey::ParseRequest(Wrapped(case4), &back));
    EXPECT_EQ(back.data, data);
    EXPECT_EQ(back.le, 0x100u);

    CmdSet_BinStream stream;
    ASSERT_EQ(stream.compose(data.data(), data.size()), COSRet::OK);
    EXPECT_EQ(Wrapped(stream), spikey::Frame(data));
    CmdSet_BinStream empty;
    ASSERT_EQ(empty.compose(data.data(), 0), COSRet::OK);
    EXPECT_EQ(Wrapped(empty), spikey::Frame({}));
}

TEST_F(SPIKeyFramerTest, Refusals) {
    CmdSet_BinStream noData;
    Bytes out;
    EXPECT_EQ(Wrap(noData, &out), COSRet::ARGUMENTBAD);
    CmdSet_SModule module;
    ASSERT_EQ(module.compose(0x31, nullptr, 0), COSRet::OK);
    EXPECT_EQ(Wrap(module, &out), COSRet::CMDSET_UNSUPPORT);
    EXPECT_EQ(Unwrap(spikey::Reply({}, 0x9000), &module), COSRet::CMDSET_UNSUPPORT);
    EXPECT_EQ(framer.wrapCmd(nullptr, P(), nullptr, nullptr, nullptr), COSRet::ARGUMENTBAD);

    // No block, a header that does not fit it, no output length.
    const Bytes data = {1};
    CmdSet_BinStream stream;
    ASSERT_EQ(stream.compose(data.data(), 1), COSRet::OK);
    uint64_t len = 0;
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, &stream, nullptr, &len), COSRet::ARGUMENTBAD);
    EXPECT_EQ(framer.wrapCmd(nullptr, P(), &stream, nullptr, nullptr), COSRet::ARGUMENTBAD);
    param.m_sendHeaderLen = ProtocalParam_SPIKey::kHeaderCapacity + 1;
    EXPECT_EQ(framer.wrapCmd(nullptr, P(), &stream, nullptr, &len), COSRet::ARGUMENTBAD);
    param.m_sendHeaderLen = 5;

    // Two-call rule: a short output is refused and its length left alone.
    len = 7;
    Bytes small(7, 0xEE);
    EXPECT_EQ(framer.wrapCmd(nullptr, P(), &stream, small.data(), &len), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 7u);
    EXPECT_EQ(small, Bytes(7, 0xEE));
}

// LEN has 16 bits: a longer payload would leave its surplus to be read as the
// next frame. Refused before anything is built.
TEST_F(SPIKeyFramerTest, PayloadOverLenIsRefused) {
    const Bytes big(65536, 0x5A);
    CmdSet_BinStream stream;
    ASSERT_EQ(stream.compose(big.data(), big.size()), COSRet::OK);
    uint64_t len = 0;
    EXPECT_EQ(framer.wrapCmd(nullptr, P(), &stream, nullptr, &len), COSRet::DATA_LEN_ERROR);
    ASSERT_EQ(stream.compose(big.data(), 65535), COSRet::OK);
    const Bytes frame = Wrapped(stream);
    ASSERT_EQ(frame.size(), 7u + 65535);
    EXPECT_EQ(frame[5], 0xFF);
    EXPECT_EQ(frame[6], 0xFF);

    // The APDU fits its own fields, but its 65,542 bytes do not fit LEN.
    CmdSet_UKeyEx apdu;
    ASSERT_EQ(apdu.compose(0x80, 0x01, 0, 0, big.data(), 65535), COSRet::OK);
    EXPECT_EQ(framer.wrapCmd(nullptr, P(), &apdu, nullptr, &len), COSRet::DATA_LEN_ERROR);
    ASSERT_EQ(apdu.compose(0x80, 0x01, 0, 0, big.data(), 65528), COSRet::OK);
    EXPECT_EQ(Wrapped(apdu).size(), 7u + 65535);
}

TEST_F(SPIKeyFramerTest, ApduReplies) {
    CmdSet_UKeyEx reply;
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    ASSERT_EQ(Unwrap(spikey::Reply({0xAA, 0xBB}, 0x9000), &reply), COSRet::OK);
    EXPECT_EQ(ReplyData(reply), (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(reply.m_sw, 0x9000);
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    ASSERT_EQ(Unwrap(spikey::Reply({}, 0x6A82), &reply), COSRet::OK);
    EXPECT_EQ(reply.m_inDataLen, 0u);
    EXPECT_EQ(reply.m_sw, 0x6A82);

    // Bytes past LEN are not part of the reply.
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    ASSERT_EQ(Unwrap(Cats({spikey::Reply({0x01}, 0x9000), {0xEE, 0xEE}}), &reply), COSRet::OK);
    EXPECT_EQ(ReplyData(reply), Bytes{0x01});

    // The status word is stored before the capacity check.
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    reply.m_inDataLen = 1;
    EXPECT_EQ(Unwrap(spikey::Reply({0xAA, 0xBB}, 0x6283), &reply), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(reply.m_sw, 0x6283);

    struct Case {
        const char* what;
        Bytes in;
    } cases[] = {
        {"one byte", {'K'}},
        {"header and LEN only, under header + 4", Cats({kHeader, {0x00, 0x02, 0x90}})},
        {"other header", Cats({{'K', 'W', 'O', 'E', 0xC0}, {0x00, 0x02, 0x90, 0x00}})},
        {"LEN under 2", Cats({kHeader, {0x00, 0x01, 0x90, 0x00}})},
        {"LEN past the received bytes", Cats({kHeader, {0x00, 0x08, 0xAA, 0xBB, 0x90, 0x00}})},
        {"LEN FF FF on a short reply", Cats({kHeader, {0xFF, 0xFF, 0x90, 0x00}})},
    };
    for (const Case& c : cases) {
        CmdSet_UKeyEx r;
        ASSERT_EQ(r.resetInData(), COSRet::OK);
        EXPECT_EQ(Unwrap(c.in, &r), COSRet::RECEIVE_DATA_INVALID) << c.what;
    }
    CmdSet_UKeyEx r;
    EXPECT_EQ(framer.unwrapCmd(nullptr, P(), nullptr, 4, &r), COSRet::ARGUMENTBAD);
    EXPECT_EQ(framer.unwrapCmd(nullptr, nullptr, kHeader.data(), kHeader.size(), &r), COSRet::ARGUMENTBAD);
    EXPECT_EQ(framer.unwrapCmd(nullptr, P(), kHeader.data(), kHeader.size(), nullptr), COSRet::ARGUMENTBAD);
}

TEST_F(SPIKeyFramerTest, StreamReplies) {
    CmdSet_BinStream reply;
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    ASSERT_EQ(Unwrap(spikey::Frame({1, 2, 3}), &reply), COSRet::OK);
    EXPECT_EQ(ReplyData(reply), (Bytes{1, 2, 3}));
    ASSERT_EQ(Unwrap(spikey::Frame({}), &reply), COSRet::OK);
    EXPECT_EQ(reply.m_inDataLen, 0u);
    // Without a buffer only the length.
    CmdSet_BinStream counted;
    ASSERT_EQ(Unwrap(spikey::Frame({1, 2, 3}), &counted), COSRet::OK);
    EXPECT_EQ(counted.m_inDataLen, 3u);

    EXPECT_EQ(Unwrap(Cats({kHeader, {0x00}}), &reply), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(Unwrap(Cats({kHeader, {0x00, 0x04, 1, 2, 3}}), &reply), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(Unwrap(Cats({{'X', 'W', 'O', 'D', 0xC0}, {0x00, 0x00}}), &reply), COSRet::RECEIVE_DATA_INVALID);
}

// ---- sender --------------------------------------------------------------------

// A sender whose hunt reads a clock that moves stepMs at each reading.
class SpiSteppedSender : public BaseAPIEx_SPIKey {
public:
    explicit SpiSteppedSender(uint64_t stepMs) {
        qvtest::TestClock::Start(0, stepMs);
        m_clock = qvtest::TestClock::Read;
    }
};

class SPIKeySenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(fake.registerResult(), DevIoRet::OK);
        const _DEVIO_ENUM_ELEMENT e = fake.Element("spi0");
        ASSERT_EQ(DeviceIo_Connect_Ex(&e, nullptr, &handle), DevIoRet::OK);
    }
    void TearDown() override { (void)DeviceIo_DisConnect_Ex(handle, nullptr); }

    // The 80 10 00 00 Le 20 command.
    const CmdSet_UKeyEx& Command() {
        EXPECT_EQ(command.compose(0x80, 0x10, 0x00, 0x00, 0x20), COSRet::OK);
        return command;
    }
    uint32_t Exchange(BaseAPIEx_SPIKey& s, CmdSet_UKeyEx* reply) {
        EXPECT_EQ(reply->resetInData(), COSRet::OK);
        return s.sendCommand(handle, nullptr, nullptr, nullptr, &param, &Command(), reply);
    }
    // Number of one-byte reads the hunt made.
    size_t HuntReads() const {
        size_t n = 0;
        for (size_t s : device.ReadSizes()) n += s == 1 ? 1 : 0;
        return n;
    }

    FakeTransport fake{kSpiDevType, {"spi0"}};
    spikey::Device device{fake};
    void* handle = nullptr;
    BaseAPIEx_SPIKey sender;
    ProtocalParam_SPIKey param;
    CmdSet_UKeyEx command;
};

// The reply stream 00 FF, header, 00 04, AA BB 90 00: the two leading bytes
// are passed over; the hunt reads one byte at a time, then the length and the
// payload in one read each, exactly as long as announced.
TEST_F(SPIKeySenderTest, GoldenExchange) {
    device.SetHandler([](const Bytes&) { return Cats({{0x00, 0xFF}, spikey::Reply({0xAA, 0xBB}, 0x9000)}); });
    CmdSet_UKeyEx reply;
    ASSERT_EQ(Exchange(sender, &reply), COSRet::OK);
    EXPECT_EQ(ReplyData(reply), (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(reply.m_sw, 0x9000);
    ASSERT_EQ(device.Writes().size(), 1u);
    EXPECT_EQ(device.Writes()[0],
              (Bytes{'K', 'W', 'O', 'D', 0xC0, 0x00, 0x07, 0x80, 0x10, 0x00, 0x00, 0x00, 0x00, 0x20}));
    EXPECT_EQ(device.ReadSizes(), (std::vector<size_t>{1, 1, 1, 1, 1, 1, 1, 2, 4}));
    EXPECT_EQ(device.Pending(), 0u);
    for (const FakeTransport::Transfer& t : fake.Sends())
        EXPECT_EQ(t.direction, t.sent.empty() ? DEVIO_DIRECTION_READ : DEVIO_DIRECTION_WRITE);
}

// Length 01 00: exactly 256 payload bytes in one read; fewer are refused.
TEST_F(SPIKeySenderTest, ExactPayloadRead) {
    const Bytes data = Counting(254);
    device.SetHandler([&](const Bytes&) { return spikey::Reply(data, 0x9000); });
    CmdSet_UKeyEx reply;
    ASSERT_EQ(Exchange(sender, &reply), COSRet::OK);
    EXPECT_EQ(ReplyData(reply), data);
    ASSERT_GE(device.ReadSizes().size(), 2u);
    EXPECT_EQ(device.ReadSizes().back(), 256u);
    EXPECT_EQ(device.ReadSizes()[device.ReadSizes().size() - 2], 2u);

    // The line holds one byte less than announced.
    device.SetHandler([&](const Bytes&) {
        Bytes frame = spikey::Reply(data, 0x9000);
        frame.pop_back();
        return frame;
    });
    EXPECT_EQ(Exchange(sender, &reply), COSRet::RECEIVE_DATA_INVALID);
    // A length field cut short.
    device.SetHandler([&](const Bytes&) { return Cats({kHeader, {0x01}}); });
    EXPECT_EQ(Exchange(sender, &reply), COSRet::RECEIVE_DATA_INVALID);
}

// A stray first header byte, and a first header byte followed by a second copy
// of it: the byte that breaks a partial match is tried again as the start of
// the header, so the reply right after it is found.
TEST_F(SPIKeySenderTest, StrayHeaderBytes) {
    struct Case {
        const char* what;
        Bytes before;
    } cases[] = {
        {"K K W O D C0", {'K'}},
        {"K W K W O D C0", {'K', 'W'}},
        {"K W O D K W O D C0", {'K', 'W', 'O', 'D'}},
        {"junk, K, junk", {0x11, 'K', 0x22, 0x33}},
    };
    for (const Case& c : cases) {
        device.SetHandler([&](const Bytes&) { return Cats({c.before, spikey::Reply({0x42}, 0x9000)}); });
        CmdSet_UKeyEx reply;
        ASSERT_EQ(Exchange(sender, &reply), COSRet::OK) << c.what;
        EXPECT_EQ(ReplyData(reply), Bytes{0x42}) << c.what;
        EXPECT_EQ(device.Pending(), 0u) << c.what;
    }
}

// An empty read brings no byte: the hunt goes on and never compares a byte
// left in the buffer by an earlier reply.
TEST_F(SPIKeySenderTest, EmptyReadsCountAsNoByte) {
    device.SetHandler([](const Bytes&) { return spikey::Reply({0x01, 0x02, 0x03, 0x04}, 0x9000); });
    CmdSet_UKeyEx reply;
    ASSERT_EQ(Exchange(sender, &reply), COSRet::OK);

    param.m_pollIntervalMs = 1;
    const Bytes frame = spikey::Reply({0x55}, 0x9000);
    device.SetHandler([&](const Bytes&) {
        device.PushGap(3);
        device.Push({frame[0], frame[1]});
        device.PushGap(4);
        device.Push(Bytes(frame.begin() + 2, frame.end()));
        return Bytes();
    });
    ASSERT_EQ(Exchange(sender, &reply), COSRet::OK);
    EXPECT_EQ(ReplyData(reply), Bytes{0x55});
    EXPECT_EQ(device.Pending(), 0u);
}

// A silent key: one read every poll interval, DEV_TIMEOUT once the budget is
// spent (1,000 ms here) on the sender's clock, which moves 100 ms at each
// reading: checked at 100 .. 1,100 ms from the call, ten reads, each after
// its pause of 100 ms.
TEST_F(SPIKeySenderTest, SilentKeyTimesOutPollingEvery100ms) {
    SpiSteppedSender stepped(100);
    param.m_timeoutMs = 1000;
    CmdSet_UKeyEx reply;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(Exchange(stepped, &reply), COSRet::DEV_TIMEOUT);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1000));
    const std::vector<std::chrono::milliseconds> times = device.ReadTimes();
    EXPECT_EQ(times.size(), 10u);
    for (size_t i = 1; i < times.size(); i++) EXPECT_GE((times[i] - times[i - 1]).count(), 99) << i;
}

// A key that keeps sending bytes that never form the header: the default
// budget of 10,000 ms (also for a block that gives 0) on the sender's clock.
TEST_F(SPIKeySenderTest, JunkForeverEndsWithTheBudget) {
    for (uint64_t timeout : {uint64_t(10000), uint64_t(0)}) {
        SpiSteppedSender stepped(1000);
        ProtocalParam_SPIKey p;
        p.m_pollIntervalMs = 0;
        p.m_timeoutMs = timeout;
        device.SetHandler([](const Bytes&) { return Bytes(64, 0x00); });
        CmdSet_UKeyEx reply;
        ASSERT_EQ(reply.resetInData(), COSRet::OK);
        const size_t before = device.ReadSizes().size();
        EXPECT_EQ(stepped.sendCommand(handle, nullptr, nullptr, nullptr, &p, &Command(), &reply), COSRet::DEV_TIMEOUT);
        // Checked at 1,000 .. 11,000 ms: ten reads, the eleventh reading is past the budget.
        EXPECT_EQ(device.ReadSizes().size() - before, 10u) << timeout;
        device.SetHandler(nullptr);
        fake.ClearTransfers();
    }
}

// A failing read ends the hunt at once with its converted code.
TEST_F(SPIKeySenderTest, FailingReadEndsTheHunt) {
    device.SetIdleResult(DevIoRet::TIMEOUT);
    CmdSet_UKeyEx reply;
    EXPECT_EQ(Exchange(sender, &reply), COSRet::DEV_TIMEOUT);
    EXPECT_EQ(HuntReads(), 1u);
    device.SetIdleResult(DevIoRet::COMMUNICATE_FAIL);
    EXPECT_EQ(Exchange(sender, &reply), COSCommon_DeviceIoRetConvert(DevIoRet::COMMUNICATE_FAIL));
}

// With pause 200 a good reply is followed by 200 ms; a refused one is not:
// with a pause of 20 s the refusal still comes back well within 10 s.
TEST_F(SPIKeySenderTest, PauseAfterAGoodRead) {
    BaseAPIEx_SPIKey paused(200);
    param.m_pollIntervalMs = 1;
    device.SetHandler([](const Bytes&) { return spikey::Reply({0x01}, 0x9000); });
    CmdSet_UKeyEx reply;
    Clock::time_point start = Clock::now();
    ASSERT_EQ(Exchange(paused, &reply), COSRet::OK);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));

    // LEN 1 cannot hold a status word: refused by the unwrap.
    BaseAPIEx_SPIKey pausedLong(20000);
    device.SetHandler([](const Bytes&) { return Cats({kHeader, {0x00, 0x01, 0x90}}); });
    start = Clock::now();
    EXPECT_EQ(Exchange(pausedLong, &reply), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

TEST_F(SPIKeySenderTest, RefusedBeforeAnyTransfer) {
    CmdSet_SModule module;
    ASSERT_EQ(module.compose(0x31, nullptr, 0), COSRet::OK);
    CmdSet_SModule reply;
    EXPECT_EQ(sender.sendCommand(handle, nullptr, nullptr, nullptr, &param, &module, &reply), COSRet::CMDSET_UNSUPPORT);
    CmdSet_UKeyEx apduReply;
    EXPECT_EQ(sender.sendInput(handle, nullptr, nullptr, nullptr, nullptr, &apduReply), COSRet::ARGUMENTBAD);
    param.m_lengthWidth = 0;
    EXPECT_EQ(sender.sendInput(handle, nullptr, nullptr, nullptr, &param, &apduReply), COSRet::ARGUMENTBAD);
    EXPECT_TRUE(fake.Sends().empty());

    // The sender's own members: plain frames, a key block with its buffers.
    EXPECT_EQ(sender.m_pCurCryptParam, nullptr);
    EXPECT_NE(sender.m_cmdCryptParam.m_key, nullptr);
    EXPECT_NE(sender.m_cmdCryptParam.m_iv, nullptr);
    EXPECT_EQ(sender.m_pauseMs, 0u);
    EXPECT_EQ(BaseAPIEx_SPIKey(200).m_pauseMs, 200u);
}

// The key answers APDUs through the codec: what issue peers build on.
TEST_F(SPIKeySenderTest, KeyAnsweringApdus) {
    device.AnswerApdus([](const spikey::Apdu& a) {
        return spikey::Device::Answer{Bytes{a.ins, static_cast<uint8_t>(a.le)}, 0x9000};
    });
    CmdSet_UKeyEx reply;
    ASSERT_EQ(Exchange(sender, &reply), COSRet::OK);
    EXPECT_EQ(ReplyData(reply), (Bytes{0x10, 0x20}));
    ASSERT_EQ(device.Apdus().size(), 1u);
    EXPECT_TRUE(device.Apdus()[0].hasLe);
    EXPECT_FALSE(device.Apdus()[0].hasLc);

    const Bytes junk = {1, 2, 3};
    CmdSet_BinStream stream;
    ASSERT_EQ(stream.compose(junk.data(), junk.size()), COSRet::OK);
    ASSERT_EQ(sender.sendOutput(handle, nullptr, nullptr, nullptr, &param, &stream), COSRet::OK);
    EXPECT_EQ(device.BadRequests(), 1u);
}

// The search member: the first position where the header, or the part of it
// the buffer still holds, begins.
TEST(SPIKeyHeaderSearch, FindsWholeAndCutOffHeaders) {
    const Bytes& header = kHeader;
    const struct {
        const char* what;
        Bytes buffer;
        uint32_t ret;
        uint64_t position;
        uint64_t matched;
    } cases[] = {
        {"header first", Cats({header, {0x00, 0x02}}), COSRet::OK, 0, 5},
        {"after junk", Cats({{0x00, 0xFF}, header}), COSRet::OK, 2, 5},
        {"repeated first byte", Cats({{'K'}, header}), COSRet::OK, 1, 5},
        {"first of two headers", Cats({{1}, header, header}), COSRet::OK, 1, 5},
        {"cut off by the end", {0x11, 0x22, 'K', 'W', 'O'}, COSRet::OK, 2, 3},
        {"last byte only", {0x11, 'K'}, COSRet::OK, 1, 1},
        {"broken header, then its start at the end", {'K', 'W', 'X', 'D', 'K'}, COSRet::OK, 4, 1},
        {"buffer shorter than the header", {'K', 'W'}, COSRet::OK, 0, 2},
        {"no header byte", {0x01, 0x02, 0x03}, COSRet::DEV_DATA_NOT_FOUND, 99, 99},
        {"broken header", {'K', 'W', 'O', 'X', 0xC0, 0x00}, COSRet::DEV_DATA_NOT_FOUND, 99, 99},
        {"empty buffer", {}, COSRet::DEV_DATA_NOT_FOUND, 99, 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t position = 99;
        uint64_t matched = 99;
        const unsigned char empty = 0;
        const unsigned char* data = c.buffer.empty() ? &empty : c.buffer.data();
        EXPECT_EQ(BaseAPIEx_SPIKey::input_header_search(header.data(), header.size(), data, c.buffer.size(), &position,
                                                        &matched),
                  c.ret);
        EXPECT_EQ(position, c.position);
        EXPECT_EQ(matched, c.matched);
    }
}

TEST(SPIKeyHeaderSearch, RefusesNullPointersAndAnEmptyHeader) {
    const Bytes& header = kHeader;
    const Bytes buffer = header;
    uint64_t position = 7;
    uint64_t matched = 7;
    const unsigned char* h = header.data();
    const unsigned char* b = buffer.data();
    EXPECT_EQ(BaseAPIEx_SPIKey::input_header_search(nullptr, 5, b, 5, &position, &matched), COSRet::ARGUMENTBAD);
    EXPECT_EQ(BaseAPIEx_SPIKey::input_header_search(h, 5, nullptr, 5, &position, &matched), COSRet::ARGUMENTBAD);
    EXPECT_EQ(BaseAPIEx_SPIKey::input_header_search(h, 5, b, 5, nullptr, &matched), COSRet::ARGUMENTBAD);
    EXPECT_EQ(BaseAPIEx_SPIKey::input_header_search(h, 5, b, 5, &position, nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(BaseAPIEx_SPIKey::input_header_search(h, 0, b, 5, &position, &matched), COSRet::ARGUMENTBAD);
    EXPECT_EQ(BaseAPIEx_SPIKey::input_header_search(nullptr, 5, nullptr, 0, &position, &matched),
              COSRet::ARGUMENTBAD);
    EXPECT_EQ(position, 7u);
    EXPECT_EQ(matched, 7u);
}

}  // namespace
