// Serial lock-module packet framer and sender.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_SerialLockFPModule.h"
#include "COSAPI/commands/CmdProtocal_SerialLockFPModule.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_LockModule.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/RecvParser_LockModule.h"
#include "byte_runs.h"
#include "scripted_exchange.h"
#include "sim_pty_fixture.h"
#include "simmodule/lock_peer.h"

namespace {

using qvtest::Bytes;
using qvtest::Cat;
using qvtest::Read;
using qvtest::ReadFails;
using qvtest::ScriptedExchange;
using qvtest::Step;
using qvtest::Write;
using qvtest::sim::LockLoaderPeer;

// Address of four FF bytes, used for every lock packet in this file; it appears as bytes 2 to 5 of
// each packet below.
const unsigned char kAllF[4] = {0xFF, 0xFF, 0xFF, 0xFF};
// Lock command packet for command 01 with no data. The last two bytes are the sum of the id,
// length and payload bytes: 01+00+03+01 = 00 05.
const Bytes kCommandPacket = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x03, 0x01, 0x00, 0x05};
// Acknowledge with code 00. Its length 00 03 counts the code byte and the two sum bytes, and its
// sum is 07+00+03+00 = 00 0A.
const Bytes kAckPacket = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x03, 0x00, 0x00, 0x0A};

// Wraps a command with the framer's two-call pattern. The first call, with no buffer, only reports
// the length; the second fills a buffer of that size, and the vector is trimmed to the length
// actually written. An empty vector comes back when sizing fails, with the code left in *ret.
Bytes LockWrap(CmdProtocal& framer, const CmdSet& cmd, uint32_t* ret) {
    uint64_t len = 0;
    *ret = framer.wrapCmd(nullptr, nullptr, &cmd, nullptr, &len);
    if (*ret != COSRet::OK) return {};
    Bytes out(len);
    *ret = framer.wrapCmd(nullptr, nullptr, &cmd, out.data(), &len);
    out.resize(len);
    return out;
}

// Lock command packet and the acknowledge whose one data byte echoes it.
Bytes CommandPacket(uint8_t cmd) {
    // Id 01 with the command byte as the only payload byte, built by the peer's own packet builder
    // so the bytes match what it expects.
    return LockLoaderPeer::LockPacket(kAllF, 0x01, {cmd});
}
Bytes EchoAck(uint8_t cmd) {
    // Id 07 with code 00 followed by the echoed command byte. The second thread's test tells its
    // two replies apart by this byte.
    return LockLoaderPeer::LockPacket(kAllF, 0x07, {0x00, cmd});
}

TEST(SerialLockFramer, SyncBytes) {
    CmdProtocal_SerialLockFPModule f;
    uint64_t n = 0;
    EXPECT_EQ(f.getSyncByteLen(nullptr), COSRet::ARGUMENTBAD);
    // The header starts with two sync bytes, so a reader must fetch 2 bytes before it can check
    // them.
    ASSERT_EQ(f.getSyncByteLen(&n), 0u);
    EXPECT_EQ(n, 2u);
    const unsigned char good[2] = {0xEF, 0x01};
    const unsigned char bad[2] = {0xEF, 0x02};
    EXPECT_EQ(f.checkSyncBytes(good, 2), 0u);
    // Only one byte is given, which is too short for the two-byte sync and is refused like a wrong
    // byte.
    EXPECT_EQ(f.checkSyncBytes(good, 1), COSRet::ARGUMENTBAD);
    EXPECT_EQ(f.checkSyncBytes(bad, 2), COSRet::ARGUMENTBAD);
    EXPECT_EQ(f.checkSyncBytes(nullptr, 2), COSRet::ARGUMENTBAD);
    // This framer checks the sync bytes as a pair and has no per-byte check.
    EXPECT_EQ(f.checkSyncByte(0xEF, 0), COSRet::NOT_SUPPORTED);
}

TEST(SerialLockFramer, CommandPackageWithoutData) {
    CmdProtocal_SerialLockFPModule f;
    CmdSet_LockModule cmd;
    // The command package puts the command byte into the payload, so the payload is one byte long.
    ASSERT_EQ(cmd.compose_package(CmdSet_LockModule::PACKAGE_COMMAND, kAllF, 0x01, nullptr, 0), 0u);
    uint32_t ret = 0;
    EXPECT_EQ(LockWrap(f, cmd, &ret), kCommandPacket);
    EXPECT_EQ(ret, 0u);

    // Data packages carry no command byte; end of data has id 08.
    const unsigned char data[2] = {0x10, 0x20};
    ASSERT_EQ(cmd.compose_package(CmdSet_LockModule::PACKAGE_END_OF_DATA, kAllF, 0x55, data, 2), 0u);
    // Length 00 04 is two data bytes plus two sum bytes. The sum is 08+00+04+10+20 = 00 3C, and
    // the 55 passed as the command byte does not appear anywhere.
    EXPECT_EQ(LockWrap(f, cmd, &ret),
              (Bytes{0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x08, 0x00, 0x04, 0x10, 0x20, 0x00, 0x3C}));

    // Forces a package type that has no framing rule, to reach the framer's unsupported branch.
    cmd.m_packageType = static_cast<CmdSet_LockModule::_PackageType>(5);
    LockWrap(f, cmd, &ret);
    EXPECT_EQ(ret, COSRet::NOT_SUPPORTED);
}

TEST(SerialLockFramer, AcknowledgeFillsTheReply) {
    CmdProtocal_SerialLockFPModule f;
    CmdSet_LockModule reply;
    ASSERT_EQ(f.unwrapCmd(nullptr, nullptr, kAckPacket.data(), kAckPacket.size(), &reply), 0u);
    EXPECT_EQ(reply.m_packageType, CmdSet_LockModule::PACKAGE_ACK);
    EXPECT_EQ(reply.m_cmd, 0x00);
    EXPECT_TRUE(reply.m_dataVec.empty());
    // The acknowledge's code byte lands in m_cmd, and code 00 maps to success.
    EXPECT_EQ(RecvParser_LockModule::receiveData2COSRet(reply.m_cmd), 0u);

    Bytes broken = kAckPacket;
    // Flipping the low bit of the last sum byte is enough for the sum check to refuse the packet.
    broken.back() ^= 0x01;
    EXPECT_EQ(f.unwrapCmd(nullptr, nullptr, broken.data(), broken.size(), &reply), COSRet::RECEIVE_DATA_INVALID);

    // A data package: command byte 0, data after the length.
    Bytes data = {0xEF, 0x01, 1, 2, 3, 4, 0x02, 0x00, 0x04, 0xAA, 0xBB, 0x01, 0x6B};
    // Checks the sum 02+00+04+AA+BB = 01 6B. The address is kept as received rather than required
    // to be all FF.
    ASSERT_EQ(f.unwrapCmd(nullptr, nullptr, data.data(), data.size(), &reply), 0u);
    EXPECT_EQ(reply.m_packageType, CmdSet_LockModule::PACKAGE_DATA);
    EXPECT_EQ(Bytes(reply.m_dataVec.begin(), reply.m_dataVec.end()), (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(Bytes(reply.m_address, reply.m_address + 4), (Bytes{1, 2, 3, 4}));
}

TEST(SerialLockFramer, MalformedPacketsAreRefused) {
    CmdProtocal_SerialLockFPModule f;
    CmdSet_LockModule reply;
    struct Case {
        Bytes in;
        uint32_t ret;
    };
    // The id 09 is not a known package id, even though its sum 09+03 = 0C is right.
    Bytes unknownId = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x09, 0x00, 0x03, 0x00, 0x00, 0x0C};
    // The length 0x40 claims more bytes than arrive; the sum agrees with the header, so only the
    // length check can refuse it.
    Bytes claimsMore = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x40, 0x00, 0x00, 0x47};
    // An acknowledge whose length 2 leaves room for the sum but not for the code byte.
    Bytes noCode = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x02, 0x00, 0x09};
    const Case cases[] = {
        {Bytes(kAckPacket.begin(), kAckPacket.begin() + 10), COSRet::RECEIVE_DATA_INVALID},
        {Bytes{0xEE, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x03, 0x00, 0x00, 0x0A}, COSRet::RECEIVE_DATA_INVALID},
        {unknownId, COSRet::RECEIVE_DATA_INVALID},
        {claimsMore, COSRet::RECEIVE_DATA_INVALID},
        {noCode, COSRet::RECEIVE_DATA_INVALID},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f.unwrapCmd(nullptr, nullptr, c.in.data(), c.in.size(), &reply), c.ret);
    }
    // A null input buffer or a null reply is an argument error, reported before any parsing
    // happens.
    EXPECT_EQ(f.unwrapCmd(nullptr, nullptr, nullptr, 12, &reply), COSRet::ARGUMENTBAD);
    EXPECT_EQ(f.unwrapCmd(nullptr, nullptr, kAckPacket.data(), kAckPacket.size(), nullptr), COSRet::ARGUMENTBAD);
}

TEST(SerialLockFramer, PreparedPacketGetsItsSum) {
    CmdProtocal_SerialLockFPModule f;
    CmdSet_LockModuleBin cmd;
    // A prepared packet handed in without its last two bytes; the framer appends the sum and
    // reproduces kCommandPacket exactly.
    ASSERT_EQ(cmd.compose(kCommandPacket.data(), kCommandPacket.size() - 2), 0u);
    uint32_t ret = 0;
    EXPECT_EQ(LockWrap(f, cmd, &ret), kCommandPacket);

    // Eight bytes is shorter than the 9-byte header (2 sync + 4 address + 1 id + 2 length), so the
    // packet is refused.
    ASSERT_EQ(cmd.compose(kCommandPacket.data(), 8), 0u);
    LockWrap(f, cmd, &ret);
    EXPECT_EQ(ret, COSRet::ARGUMENTBAD);

    CmdSet_LockModuleBin reply;
    reply.resetInData();
    ASSERT_EQ(f.unwrapCmd(nullptr, nullptr, kAckPacket.data(), kAckPacket.size(), &reply), 0u);
    // The Bin reply receives the whole packet minus its sum bytes, header included.
    EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen),
              Bytes(kAckPacket.begin(), kAckPacket.end() - 2));
    // A 10-byte packet into a Bin reply gives ARGUMENTBAD, whereas the same truncation into a lock
    // reply is RECEIVE_DATA_INVALID.
    EXPECT_EQ(f.unwrapCmd(nullptr, nullptr, kAckPacket.data(), 10, &reply), COSRet::ARGUMENTBAD);
}

TEST(SerialLockFramer, ModuleCommandInPacketShape) {
    CmdProtocal_SerialLockFPModule f;
    CmdSet_SModule cmd;
    const unsigned char data[2] = {0x12, 0x34};
    ASSERT_EQ(cmd.compose(0xEE, data, 2), 0u);
    uint32_t ret = 0;
    // A module command travels in the peer's module packet shape, with the command byte first and
    // then its data.
    EXPECT_EQ(LockWrap(f, cmd, &ret), LockLoaderPeer::ModulePacket({0xEE, 0x12, 0x34}));

    CmdSet_SModule reply;
    reply.resetInData();
    Bytes in = LockLoaderPeer::ModulePacket({0xE9, 0x90, 0x00});
    ASSERT_EQ(f.unwrapCmd(nullptr, nullptr, in.data(), in.size(), &reply), 0u);
    // In the module packet shape, the first payload byte is the status and the rest is reply data.
    EXPECT_EQ(reply.m_status, 0xE9);
    EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen), (Bytes{0x90, 0x00}));

    in.back() ^= 0xFF;
    EXPECT_EQ(f.unwrapCmd(nullptr, nullptr, in.data(), in.size(), &reply), COSRet::RECEIVE_DATA_INVALID);

    // Kinds without a rule.
    CmdSet_SModuleBin bin;
    ASSERT_EQ(bin.compose(kCommandPacket.data(), 10), 0u);
    LockWrap(f, bin, &ret);
    // The framer has no rule for SModuleBin in either direction, so it reports CMDSET_UNSUPPORT
    // both when wrapping and when unwrapping.
    EXPECT_EQ(ret, COSRet::CMDSET_UNSUPPORT);
    EXPECT_EQ(f.unwrapCmd(nullptr, nullptr, kAckPacket.data(), kAckPacket.size(), &bin), COSRet::CMDSET_UNSUPPORT);
}

// ---- sender on a scripted byte line ---------------------------------------------

// One call of the sender: a lock command packet, or a module command in
// packet shape, and what it answers.
struct Call {
    // Chooses between sending a CmdSet_SModule command in module shape and sending a lock command
    // package.
    bool module;
    uint8_t code;
    uint32_t ret;
    Bytes echoed;  // lock call answered 0: the acknowledge's data
};

Call Lock(uint8_t code, uint32_t ret, Bytes echoed = {}) {
    return Call{false, code, ret, std::move(echoed)};
}
Call Module(uint8_t code, uint32_t ret) {
    return Call{true, code, ret, {}};
}

struct LineCase {
    const char* what;  // the test's name
    std::vector<Step> line;
    std::vector<Call> calls;
    std::vector<size_t> reads;  // sizes of the reads, when they matter
    size_t left;                // bytes left unread on the line
};

class SerialLockSenderTest : public ::testing::TestWithParam<LineCase> {
protected:
    // Both kinds of command are composed without data. Only lock calls hand the caller's reply
    // object to the sender; module calls use a reply that is dropped.
    uint32_t Send(const Call& c, CmdSet_LockModule* lockReply) {
        if (c.module) {
            CmdSet_SModule cmd;
            EXPECT_EQ(cmd.compose(c.code, nullptr, 0), 0u);
            CmdSet_SModule reply;
            reply.resetInData();
            return sender.sendCommand(line.handle(), &ctx, nullptr, nullptr, &param, &cmd, &reply);
        }
        CmdSet_LockModule cmd;
        EXPECT_EQ(cmd.compose_package(CmdSet_LockModule::PACKAGE_COMMAND, kAllF, c.code, nullptr, 0), 0u);
        return sender.sendCommand(line.handle(), &ctx, nullptr, nullptr, &param, &cmd, lockReply);
    }

    // A byte stream whose script of writes and reads each case plays in order.
    ScriptedExchange line{101, ScriptedExchange::Mode::Stream};
    BaseAPIEx_SerialLockFPModule sender;
    ProtocalParam_SerialLockFPModule param;
    // The 100 here is the time-out that the first case expects on its write step.
    _cosDeviceContext ctx = qvtest::SerialModuleContext(100);
};

TEST_P(SerialLockSenderTest, Exchange) {
    const LineCase& c = GetParam();
    // Loads the case's script of writes and reads before any call is made.
    line.Play(c.line);
    for (const Call& call : c.calls) {
        CmdSet_LockModule reply;
        ASSERT_EQ(Send(call, &reply), call.ret) << "command " << int(call.code);
        // Module calls and failed calls leave no acknowledge to check.
        if (call.module || call.ret != 0u) continue;
        EXPECT_EQ(reply.m_packageType, CmdSet_LockModule::PACKAGE_ACK);
        EXPECT_EQ(reply.m_cmd, 0x00);
        EXPECT_EQ(Bytes(reply.m_dataVec.begin(), reply.m_dataVec.end()), call.echoed);
    }
    // Done means every scripted step was consumed; Pending counts the bytes pushed to the line but
    // never read.
    EXPECT_TRUE(line.Done());
    if (!c.reads.empty()) {
        EXPECT_EQ(line.ReadSizes(), c.reads);
    }
    EXPECT_EQ(line.Pending(), c.left);
}

const LineCase kLineCases[] = {
    {"OnePacketWrittenAnswerReadHeaderFirst",
     {Write(kCommandPacket).Timeout(100), Read(kAckPacket)},
     {Lock(0x01, 0u)},
     {2, 7, 3},
     0},
    // No hunt: a stray byte before the packet fails the read.
    {"StrayByteBeforeThePacket",
     {Write(kCommandPacket), Read(Cat({0x00}, kAckPacket))},
     {Lock(0x01, COSRet::RECEIVE_DATA_INVALID)},
     {2},
     kAckPacket.size() - 1},
    {"ModuleCommandInPacketShape",
     {Write(LockLoaderPeer::ModulePacket({0xEE})), Read(LockLoaderPeer::ModulePacket({0x00, 0x12}))},
     {Module(0xEE, 0u)},
     {2, 7, 4},
     0},
    {"ModuleCommandWithoutAnswer",
     {Write(LockLoaderPeer::ModulePacket({0xEE})), ReadFails(DevIoRet::TIMEOUT)},
     {Module(0xEE, COSRet::DEV_TIMEOUT)},
     {2},
     0},
    {"RefusedWrite",
     {Write(kCommandPacket).Answer(DevIoRet::COMMUNICATE_FAIL)},
     {Lock(0x01, COSRet::COMMUNICATE_FAIL)},
     {},
     0},
    {"ReadFailingInsideThePacket",
     {Write(kCommandPacket), Read(Bytes(kAckPacket.begin(), kAckPacket.begin() + 5)),
      ReadFails(DevIoRet::COMMUNICATE_FAIL)},
     {Lock(0x01, COSRet::COMMUNICATE_FAIL)},
     {2, 7},
     0},
    // A packet that comes after an exchange has given up belongs to that
    // exchange, not to the next command.
    {"LateAnswerToAFailedExchange",
     {Write(CommandPacket(0x11)), Read(EchoAck(0x11)).Late(), Write(CommandPacket(0x22)), Read(EchoAck(0x22))},
     {Lock(0x11, COSRet::DEV_TIMEOUT), Lock(0x22, 0u, {0x22})},
     {},
     0},
};

INSTANTIATE_TEST_SUITE_P(Lines, SerialLockSenderTest, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.what); });

// Refused before anything is written: the line sees no transfer.
TEST(SerialLockSender, RefusalsWriteNothing) {
    ScriptedExchange line(101, ScriptedExchange::Mode::Stream);
    BaseAPIEx_SerialLockFPModule sender;
    // A new sender starts with no crypt parameters.
    EXPECT_EQ(sender.m_pCurCryptParam, nullptr);
    ProtocalParam_SerialLockFPModule param;
    _cosDeviceContext ctx = qvtest::SerialModuleContext(50);
    CmdSet_SModuleBin bin;
    ASSERT_EQ(bin.compose(kCommandPacket.data(), 10), 0u);
    EXPECT_EQ(sender.sendOutput(line.handle(), &ctx, nullptr, nullptr, &param, &bin), COSRet::CMDSET_UNSUPPORT);
    EXPECT_EQ(sender.sendOutput(line.handle(), &ctx, nullptr, nullptr, &param, nullptr), COSRet::ARGUMENTBAD);
    // The script is empty, so Done holds only if neither refused call wrote anything.
    EXPECT_TRUE(line.Done());
}

// Two threads send through one sender while the module takes its time over
// the first command. The module answers in the order it was written to, so
// a second command written in between would take the first one's reply.
TEST(SerialLockSender, ExchangesOfTwoThreadsDoNotInterleave) {
    // How long the module waits for the second thread's command before it
    // answers the first; the outcome does not depend on it.
    constexpr int kGraceMs = 300;
    ScriptedExchange line(101, ScriptedExchange::Mode::Stream);
    BaseAPIEx_SerialLockFPModule sender;
    ProtocalParam_SerialLockFPModule param;
    // The 2000 ms time-out is longer than both grace waits together, so neither command times out
    // while the peer holds it.
    _cosDeviceContext ctx = qvtest::SerialModuleContext(2000);

    std::mutex m;
    std::condition_variable cv;
    bool firstInside = false;  // the first command is written, its reply not yet given
    bool secondWritten = false;
    line.SetPeer([&](const Bytes& written, ScriptedExchange& d) {
        // The command byte sits at index 9, after 2 sync, 4 address, 1 id and 2 length bytes.
        const uint8_t cmd = written.at(9);
        std::unique_lock<std::mutex> lock(m);
        if (cmd == 0x11) {
            firstInside = true;
            cv.notify_all();
            // Records how many reads there have been, so the later loop can tell when a new read
            // starts.
            const size_t reads = d.ReadSizes().size();
            // Releases the lock while it waits, which lets the second command's peer call record
            // its write. The peer answers 11 whether or not 22 arrived.
            cv.wait_for(lock, std::chrono::milliseconds(kGraceMs), [&] { return secondWritten; });
            d.Push(EchoAck(0x11));
            if (secondWritten) {
                // Both acknowledges are queued in write order. If the sender let 22 be written at
                // this point, a read by the second thread would take echo 11.
                d.Push(EchoAck(0x22));
                // Let the second thread read first.
                const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGraceMs);
                // Waits until some thread starts a read or the grace period ends, giving the
                // second thread the chance to read first.
                while (d.ReadSizes().size() == reads && std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            firstInside = false;
            return;
        }
        secondWritten = true;
        cv.notify_all();
        // While the first command waits, it answers for both, in order.
        if (!firstInside) d.Push(EchoAck(cmd));
    });

    struct Result {
        // This sentinel stays in place when composing fails and the exchange never runs.
        uint32_t ret = 0xFFFFFFFF;
        CmdSet_LockModule reply;
    };
    void* const handle = line.handle();
    auto exchange = [&](uint8_t cmdByte, Result* r) {
        CmdSet_LockModule cmd;
        if (cmd.compose_package(CmdSet_LockModule::PACKAGE_COMMAND, kAllF, cmdByte, nullptr, 0) != 0u) return;
        r->ret = sender.sendCommand(handle, &ctx, nullptr, nullptr, &param, &cmd, &r->reply);
    };
    Result first, second;
    std::thread a(exchange, 0x11, &first);
    {
        std::unique_lock<std::mutex> lock(m);
        // Thread b is started only after the first command is written and held, so the second
        // command arrives while the first is still waiting.
        cv.wait(lock, [&] { return firstInside; });
    }
    std::thread b(exchange, 0x22, &second);
    a.join();
    b.join();

    ASSERT_EQ(first.ret, 0u);
    ASSERT_EQ(second.ret, 0u);
    EXPECT_EQ(Bytes(first.reply.m_dataVec.begin(), first.reply.m_dataVec.end()), Bytes{0x11});
    EXPECT_EQ(Bytes(second.reply.m_dataVec.begin(), second.reply.m_dataVec.end()), Bytes{0x22});
    // Exactly two writes, in thread order, and each reply echoes its own command.
    EXPECT_EQ(line.Writes(), (std::vector<Bytes>{CommandPacket(0x11), CommandPacket(0x22)}));
    EXPECT_EQ(line.Pending(), 0u);
    EXPECT_TRUE(line.Done());
}

}  // namespace
