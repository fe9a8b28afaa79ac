// The serial fingerprint-module sender against the simulated module on a
// pseudo-terminal, through the device I/O registry and the serial transport.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/RecvParser_SModule.h"
#include "sim_pty_fixture.h"
#include "wait_util.h"

namespace {

using qvtest::Bytes;
using qvtest::sim::Faults;
using qvtest::sim::Reply;
using qvtest::sim::Request;
using qvtest::sim::State;

constexpr uint8_t kCmdCount = 0x31;  // test command: answers its call number and the data it got
constexpr uint8_t kCmdAbort = 0xF2;
constexpr uint64_t kTimeoutMs = 400;

const Bytes kSimKey = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};

// Each test starts the module itself, with or without a key.
class SerialModuleSimTest : public qvtest::SimPtyTest {
protected:
    void SetUp() override { ctx = qvtest::SerialModuleContext(kTimeoutMs); }

    void StartModule(const Bytes& key = {}) {
        sim.SetHandler(kCmdCount, [this](State&, const Request& r) {
            Bytes d = {static_cast<uint8_t>(++calls)};
            d.insert(d.end(), r.data.begin(), r.data.end());
            return Reply::Ok(d);
        });
        sim.SetHandler(kCmdAbort, [](State&, const Request&) { return Reply::Ok(); });
        qvtest::sim::Options opts;
        opts.key = key;
        ASSERT_NO_FATAL_FAILURE(SimPtyTest::StartModule(opts));
        ASSERT_EQ(cmd.compose(kCmdCount, nullptr, 0), COSRet::OK);
        ASSERT_EQ(reply.resetInData(), COSRet::OK);
    }

    uint32_t Once(const CmdCryptParam* crypt = nullptr) {
        return sender.sendCommand(hDev, &ctx, crypt, nullptr, &param, &cmd, &reply);
    }
    uint32_t Retrying(const CmdCryptParam* crypt = nullptr) {
        return sender.sendCommand(hDev, &ctx, crypt, nullptr, &param, &cmd, &reply, &parser);
    }
    void SetFaults(const Faults& f) { sim.SetFaults(f); }
    uint8_t CallNumber() const { return reply.m_inDataLen > 0 ? reply.m_inData[0] : 0; }

    std::atomic<int> calls{0};
    BaseAPIEx_SerialFPModule sender;
    ProtocalParam_SerialFPModule param;
    RecvParser_SModule parser;
    CmdSet_SModule cmd;
    CmdSet_SModule reply;
};

TEST_F(SerialModuleSimTest, PlainExchanges) {
    StartModule();
    // Abort (F2) and the IV request (B1) without data, then a command with data.
    CmdSet_SModule abort;
    ASSERT_EQ(abort.compose(kCmdAbort, nullptr, 0), COSRet::OK);
    ASSERT_EQ(sender.sendCommand(hDev, &ctx, nullptr, nullptr, &param, &abort, &reply, &parser), COSRet::OK);
    EXPECT_EQ(reply.m_status, 0x00);
    EXPECT_EQ(reply.m_inDataLen, 0u);

    CmdSet_SModule getIv;
    ASSERT_EQ(getIv.compose(0xB1, nullptr, 0), COSRet::OK);
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    ASSERT_EQ(sender.sendCommand(hDev, &ctx, nullptr, nullptr, &param, &getIv, &reply, &parser), COSRet::OK);
    Bytes iv = sim.WithState([](State& s) { return s.iv; });
    ASSERT_EQ(reply.m_inDataLen, iv.size());
    EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen), iv);

    const unsigned char data[3] = {0xAA, 0xBB, 0xCC};
    ASSERT_EQ(cmd.compose(kCmdCount, data, 3), COSRet::OK);
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    ASSERT_EQ(Once(), COSRet::OK);
    EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen), (Bytes{1, 0xAA, 0xBB, 0xCC}));

    auto requests = sim.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].cmd, kCmdAbort);
    EXPECT_EQ(requests[1].cmd, 0xB1);
    EXPECT_EQ(requests[2].data, (Bytes{0xAA, 0xBB, 0xCC}));
    EXPECT_FALSE(requests[2].encrypted);
    EXPECT_EQ(sim.BadFrames(), 0u);
}

TEST_F(SerialModuleSimTest, WakeUpPrefix) {
    StartModule();
    sender.setLowPowerPrefix(true);
    ASSERT_EQ(Once(), COSRet::OK);
    EXPECT_EQ(sim.CountOf(kCmdCount), 1u);
    EXPECT_EQ(sim.BadFrames(), 0u);
}

TEST_F(SerialModuleSimTest, BusyRepliesWithinTheBudget) {
    StartModule();
    for (int busy : {1, 10}) {
        SCOPED_TRACE(busy);
        sim.ClearLog();
        Faults f;
        f.busy = busy;
        SetFaults(f);
        ASSERT_EQ(reply.resetInData(), COSRet::OK);
        ASSERT_EQ(Retrying(), COSRet::OK);
        EXPECT_EQ(reply.m_status, 0x00);
        EXPECT_EQ(sim.CountOf(kCmdCount), static_cast<size_t>(busy) + 1);
        EXPECT_EQ(CallNumber(), calls.load());
    }
}

TEST_F(SerialModuleSimTest, BusyBeyondTheBudget) {
    StartModule();
    Faults f;
    f.busy = 12;
    SetFaults(f);
    // 11 exchanges, then the transfer's success with status FF left in the reply.
    ASSERT_EQ(Retrying(), COSRet::OK);
    EXPECT_EQ(reply.m_status, 0xFF);
    EXPECT_EQ(RecvParser_SModule::receiveData2COSRet(reply.m_status), COSRet::DEV_RESEND_COMMAND);
    EXPECT_EQ(sim.CountOf(kCmdCount), 11u);
    EXPECT_EQ(calls.load(), 0);
    // A single exchange reports the busy status as it is.
    ASSERT_EQ(Once(), COSRet::OK);
    EXPECT_EQ(reply.m_status, 0xFF);
}

TEST_F(SerialModuleSimTest, TimeoutRetries) {
    StartModule();
    Faults f;
    f.silent = 2;
    SetFaults(f);
    ASSERT_EQ(Retrying(), COSRet::OK);
    EXPECT_EQ(sim.CountOf(kCmdCount), 3u);
    EXPECT_EQ(CallNumber(), 1);

    sim.ClearLog();
    f.silent = -1;
    SetFaults(f);
    EXPECT_EQ(Retrying(), COSRet::DEV_TIMEOUT);
    EXPECT_TRUE(sim.WaitForRequests(5, qvtest::kDefaultWaitMs));
    EXPECT_EQ(sim.CountOf(kCmdCount), 5u);
}

TEST_F(SerialModuleSimTest, BadCrcIsRefusedNotRetried) {
    StartModule();
    Faults f;
    f.badCrc = 1;
    SetFaults(f);
    reply.m_status = 0x5A;
    EXPECT_EQ(Retrying(), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(reply.m_status, 0x5A);
    EXPECT_EQ(sim.CountOf(kCmdCount), 1u);
    ASSERT_EQ(Once(), COSRet::OK);
    EXPECT_EQ(CallNumber(), 2);
}

TEST_F(SerialModuleSimTest, StrayByteBeforeTheReply) {
    StartModule();
    Faults f;
    f.stray = 3;
    SetFaults(f);
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(Once(), COSRet::OK) << i;
        EXPECT_EQ(CallNumber(), i);
    }
    EXPECT_EQ(sim.CountOf(kCmdCount), 3u);
}

TEST_F(SerialModuleSimTest, ReplySplitOverWrites) {
    StartModule();
    Faults f;
    f.split = 2;
    f.splitParts = 4;
    f.splitGapMs = 30;
    SetFaults(f);
    const Bytes big(300, 0x77);
    ASSERT_EQ(cmd.compose(kCmdCount, big.data(), big.size()), COSRet::OK);
    ASSERT_EQ(Once(), COSRet::OK);
    ASSERT_EQ(reply.m_inDataLen, 301u);
    EXPECT_EQ(Bytes(reply.m_inData + 1, reply.m_inData + 301), big);
    ASSERT_EQ(cmd.compose(kCmdCount, nullptr, 0), COSRet::OK);
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    ASSERT_EQ(Once(), COSRet::OK);
    EXPECT_EQ(CallNumber(), 2);
}

// The first reply comes after the host's time-out, while the sender would
// otherwise already be waiting for the reply to its second try.
TEST_F(SerialModuleSimTest, LateReplyIsNotTakenForTheNextOne) {
    StartModule();
    Faults f;
    f.late = 1;
    f.lateMs = static_cast<int>(kTimeoutMs + kTimeoutMs / 2);
    SetFaults(f);
    ASSERT_EQ(Retrying(), COSRet::OK);
    EXPECT_EQ(sim.CountOf(kCmdCount), 2u);
    EXPECT_EQ(CallNumber(), 2);  // the answer to the second try, not the late first one
    // Nothing is left on the line for the next command.
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    ASSERT_EQ(Once(), COSRet::OK);
    EXPECT_EQ(CallNumber(), 3);
}

// A reply that comes after an exchange has given up belongs to that exchange,
// not to the next command.
TEST_F(SerialModuleSimTest, LateReplyToAFailedExchangeIsNotTakenForTheNextOne) {
    StartModule();
    Faults f;
    f.late = 1;
    f.lateMs = static_cast<int>(kTimeoutMs + kTimeoutMs / 2);
    SetFaults(f);
    ASSERT_EQ(Once(), COSRet::DEV_TIMEOUT);
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    ASSERT_EQ(Once(), COSRet::OK);
    EXPECT_EQ(CallNumber(), 2);

    // The same after the retrying exchange has spent its tries.
    f.late = 5;
    SetFaults(f);
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    ASSERT_EQ(Retrying(), COSRet::DEV_TIMEOUT);
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    ASSERT_EQ(Once(), COSRet::OK);
    EXPECT_EQ(CallNumber(), 8);
}

// A reply to an exchange that failed is still on its way when the port is
// closed: the sender waits it out first, so that the next connection, which
// flushes the port only when it opens, does not take it for its own.
TEST_F(SerialModuleSimTest, LateReplyDoesNotReachTheNextConnection) {
    StartModule();
    Faults f;
    f.late = 1;
    f.lateMs = static_cast<int>(kTimeoutMs + kTimeoutMs / 4);
    SetFaults(f);
    ASSERT_EQ(Once(), COSRet::DEV_TIMEOUT);
    sender.settleInput(hDev);
    Disconnect();
    Connect(sim.PortPath());

    BaseAPIEx_SerialFPModule next;
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    ASSERT_EQ(next.sendCommand(hDev, &ctx, nullptr, nullptr, &param, &cmd, &reply), COSRet::OK);
    EXPECT_EQ(CallNumber(), 2);
    // A sender whose last exchange went well has nothing to wait for.
    next.settleInput(hDev);
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    ASSERT_EQ(next.sendCommand(hDev, &ctx, nullptr, nullptr, &param, &cmd, &reply), COSRet::OK);
    EXPECT_EQ(CallNumber(), 3);
}

// A module that answers with a slow drip of stray bytes, each well within a
// read's time-out and more of them than the hunt's misses: the reply read ends
// at the command's deadline with the time-out code, and the sender and the
// port are free for the next command.
TEST_F(SerialModuleSimTest, DrippingLineEndsAtTheDeadline) {
    StartModule();
    Faults f;
    f.drip = 1;
    f.dripBytes = 100000;
    f.dripGapMs = 5;
    SetFaults(f);
    // Bounds only, so that a hang fails instead of blocking the run.
    const auto kBound = std::chrono::seconds(60);
    auto first = std::async(std::launch::async, [this] { return Once(); });
    ASSERT_EQ(first.wait_for(kBound), std::future_status::ready) << "the command did not return";
    EXPECT_EQ(first.get(), COSRet::DEV_TIMEOUT);

    // The drip stops; another thread's command goes through.
    sim.UpdateFaults([](Faults& faults) { faults.dripBytes = 0; });
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    auto next = std::async(std::launch::async, [this] { return Once(); });
    ASSERT_EQ(next.wait_for(kBound), std::future_status::ready) << "the next command did not return";
    EXPECT_EQ(next.get(), COSRet::OK);
    EXPECT_EQ(CallNumber(), 1);
}

TEST_F(SerialModuleSimTest, TruncatedReply) {
    StartModule();
    Faults f;
    f.truncated = 1;
    SetFaults(f);
    const Bytes data(40, 0x11);
    ASSERT_EQ(cmd.compose(kCmdCount, data.data(), data.size()), COSRet::OK);
    EXPECT_EQ(Once(), COSRet::DEV_TIMEOUT);

    // The retrying exchange drops the rest and tries again.
    f.truncated = 1;
    SetFaults(f);
    ASSERT_EQ(Retrying(), COSRet::OK);
    EXPECT_EQ(CallNumber(), 3);
    EXPECT_EQ(reply.m_inDataLen, 41u);
}

TEST_F(SerialModuleSimTest, EncryptedRoundTrips) {
    StartModule(kSimKey);
    // The IV comes from the module in a plain exchange, as the device
    // management family asks for it.
    CmdSet_SModule getIv;
    ASSERT_EQ(getIv.compose(0xB1, nullptr, 0), COSRet::OK);
    ASSERT_EQ(sender.sendCommand(hDev, &ctx, nullptr, nullptr, &param, &getIv, &reply, &parser), COSRet::OK);
    CmdCryptParam& block = sender.m_cmdCryptParam;
    ASSERT_EQ(block.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, nullptr, 0, reply.m_inData, reply.m_inDataLen),
              COSRet::OK);
    ASSERT_EQ(block.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, kSimKey.data(), kSimKey.size(), nullptr, 0), COSRet::OK);
    sender.m_pCurCryptParam = &block;

    for (size_t len : {0u, 15u, 16u, 200u}) {
        SCOPED_TRACE(len);
        Bytes data(len, static_cast<uint8_t>(len));
        ASSERT_EQ(cmd.compose(kCmdCount, len ? data.data() : nullptr, len), COSRet::OK);
        ASSERT_EQ(reply.resetInData(), COSRet::OK);
        ASSERT_EQ(Retrying(sender.m_pCurCryptParam), COSRet::OK);
        EXPECT_EQ(reply.m_status, 0x00);
        ASSERT_EQ(reply.m_inDataLen, len + 1);
        EXPECT_EQ(Bytes(reply.m_inData + 1, reply.m_inData + 1 + len), data);
        ASSERT_FALSE(sim.Requests().empty());
        EXPECT_TRUE(sim.Requests().back().encrypted);
    }
    EXPECT_EQ(sim.CryptErrors(), 0u);

    // With faults on the encrypted line as well.
    Faults f;
    f.busy = 2;
    f.stray = 1;
    SetFaults(f);
    ASSERT_EQ(cmd.compose(kCmdCount, nullptr, 0), COSRet::OK);
    ASSERT_EQ(Retrying(sender.m_pCurCryptParam), COSRet::OK);
    EXPECT_EQ(reply.m_status, 0x00);

    // An encrypted reply cannot be read without the key block.
    EXPECT_EQ(Once(nullptr), COSRet::OK);  // a plain command gets a plain reply
    ASSERT_EQ(sender.sendOutput(hDev, &ctx, &block, nullptr, &param, &cmd), COSRet::OK);
    EXPECT_EQ(sender.sendInput(hDev, &ctx, nullptr, nullptr, &param, &reply), COSRet::ARGUMENTBAD);
}

// The module answers the IV request with 8 bytes: encrypted frames are then
// refused instead of reading past the IV.
TEST_F(SerialModuleSimTest, ShortIvFromTheModule) {
    StartModule(kSimKey);
    sim.WithState([](State& s) {
        s.iv.resize(8);
        return 0;
    });
    CmdSet_SModule getIv;
    ASSERT_EQ(getIv.compose(0xB1, nullptr, 0), COSRet::OK);
    ASSERT_EQ(sender.sendCommand(hDev, &ctx, nullptr, nullptr, &param, &getIv, &reply, &parser), COSRet::OK);
    ASSERT_EQ(reply.m_inDataLen, 8u);
    CmdCryptParam& block = sender.m_cmdCryptParam;
    ASSERT_EQ(block.setSymmKey(3, 2, kSimKey.data(), kSimKey.size(), reply.m_inData, reply.m_inDataLen), COSRet::OK);
    EXPECT_EQ(Retrying(&block), COSRet::ARGUMENTBAD);
    EXPECT_EQ(sim.CountOf(kCmdCount), 0u);  // nothing was written
}

TEST_F(SerialModuleSimTest, ApduInModuleFrame) {
    StartModule();
    // An APDU with CLA 00 reaches the module as command byte 00; its reply
    // body 11 22 90 00 is data 11 22 and status word 90 00.
    sim.SetHandler(0x00, [](State&, const Request&) { return Reply{0x11, Bytes{0x22, 0x90, 0x00}, true}; });
    CmdSet_UKeyEx apdu;
    apdu.compose(0x00, 0x84, 0x00, 0x00, 8);
    CmdSet_UKeyEx answer;
    ASSERT_EQ(answer.resetInData(), COSRet::OK);
    ASSERT_EQ(sender.sendCommand(hDev, &ctx, nullptr, nullptr, &param, &apdu, &answer), COSRet::OK);
    EXPECT_EQ(answer.m_sw, 0x9000);
    ASSERT_EQ(answer.m_inDataLen, 2u);
    EXPECT_EQ(answer.m_inData[0], 0x11);
    EXPECT_EQ(answer.m_inData[1], 0x22);
    auto requests = sim.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].data, (Bytes{0x84, 0x00, 0x00, 0x00, 0x00, 0x08}));
}

}  // namespace
