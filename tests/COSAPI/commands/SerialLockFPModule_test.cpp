// Serial lock-module packet framer and sender.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_SerialLockFPModule.h"
#include "COSAPI/commands/CmdProtocal_SerialLockFPModule.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_LockModule.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/RecvParser_LockModule.h"
#include "byte_stream_device.h"
#include "module_frames.h"

namespace {

using qvtest::Bytes;
using qvtest::ByteStreamDevice;

const unsigned char kAllF[4] = {0xFF, 0xFF, 0xFF, 0xFF};
const Bytes kCommandPacket = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x03, 0x01, 0x00, 0x05};
const Bytes kAckPacket = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x03, 0x00, 0x00, 0x0A};

Bytes Wrap(CmdProtocal& framer, const CmdSet& cmd, uint32_t* ret) {
    uint64_t len = 0;
    *ret = framer.wrapCmd(nullptr, nullptr, &cmd, nullptr, &len);
    if (*ret != COSRet::OK) return {};
    Bytes out(len);
    *ret = framer.wrapCmd(nullptr, nullptr, &cmd, out.data(), &len);
    out.resize(len);
    return out;
}

// Module command in packet shape: EF 01 FF FF 00 00 00 P content CRC.
Bytes ModulePacket(const Bytes& content) {
    size_t p = content.size() + 2;
    Bytes out = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p)};
    out.insert(out.end(), content.begin(), content.end());
    uint16_t crc = qvtest::Crc16Kermit(content);
    out.push_back(static_cast<uint8_t>(crc >> 8));
    out.push_back(static_cast<uint8_t>(crc));
    return out;
}

TEST(SerialLockFramer, SyncBytes) {
    CmdProtocal_SerialLockFPModule f;
    uint64_t n = 0;
    EXPECT_EQ(f.getSyncByteLen(nullptr), COSRet::ARGUMENTBAD);
    ASSERT_EQ(f.getSyncByteLen(&n), 0u);
    EXPECT_EQ(n, 2u);
    const unsigned char good[2] = {0xEF, 0x01};
    const unsigned char bad[2] = {0xEF, 0x02};
    EXPECT_EQ(f.checkSyncBytes(good, 2), 0u);
    EXPECT_EQ(f.checkSyncBytes(good, 1), COSRet::ARGUMENTBAD);
    EXPECT_EQ(f.checkSyncBytes(bad, 2), COSRet::ARGUMENTBAD);
    EXPECT_EQ(f.checkSyncBytes(nullptr, 2), COSRet::ARGUMENTBAD);
    EXPECT_EQ(f.checkSyncByte(0xEF, 0), COSRet::NOT_SUPPORTED);
}

TEST(SerialLockFramer, CommandPackageWithoutData) {
    CmdProtocal_SerialLockFPModule f;
    CmdSet_LockModule cmd;
    ASSERT_EQ(cmd.compose_package(CmdSet_LockModule::PACKAGE_COMMAND, kAllF, 0x01, nullptr, 0), 0u);
    uint32_t ret = 0;
    EXPECT_EQ(Wrap(f, cmd, &ret), kCommandPacket);
    EXPECT_EQ(ret, 0u);

    // Data packages carry no command byte; end of data has id 08.
    const unsigned char data[2] = {0x10, 0x20};
    ASSERT_EQ(cmd.compose_package(CmdSet_LockModule::PACKAGE_END_OF_DATA, kAllF, 0x55, data, 2), 0u);
    EXPECT_EQ(Wrap(f, cmd, &ret),
              (Bytes{0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x08, 0x00, 0x04, 0x10, 0x20, 0x00, 0x3C}));

    cmd.m_packageType = static_cast<CmdSet_LockModule::_PackageType>(5);
    Wrap(f, cmd, &ret);
    EXPECT_EQ(ret, COSRet::NOT_SUPPORTED);
}

TEST(SerialLockFramer, AcknowledgeFillsTheReply) {
    CmdProtocal_SerialLockFPModule f;
    CmdSet_LockModule reply;
    ASSERT_EQ(f.unwrapCmd(nullptr, nullptr, kAckPacket.data(), kAckPacket.size(), &reply), 0u);
    EXPECT_EQ(reply.m_packageType, CmdSet_LockModule::PACKAGE_ACK);
    EXPECT_EQ(reply.m_cmd, 0x00);
    EXPECT_TRUE(reply.m_dataVec.empty());
    EXPECT_EQ(RecvParser_LockModule::receiveData2COSRet(reply.m_cmd), 0u);

    Bytes broken = kAckPacket;
    broken.back() ^= 0x01;
    EXPECT_EQ(f.unwrapCmd(nullptr, nullptr, broken.data(), broken.size(), &reply), COSRet::RECEIVE_DATA_INVALID);

    // A data package: command byte 0, data after the length.
    Bytes data = {0xEF, 0x01, 1, 2, 3, 4, 0x02, 0x00, 0x04, 0xAA, 0xBB, 0x01, 0x6B};
    ASSERT_EQ(f.unwrapCmd(nullptr, nullptr, data.data(), data.size(), &reply), 0u);
    EXPECT_EQ(reply.m_packageType, CmdSet_LockModule::PACKAGE_DATA);
    EXPECT_EQ(reply.m_dataVec, (std::vector<unsigned char>{0xAA, 0xBB}));
    EXPECT_EQ(Bytes(reply.m_address, reply.m_address + 4), (Bytes{1, 2, 3, 4}));
}

TEST(SerialLockFramer, MalformedPacketsAreRefused) {
    CmdProtocal_SerialLockFPModule f;
    CmdSet_LockModule reply;
    struct Case {
        Bytes in;
        uint32_t ret;
    };
    Bytes unknownId = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x09, 0x00, 0x03, 0x00, 0x00, 0x0C};
    Bytes claimsMore = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x40, 0x00, 0x00, 0x47};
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
    EXPECT_EQ(f.unwrapCmd(nullptr, nullptr, nullptr, 12, &reply), COSRet::ARGUMENTBAD);
    EXPECT_EQ(f.unwrapCmd(nullptr, nullptr, kAckPacket.data(), kAckPacket.size(), nullptr), COSRet::ARGUMENTBAD);
}

TEST(SerialLockFramer, PreparedPacketGetsItsSum) {
    CmdProtocal_SerialLockFPModule f;
    CmdSet_LockModuleBin cmd;
    ASSERT_EQ(cmd.compose(kCommandPacket.data(), kCommandPacket.size() - 2), 0u);
    uint32_t ret = 0;
    EXPECT_EQ(Wrap(f, cmd, &ret), kCommandPacket);

    ASSERT_EQ(cmd.compose(kCommandPacket.data(), 8), 0u);
    Wrap(f, cmd, &ret);
    EXPECT_EQ(ret, COSRet::ARGUMENTBAD);

    CmdSet_LockModuleBin reply;
    reply.resetInData();
    ASSERT_EQ(f.unwrapCmd(nullptr, nullptr, kAckPacket.data(), kAckPacket.size(), &reply), 0u);
    EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen),
              Bytes(kAckPacket.begin(), kAckPacket.end() - 2));
    EXPECT_EQ(f.unwrapCmd(nullptr, nullptr, kAckPacket.data(), 10, &reply), COSRet::ARGUMENTBAD);
}

TEST(SerialLockFramer, ModuleCommandInPacketShape) {
    CmdProtocal_SerialLockFPModule f;
    CmdSet_SModule cmd;
    const unsigned char data[2] = {0x12, 0x34};
    ASSERT_EQ(cmd.compose(0xEE, data, 2), 0u);
    uint32_t ret = 0;
    EXPECT_EQ(Wrap(f, cmd, &ret), ModulePacket({0xEE, 0x12, 0x34}));

    CmdSet_SModule reply;
    reply.resetInData();
    Bytes in = ModulePacket({0xE9, 0x90, 0x00});
    ASSERT_EQ(f.unwrapCmd(nullptr, nullptr, in.data(), in.size(), &reply), 0u);
    EXPECT_EQ(reply.m_status, 0xE9);
    EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen), (Bytes{0x90, 0x00}));

    in.back() ^= 0xFF;
    EXPECT_EQ(f.unwrapCmd(nullptr, nullptr, in.data(), in.size(), &reply), COSRet::RECEIVE_DATA_INVALID);

    // Kinds without a rule.
    CmdSet_SModuleBin bin;
    ASSERT_EQ(bin.compose(kCommandPacket.data(), 10), 0u);
    Wrap(f, bin, &ret);
    EXPECT_EQ(ret, COSRet::CMDSET_UNSUPPORT);
    EXPECT_EQ(f.unwrapCmd(nullptr, nullptr, kAckPacket.data(), kAckPacket.size(), &bin), COSRet::CMDSET_UNSUPPORT);
}

// Call settings with a 100 ms time-out.
_cosDeviceContext ShortTimeout() {
    _cosDeviceContext ctx;
    std::memset(&ctx, 0, sizeof(ctx));
    ctx.timeoutFlag = 1;
    ctx.timeoutMs = 100;
    return ctx;
}

TEST(SerialLockSender, WritesOnePacketAndReadsTheAnswerHeaderFirst) {
    ByteStreamDevice dev;
    dev.SetOnCommand([](const Bytes&, ByteStreamDevice& d) { d.Push(kAckPacket); });
    BaseAPIEx_SerialLockFPModule sender;
    EXPECT_EQ(sender.m_pCurCryptParam, nullptr);
    ProtocalParam_SerialLockFPModule param;
    _cosDeviceContext ctx = ShortTimeout();

    CmdSet_LockModule cmd;
    ASSERT_EQ(cmd.compose_package(CmdSet_LockModule::PACKAGE_COMMAND, kAllF, 0x01, nullptr, 0), 0u);
    CmdSet_LockModule reply;
    ASSERT_EQ(sender.sendCommand(dev.handle(), &ctx, nullptr, nullptr, &param, &cmd, &reply), 0u);
    ASSERT_EQ(dev.Writes().size(), 1u);
    EXPECT_EQ(dev.Writes()[0], kCommandPacket);
    EXPECT_EQ(dev.ReadSizes(), (std::vector<size_t>{2, 7, 3}));
    EXPECT_EQ(reply.m_packageType, CmdSet_LockModule::PACKAGE_ACK);

    // No hunt: a stray byte before the packet fails the read.
    dev.SetOnCommand([](const Bytes&, ByteStreamDevice& d) {
        Bytes stray = {0x00};
        stray.insert(stray.end(), kAckPacket.begin(), kAckPacket.end());
        d.Push(stray);
    });
    EXPECT_EQ(sender.sendCommand(dev.handle(), &ctx, nullptr, nullptr, &param, &cmd, &reply),
              COSRet::RECEIVE_DATA_INVALID);
}

TEST(SerialLockSender, SilenceAndUnknownKinds) {
    ByteStreamDevice dev;
    BaseAPIEx_SerialLockFPModule sender;
    ProtocalParam_SerialLockFPModule param;
    _cosDeviceContext ctx;
    std::memset(&ctx, 0, sizeof(ctx));
    ctx.timeoutFlag = 1;
    ctx.timeoutMs = 50;
    CmdSet_SModule cmd;
    ASSERT_EQ(cmd.compose(0xEE, nullptr, 0), 0u);
    CmdSet_SModule reply;
    reply.resetInData();
    EXPECT_EQ(sender.sendCommand(dev.handle(), &ctx, nullptr, nullptr, &param, &cmd, &reply), COSRet::DEV_TIMEOUT);

    CmdSet_SModuleBin bin;
    ASSERT_EQ(bin.compose(kCommandPacket.data(), 10), 0u);
    size_t writes = dev.Writes().size();
    EXPECT_EQ(sender.sendOutput(dev.handle(), &ctx, nullptr, nullptr, &param, &bin), COSRet::CMDSET_UNSUPPORT);
    EXPECT_EQ(dev.Writes().size(), writes);
    EXPECT_EQ(sender.sendOutput(dev.handle(), &ctx, nullptr, nullptr, &param, nullptr), COSRet::ARGUMENTBAD);
}

// Acknowledge packet whose one data byte echoes the command byte.
Bytes EchoAck(uint8_t cmd) {
    Bytes out = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x04, 0x00, cmd};
    unsigned sum = 0;
    for (size_t i = 6; i < out.size(); i++) sum += out[i];
    out.push_back(static_cast<uint8_t>(sum >> 8));
    out.push_back(static_cast<uint8_t>(sum));
    return out;
}

// Two threads send through one sender while the module takes its time over
// the first command. The module answers in the order it was written to, so
// a second command written in between would take the first one's reply.
TEST(SerialLockSender, ExchangesOfTwoThreadsDoNotInterleave) {
    // How long the module waits for the second thread's command before it
    // answers the first; the outcome does not depend on it.
    constexpr int kGraceMs = 300;
    ByteStreamDevice dev;
    BaseAPIEx_SerialLockFPModule sender;
    ProtocalParam_SerialLockFPModule param;
    _cosDeviceContext ctx;
    std::memset(&ctx, 0, sizeof(ctx));
    ctx.timeoutFlag = 1;
    ctx.timeoutMs = 2000;

    std::mutex m;
    std::condition_variable cv;
    bool firstInside = false;  // the first command is written, its reply not yet given
    bool secondWritten = false;
    dev.SetOnCommand([&](const Bytes& written, ByteStreamDevice& d) {
        const uint8_t cmd = written.at(9);
        std::unique_lock<std::mutex> lock(m);
        if (cmd == 0x11) {
            firstInside = true;
            cv.notify_all();
            const size_t reads = d.ReadSizes().size();
            cv.wait_for(lock, std::chrono::milliseconds(kGraceMs), [&] { return secondWritten; });
            d.Push(EchoAck(0x11));
            if (secondWritten) {
                d.Push(EchoAck(0x22));
                // Let the second thread read first.
                const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGraceMs);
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
        uint32_t ret = 0xFFFFFFFF;
        CmdSet_LockModule reply;
    };
    auto exchange = [&](uint8_t cmdByte, Result* r) {
        CmdSet_LockModule cmd;
        if (cmd.compose_package(CmdSet_LockModule::PACKAGE_COMMAND, kAllF, cmdByte, nullptr, 0) != 0u) return;
        r->ret = sender.sendCommand(dev.handle(), &ctx, nullptr, nullptr, &param, &cmd, &r->reply);
    };
    Result first, second;
    std::thread a(exchange, 0x11, &first);
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return firstInside; });
    }
    std::thread b(exchange, 0x22, &second);
    a.join();
    b.join();

    ASSERT_EQ(first.ret, 0u);
    ASSERT_EQ(second.ret, 0u);
    EXPECT_EQ(first.reply.m_dataVec, Bytes{0x11});
    EXPECT_EQ(second.reply.m_dataVec, Bytes{0x22});
    ASSERT_EQ(dev.Writes().size(), 2u);
    EXPECT_EQ(dev.Pending(), 0u);
}

// A packet that comes after an exchange has given up belongs to that
// exchange, not to the next command.
TEST(SerialLockSender, LateReplyToAFailedExchangeIsNotTakenForTheNextOne) {
    ByteStreamDevice dev;
    int answered = 0;
    dev.SetOnCommand([&answered](const Bytes& written, ByteStreamDevice& d) {
        if (++answered == 1) d.PushLate(EchoAck(written.at(9)));  // arrives after the time-out
        else d.Push(EchoAck(written.at(9)));
    });
    BaseAPIEx_SerialLockFPModule sender;
    ProtocalParam_SerialLockFPModule param;
    _cosDeviceContext ctx = ShortTimeout();

    CmdSet_LockModule first;
    ASSERT_EQ(first.compose_package(CmdSet_LockModule::PACKAGE_COMMAND, kAllF, 0x11, nullptr, 0), 0u);
    CmdSet_LockModule second;
    ASSERT_EQ(second.compose_package(CmdSet_LockModule::PACKAGE_COMMAND, kAllF, 0x22, nullptr, 0), 0u);
    CmdSet_LockModule reply;
    EXPECT_EQ(sender.sendCommand(dev.handle(), &ctx, nullptr, nullptr, &param, &first, &reply), COSRet::DEV_TIMEOUT);
    ASSERT_EQ(sender.sendCommand(dev.handle(), &ctx, nullptr, nullptr, &param, &second, &reply), 0u);
    EXPECT_EQ(reply.m_dataVec, Bytes{0x22});
    EXPECT_EQ(dev.Pending(), 0u);
}

}  // namespace
