// Serial fingerprint-module sender over a scripted byte stream: what is
// written, how the reply is hunted and read, and how the retrying exchange
// counts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/commands/CmdProtocal_SerialFPModule.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/RecvParser_SModule.h"
#include "module_frame_codec.h"
#include "scripted_exchange.h"
#include "test_clock.h"

namespace {

using qvtest::Bytes;
using qvtest::EncodeFrame;
using qvtest::EncryptedFrame;
using qvtest::ScriptedExchange;

const Bytes kAbortFrame = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xF2, 0xD4, 0x9D};

class SerialSenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        memset(&ctx, 0, sizeof(ctx));
        ctx.timeoutFlag = 1;
        ctx.timeoutMs = 100;
        ASSERT_EQ(abort.compose(0xF2, nullptr, 0), COSRet::OK);
        ASSERT_EQ(reply.resetInData(), COSRet::OK);
    }

    void AnswerEveryCommandWith(const Bytes& frame) {
        dev.SetPeer([frame](const Bytes&, ScriptedExchange& d) { d.Push(frame); });
    }

    uint32_t Retrying(const CmdCryptParam* crypt = nullptr) {
        return sender.sendCommand(dev.handle(), &ctx, crypt, nullptr, &param, &abort, &reply, &parser);
    }

    ScriptedExchange dev{101, ScriptedExchange::Mode::Stream};
    BaseAPIEx_SerialFPModule sender;
    _cosDeviceContext ctx;
    ProtocalParam_SerialFPModule param;
    RecvParser_SModule parser;
    CmdSet_SModule abort;
    CmdSet_SModule reply;
};

TEST_F(SerialSenderTest, ConstructedState) {
    ASSERT_NE(sender.m_pCmdProtocal, nullptr);
    EXPECT_NE(dynamic_cast<CmdProtocal_SerialFPModule*>(sender.m_pCmdProtocal.get()), nullptr);
    EXPECT_NE(sender.m_cmdCryptParam.m_key, nullptr);
    EXPECT_NE(sender.m_cmdCryptParam.m_iv, nullptr);
    EXPECT_EQ(sender.m_cmdCryptParam.m_keyLen, 0u);
    EXPECT_EQ(sender.m_cmdCryptParam.m_ivLen, 0u);
    EXPECT_EQ(sender.m_pCurCryptParam, nullptr);
    EXPECT_EQ(sender.m_pFeature, nullptr);
    EXPECT_EQ(sender.initCommunicateMutex("/dev/ttyS0", 10), COSRet::OK);
}

TEST_F(SerialSenderTest, OneExchange) {
    AnswerEveryCommandWith(EncodeFrame({0x00, 0x12, 0x34}));
    ASSERT_EQ(sender.sendCommand(dev.handle(), &ctx, nullptr, nullptr, &param, &abort, &reply), COSRet::OK);
    EXPECT_EQ(dev.Writes(), std::vector<Bytes>{kAbortFrame});
    EXPECT_EQ(reply.m_status, 0x00);
    ASSERT_EQ(reply.m_inDataLen, 2u);
    EXPECT_EQ(reply.m_inData[0], 0x12);
    EXPECT_EQ(reply.m_inData[1], 0x34);
    // The header at once (sync bytes and what follows them), then body and CRC.
    EXPECT_EQ(dev.ReadSizes(), (std::vector<size_t>{8, 5}));

    // The write carries the caller's time-out, each read what is left of it.
    const auto sends = dev.fake().Sends();
    ASSERT_EQ(sends.size(), 3u);
    EXPECT_EQ(sends[0].direction, static_cast<uint32_t>(DEVIO_DIRECTION_WRITE));
    EXPECT_EQ(sends[0].timeoutFlag, 1);
    EXPECT_EQ(sends[0].timeoutMs, 100u);
    for (size_t i = 1; i < sends.size(); ++i) {
        EXPECT_EQ(sends[i].direction, static_cast<uint32_t>(DEVIO_DIRECTION_READ));
        EXPECT_EQ(sends[i].timeoutFlag, 1);
        EXPECT_LE(sends[i].timeoutMs, 100u);
    }
}

// Without a time-out in the call's context, the sync bytes and the header
// share the bound of a short read; the rest has the transport's own time-out.
TEST_F(SerialSenderTest, UntimedContextBoundsTheHeader) {
    ctx.timeoutFlag = 0;
    ctx.timeoutMs = 0;
    dev.Push({0x00, 0x00, 0x00});
    Bytes frame = EncodeFrame({0x00, 0x12, 0x34});
    dev.Push(frame);
    ASSERT_EQ(sender.sendInput(dev.handle(), &ctx, nullptr, nullptr, &param, &reply), COSRet::OK);
    EXPECT_EQ(dev.ReadSizes(), (std::vector<size_t>{8, 3, 5}));
    const auto sends = dev.fake().Sends();
    ASSERT_EQ(sends.size(), 3u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(sends[i].timeoutFlag, 1);
        EXPECT_LE(sends[i].timeoutMs, BaseAPIEx::kUntimedHeaderMs);
    }
    EXPECT_EQ(sends[2].timeoutFlag, 0);
}

TEST_F(SerialSenderTest, LowPowerPrefix) {
    AnswerEveryCommandWith(EncodeFrame({0x00}));
    sender.setLowPowerPrefix(true);
    ASSERT_EQ(sender.sendCommand(dev.handle(), &ctx, nullptr, nullptr, &param, &abort, &reply), COSRet::OK);
    sender.setLowPowerPrefix(false);
    ASSERT_EQ(sender.sendCommand(dev.handle(), &ctx, nullptr, nullptr, &param, &abort, &reply), COSRet::OK);
    Bytes prefixed = {0xFF, 0xFF};
    prefixed.insert(prefixed.end(), kAbortFrame.begin(), kAbortFrame.end());
    EXPECT_EQ(dev.Writes(), (std::vector<Bytes>{prefixed, kAbortFrame}));
}

TEST_F(SerialSenderTest, SyncHunt) {
    struct Case {
        const char* what;
        Bytes before;
    };
    const Case cases[] = {
        {"clean", {}},
        {"one stray byte", {0x00}},
        {"stray EF right before the frame", {0xEF}},
        {"broken partial match", {0xEF, 0x01, 0xFF, 0x00}},
        {"partial match broken by EF", {0xEF, 0x01, 0xEF}},
        {"two partial matches", {0xEF, 0x01, 0xFF, 0xEF, 0x01}},
    };
    for (const Case& c : cases) {
        Bytes stream = c.before;
        Bytes frame = EncodeFrame({0xE1, 0x55});
        stream.insert(stream.end(), frame.begin(), frame.end());
        dev.Push(stream);
        reply.m_status = 0x00;
        ASSERT_EQ(sender.sendInput(dev.handle(), &ctx, nullptr, nullptr, &param, &reply), COSRet::OK) << c.what;
        EXPECT_EQ(reply.m_status, 0xE1) << c.what;
        EXPECT_EQ(reply.m_inDataLen, 1u) << c.what;
        EXPECT_EQ(dev.Pending(), 0u) << c.what;
    }
}

TEST_F(SerialSenderTest, LostSyncIsRefusedAfter1024Misses) {
    // 1,023 misses: the frame behind them is still found.
    Bytes stream(1023, 0x00);
    Bytes frame = EncodeFrame({0x00, 0x42});
    stream.insert(stream.end(), frame.begin(), frame.end());
    dev.Push(stream);
    ASSERT_EQ(sender.sendInput(dev.handle(), &ctx, nullptr, nullptr, &param, &reply), COSRet::OK);
    ASSERT_EQ(reply.m_inDataLen, 1u);
    EXPECT_EQ(reply.m_inData[0], 0x42);
    EXPECT_EQ(dev.Pending(), 0u);

    // The 1,024th miss ends the hunt: nothing more is read and nothing is
    // taken for a frame, not even a good one that follows. Sync bytes broken
    // at the end count as not found.
    struct Case {
        const char* what;
        Bytes before;  // 1,024 misses in all
    };
    auto afterMisses = [](size_t n, const Bytes& tail) {
        Bytes b(n, 0x00);
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    const Case cases[] = {
        {"stray bytes", Bytes(1024, 0x00)},
        {"partial sync broken at the end", afterMisses(1023, {0xEF, 0x01, 0xFF, 0x00})},
        {"partial sync broken by EF at the end", afterMisses(1023, {0xEF, 0x01, 0xEF})},
    };
    for (const Case& c : cases) {
        Bytes s = c.before;
        s.insert(s.end(), frame.begin(), frame.end());
        dev.Push(s);
        const size_t readsBefore = dev.ReadSizes().size();
        reply.m_status = 0x5A;
        EXPECT_EQ(sender.sendInput(dev.handle(), &ctx, nullptr, nullptr, &param, &reply), COSRet::RECEIVE_DATA_INVALID)
            << c.what;
        EXPECT_EQ(reply.m_status, 0x5A) << c.what;
        // Not a byte past the 1,024th miss is read.
        const std::vector<size_t> sizes = dev.ReadSizes();
        size_t read = 0;
        for (size_t i = readsBefore; i < sizes.size(); ++i) read += sizes[i];
        EXPECT_EQ(read, c.before.size()) << c.what;
        EXPECT_EQ(dev.Pending(), frame.size()) << c.what;
        // The frame left on the line is read by the next call.
        ASSERT_EQ(sender.sendInput(dev.handle(), &ctx, nullptr, nullptr, &param, &reply), COSRet::OK) << c.what;
        EXPECT_EQ(reply.m_status, 0x00) << c.what;
    }
}

TEST_F(SerialSenderTest, TransferFailuresAreConverted) {
    dev.fake().FailNextSend(DevIoRet::COMMUNICATE_FAIL);
    EXPECT_EQ(sender.sendOutput(dev.handle(), &ctx, nullptr, nullptr, &param, &abort), COSRet::COMMUNICATE_FAIL);
    // Silence: the read times out.
    EXPECT_EQ(sender.sendInput(dev.handle(), &ctx, nullptr, nullptr, &param, &reply), COSRet::DEV_TIMEOUT);
    // A header without its body.
    dev.Push({0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x03, 0x00});
    EXPECT_EQ(sender.sendInput(dev.handle(), &ctx, nullptr, nullptr, &param, &reply), COSRet::DEV_TIMEOUT);
}

TEST_F(SerialSenderTest, ArgumentsAndKinds) {
    EXPECT_EQ(sender.sendOutput(dev.handle(), &ctx, nullptr, nullptr, &param, nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(sender.sendInput(dev.handle(), &ctx, nullptr, nullptr, &param, nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(sender.sendCommand(dev.handle(), &ctx, nullptr, nullptr, &param, &abort, &reply, nullptr),
              COSRet::ARGUMENTBAD);
    CmdSet_UKeyEx neverComposed;
    EXPECT_EQ(sender.sendOutput(dev.handle(), &ctx, nullptr, nullptr, &param, &neverComposed),
              COSRet::APDU_CASE_INVALID);
    EXPECT_TRUE(dev.Writes().empty());  // nothing written before the frame is good

    // Null context and null parameter block are allowed.
    AnswerEveryCommandWith(EncodeFrame({0x00}));
    EXPECT_EQ(sender.sendCommand(dev.handle(), nullptr, nullptr, nullptr, nullptr, &abort, &reply), COSRet::OK);
}

TEST_F(SerialSenderTest, EncryptedExchange) {
    CmdCryptParam& block = sender.m_cmdCryptParam;
    ASSERT_EQ(
        block.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, qvtest::kTestKey.data(), 16, qvtest::kTestIv.data(), 16),
        COSRet::OK);
    sender.m_pCurCryptParam = &block;
    AnswerEveryCommandWith(EncryptedFrame({0x00, 0xAA, 0xBB}));
    ASSERT_EQ(Retrying(sender.m_pCurCryptParam), COSRet::OK);
    EXPECT_EQ(dev.Writes(), std::vector<Bytes>{EncryptedFrame({0xF2})});
    EXPECT_EQ(reply.m_status, 0x00);
    ASSERT_EQ(reply.m_inDataLen, 2u);
    EXPECT_EQ(reply.m_inData[0], 0xAA);
}

TEST_F(SerialSenderTest, BusyRepliesAreRetriedTenTimes) {
    for (int busy : {0, 1, 10}) {
        SCOPED_TRACE(busy);
        dev.fake().ClearTransfers();
        int answered = 0;
        dev.SetPeer([&answered, busy](const Bytes&, ScriptedExchange& d) {
            d.Push(answered++ < busy ? EncodeFrame({0xFF}) : EncodeFrame({0x00, 0x01}));
        });
        ASSERT_EQ(Retrying(), COSRet::OK);
        EXPECT_EQ(answered, busy + 1);
        EXPECT_EQ(reply.m_status, 0x00);
        EXPECT_EQ(reply.m_inDataLen, 1u);
    }

    // Busy every time: 11 exchanges, success with the status left in the reply.
    int answered = 0;
    dev.SetPeer([&answered](const Bytes&, ScriptedExchange& d) {
        ++answered;
        d.Push(EncodeFrame({0xFF}));
    });
    ASSERT_EQ(Retrying(), COSRet::OK);
    EXPECT_EQ(answered, 11);
    EXPECT_EQ(reply.m_status, 0xFF);
    EXPECT_EQ(RecvParser_SModule::receiveData2COSRet(reply.m_status), COSRet::DEV_RESEND_COMMAND);
}

TEST_F(SerialSenderTest, TimeoutsAreRetriedFourTimes) {
    int answered = 0;
    dev.SetPeer([&answered](const Bytes&, ScriptedExchange& d) {
        if (++answered == 5) d.Push(EncodeFrame({0x00}));
    });
    EXPECT_EQ(Retrying(), COSRet::OK);
    EXPECT_EQ(answered, 5);

    answered = 0;
    dev.SetPeer([&answered](const Bytes&, ScriptedExchange&) { ++answered; });
    EXPECT_EQ(Retrying(), COSRet::DEV_TIMEOUT);
    EXPECT_EQ(answered, 5);
}

TEST_F(SerialSenderTest, TheTwoRetryCountsAreSeparate) {
    // Four time-outs, then ten busy replies, then a good one: 15 exchanges.
    int answered = 0;
    dev.SetPeer([&answered](const Bytes&, ScriptedExchange& d) {
        ++answered;
        if (answered <= 4) return;
        d.Push(answered <= 14 ? EncodeFrame({0xFF}) : EncodeFrame({0x00}));
    });
    EXPECT_EQ(Retrying(), COSRet::OK);
    EXPECT_EQ(answered, 15);
    EXPECT_EQ(reply.m_status, 0x00);
}

TEST_F(SerialSenderTest, CipherFailuresAreRetried) {
    CmdCryptParam& block = sender.m_cmdCryptParam;
    ASSERT_EQ(block.setSymmKey(3, 2, qvtest::kTestKey.data(), 16, qvtest::kTestIv.data(), 16), COSRet::OK);
    Bytes otherKey(16, 0x5A);
    const Bytes undecryptable = EncodeFrame(qvtest::Sm4CbcEncrypt({0x00}, otherKey), 0x01);
    int answered = 0;
    dev.SetPeer([&](const Bytes&, ScriptedExchange& d) {
        ++answered;
        d.Push(undecryptable);
    });
    EXPECT_EQ(Retrying(&block), COSRet::CRYPTO_FAIL);
    EXPECT_EQ(answered, 5);
}

TEST_F(SerialSenderTest, OtherFailuresAreNotRetried) {
    int answered = 0;
    dev.SetPeer([&answered](const Bytes&, ScriptedExchange& d) {
        ++answered;
        d.Push(EncodeFrame({0x00}, 0, 0x1234));
    });
    EXPECT_EQ(Retrying(), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(answered, 1);
}

// The late reply to a timed-out try is dropped before the command is sent
// again, so the next read sees the reply to the new try.
TEST_F(SerialSenderTest, LateReplyIsDiscardedBeforeTheResend) {
    int answered = 0;
    dev.SetPeer([&answered](const Bytes&, ScriptedExchange& d) {
        ++answered;
        if (answered == 1) d.PushLate(EncodeFrame({0x00, 0x01}));  // arrives after the time-out
        else d.Push(EncodeFrame({0x00, 0x02}));
    });
    ASSERT_EQ(Retrying(), COSRet::OK);
    EXPECT_EQ(answered, 2);
    ASSERT_EQ(reply.m_inDataLen, 1u);
    EXPECT_EQ(reply.m_inData[0], 0x02);
    EXPECT_EQ(dev.Pending(), 0u);
}

// A sender whose stale-input discard reads the clock given.
class DiscardClockedSender : public BaseAPIEx_SerialFPModule {
public:
    explicit DiscardClockedSender(uint64_t (*clock)()) { taglessLine()->clock = clock; }
};

// A line that never falls quiet: the discard stops at its bound and the
// command is sent again. On a clock that stands still the count bound ends
// it, a receive buffer's worth of bytes; on one that moves 10 ms at each
// reading the time bound of 3,000 ms, reached at the reading after the 299th
// byte.
TEST_F(SerialSenderTest, DiscardingIsBounded) {
    const struct Case {
        const char* what;
        uint64_t stepMs;
        size_t dropped;
    } cases[] = {
        {"clock standing still", 0, CMDSET_INDATA_SIZE},
        {"clock moving 10 ms a reading", 10, BaseAPIEx::kStaleInputMaxMs / 10 - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedExchange line(102, ScriptedExchange::Mode::Stream);
        qvtest::TestClock::Start(1000, c.stepMs);
        DiscardClockedSender clocked(qvtest::TestClock::Read);
        int answered = 0;
        size_t readsBeforeResend = 0;
        line.SetPeer([&](const Bytes&, ScriptedExchange& d) {
            ++answered;
            if (answered == 1) d.PushLate(Bytes(200000, 0x00));
            if (answered == 2) readsBeforeResend = d.ReadSizes().size();
        });
        (void)clocked.sendCommand(line.handle(), &ctx, nullptr, nullptr, &param, &abort, &reply, &parser);
        EXPECT_GE(answered, 2);
        // The first try's read that timed out, then one read per byte dropped.
        EXPECT_EQ(readsBeforeResend, 1 + c.dropped);
    }
}

}  // namespace
