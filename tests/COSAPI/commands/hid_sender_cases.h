// What the HID senders' tests share: a byte stream out and its answer back,
// the cases of the trailing report, read as the block says unless the sender
// overrides it, and the bound of a wait for reports that never come.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/commands/CmdCryptParam.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "fake_transport.h"
#include "test_clock.h"

namespace qvtest {

// A byte stream out through s and its answer back into in (when given and
// the exchange succeeds).
template <class Sender, class Param>
uint32_t SendStream(Sender& s, void* handle, const _cosDeviceContext* ctx, const CmdCryptParam* crypt, Param* param,
                    const std::vector<uint8_t>& out, std::vector<uint8_t>* in = nullptr) {
    CmdSet_BinStream cmd;
    CmdSet_BinStream reply;
    cmd.compose(out.data(), out.size());
    EXPECT_EQ(reply.resetInData(), COSRet::OK);
    const uint32_t ret = s.sendCommand(handle, ctx, crypt, nullptr, param, &cmd, &reply);
    if (ret == COSRet::OK && in != nullptr) in->assign(reply.m_inData, reply.m_inData + reply.m_inDataLen);
    return ret;
}

// Each case's sender (with its override, if any) and block (with its
// trailing-read flag) handed to run, with whether the trailing report is read.
template <class Sender, class Param, class Run>
void ForEachTrailingReadCase(Run run) {
    const struct Case {
        const char* what;
        int override;  // -1: none
        bool blockFlag;
        bool read;
    } cases[] = {
        {"block on", -1, true, true},
        {"block off", -1, false, false},
        {"override 0 over on", 0, true, false},
        {"override 1 over off", 1, false, true},
        {"override 0 over off", 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Sender> s =
            c.override < 0 ? std::make_unique<Sender>() : std::make_unique<Sender>(static_cast<uint8_t>(c.override));
        Param param;
        param.m_trailingRead = c.blockFlag ? 1 : 0;
        run(*s, param, c.read);
    }
}

// A device at devType that answers every read with answer no longer holds
// the exchange: it ends in a time-out once the block's 30 ms have passed on
// the sender's clock, having read until then. The clock moves 10 ms with each
// read, so the third read reaches the time-out; a wait that does not end is
// cut short by a failing read.
template <class Sender, class Param>
void ExpectReadsEndAfterTheTimeOut(_DEV_DEVTYPE devType, const std::string& device,
                                   const std::vector<uint8_t>& answer) {
    constexpr uint64_t kTimeoutMs = 30;
    constexpr uint64_t kReadMs = 10;
    constexpr int kEndlessReads = 100;
    FakeTransport fake(devType, {device});
    std::atomic<int> reads{0};
    // The sender's clock moves only when the device answers a read.
    TestClock::Start(5000);
    fake.SetResponder([&](const FakeTransport::Transfer& t, std::vector<uint8_t>& reply) {
        if (t.direction != DEVIO_DIRECTION_READ) return uint32_t(DevIoRet::OK);
        TestClock::Advance(kReadMs);
        if (++reads >= kEndlessReads) return uint32_t(DevIoRet::COMMUNICATE_FAIL);
        reply = answer;
        return uint32_t(DevIoRet::OK);
    });
    void* handle = nullptr;
    const _DEVIO_ENUM_ELEMENT e = fake.Element(device);
    ASSERT_EQ(DeviceIo_Connect_Ex(&e, nullptr, &handle), DevIoRet::OK);
    Sender sender;
    sender.m_clock = TestClock::Read;
    Param param;
    param.m_timeoutMs = kTimeoutMs;
    EXPECT_EQ(SendStream(sender, handle, nullptr, nullptr, &param, {0x01}), COSRet::DEV_TIMEOUT);
    EXPECT_EQ(reads.load(), static_cast<int>(kTimeoutMs / kReadMs));
    (void)DeviceIo_DisConnect_Ex(handle, nullptr);
}

}  // namespace qvtest
