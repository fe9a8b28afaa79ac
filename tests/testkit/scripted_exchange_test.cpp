// The scripted exchange on the fake transport: tables played in order, the
// report of what did not match, byte lines and peers.
#include "scripted_exchange.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using qvtest::Bytes;
using qvtest::Read;
using qvtest::ReadFails;
using qvtest::ScriptedExchange;
using qvtest::Wait;
using qvtest::Write;
using qvtest::WriteMatching;

constexpr _DEV_DEVTYPE kDevType = static_cast<_DEV_DEVTYPE>(110);

// The context is zeroed first, so its request code defaults to 0 and its time-out to 100 ms. These
// are the values the second report compares against the scripted 8 and 50 ms.
_deviceContext LineCtx(uint32_t direction, uint64_t timeoutMs = 100, uint32_t requestCode = 0) {
    _deviceContext c;
    std::memset(&c, 0, sizeof(c));
    c.direction = direction;
    c.requestCode = requestCode;
    c.timeoutFlag = 1;
    c.timeoutMs = timeoutMs;
    return c;
}

uint32_t Send(void* h, const Bytes& bytes, uint64_t timeoutMs = 100, uint32_t requestCode = 0) {
    _deviceContext c = LineCtx(DEVIO_DIRECTION_WRITE, timeoutMs, requestCode);
    return DeviceIo_SendCmd_Ex(h, &c, bytes.data(), bytes.size(), nullptr, nullptr).value();
}

// len goes in as the buffer size and comes back as the count read; the size passed in is what
// ReadSizes records.
uint32_t Receive(void* h, size_t capacity, Bytes* out) {
    _deviceContext c = LineCtx(DEVIO_DIRECTION_READ);
    out->assign(capacity, 0);
    size_t len = capacity;
    const uint32_t ret = DeviceIo_SendCmd_Ex(h, &c, nullptr, 0, out->data(), &len).value();
    out->resize(len);
    return ret;
}

// An interrupt wait with a zero-length buffer; this is the transfer a Wait() step stands for.
uint32_t WaitForInterrupt(void* h) {
    _deviceContext c = LineCtx(DEVIO_DIRECTION_INTERRUPT);
    unsigned char none = 0;
    size_t len = 0;
    return DeviceIo_SendCmd_Ex(h, &c, nullptr, 0, &none, &len).value();
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Each transfer plays the next step. WriteMatching accepts any three-byte write that carries
// request code 8, and Answer makes the last write return TIMEOUT even though its bytes match.
TEST(ScriptedExchange, PacketsPlayTheTableInOrder) {
    ScriptedExchange line(kDevType);
    line.Play({
        Write({0x01, 0x02}).Timeout(100),
        Wait(),
        Read({0x90, 0x00}).Capacity(64),
        ReadFails(DevIoRet::COMMUNICATE_FAIL),
        WriteMatching("a 3-byte command", [](const Bytes& b) { return b.size() == 3; }).Request(8),
        Write({0x05}).Answer(DevIoRet::TIMEOUT),
    });
    void* h = line.handle();
    Bytes got;
    EXPECT_EQ(Send(h, {0x01, 0x02}), DevIoRet::OK);
    EXPECT_EQ(WaitForInterrupt(h), DevIoRet::OK);
    EXPECT_EQ(Receive(h, 64, &got), DevIoRet::OK);
    EXPECT_EQ(got, (Bytes{0x90, 0x00}));
    EXPECT_EQ(Receive(h, 64, &got), DevIoRet::COMMUNICATE_FAIL);
    EXPECT_EQ(Send(h, {0x0A, 0x0B, 0x0C}, 100, 8), DevIoRet::OK);
    EXPECT_EQ(Send(h, {0x05}), DevIoRet::TIMEOUT);
    EXPECT_TRUE(line.Done());
    // Both reads are recorded with their size of 64, the failing one included.
    EXPECT_EQ(line.ReadSizes(), (std::vector<size_t>{64, 64}));
    EXPECT_EQ(line.Writes(), (std::vector<Bytes>{{0x01, 0x02}, {0x0A, 0x0B, 0x0C}, {0x05}}));
}

TEST(ScriptedExchange, ReportNamesTheFirstDifferenceAndWhatWasLeft) {
    ScriptedExchange line(kDevType);
    line.Play({Write({0xEF, 0x01, 0x02, 0x03}).Timeout(50), Read({0x00}), Write({0x07})});
    void* h = line.handle();
    Bytes got;
    // The bytes differ at index 3 (04 against 03), which is what the report counts from.
    EXPECT_EQ(Send(h, {0xEF, 0x01, 0x02, 0x04}), DevIoRet::OK);
    // Once a step mismatches, the script stops playing: this read times out and is reported as one
    // more transfer.
    EXPECT_EQ(Receive(h, 8, &got), DevIoRet::TIMEOUT) << "the script broke off";
    const ::testing::AssertionResult done = line.Done();
    ASSERT_FALSE(done);
    const std::string report = done.message();
    EXPECT_TRUE(Contains(report, "want EF 01 02 03")) << report;
    EXPECT_TRUE(Contains(report, "got  EF 01 02 04")) << report;
    EXPECT_TRUE(Contains(report, "first difference at byte 3")) << report;
    EXPECT_TRUE(Contains(report, "1 more transfers after the script broke off")) << report;
    EXPECT_TRUE(Contains(report, "step 2 never played: read of 00")) << report;
    EXPECT_TRUE(Contains(report, "step 3 never played: write 07")) << report;

    // Done() starts afresh: context fields, a wrong kind, transfers nobody scripted.
    line.Play({Write({0x01}).Timeout(50).Request(8), Read({0x02}).Capacity(4), Wait()});
    EXPECT_EQ(Send(h, {0x01}), DevIoRet::OK);
    EXPECT_EQ(Receive(h, 8, &got), DevIoRet::OK);
    EXPECT_EQ(Send(h, {0x03}), DevIoRet::OK);
    const std::string second = line.Done().message();
    EXPECT_TRUE(Contains(second, "time-out 100 ms, expected 50 ms")) << second;
    EXPECT_TRUE(Contains(second, "request code 0x00000000, expected 0x00000008")) << second;
    EXPECT_TRUE(Contains(second, "read into 8 bytes, expected 4")) << second;
    EXPECT_TRUE(Contains(second, "transfer 3 (write 03 ): step 3 expects a wait")) << second;
    // Done clears the last run, so asking again with nothing played passes.
    EXPECT_TRUE(line.Done());

    // With no script left, the read is reported as unexpected and gets a time-out.
    EXPECT_EQ(Receive(h, 4, &got), DevIoRet::TIMEOUT);
    const std::string third = line.Done().message();
    EXPECT_TRUE(Contains(third, "transfer 1 unexpected: read into 4 bytes")) << third;
}

// A line that goes away with unplayed steps reports them as a nonfatal failure, even though Done
// was never called.
TEST(ScriptedExchange, WhatDoneWasNotAskedAboutFailsTheTest) {
    EXPECT_NONFATAL_FAILURE(
        {
            ScriptedExchange line(kDevType);
            line.Play({Write({0x01})});
        },
        "step 1 never played: write 01");
}

// In Stream mode, reads draw exact counts from the replies queued so far, across steps: 0A 0B,
// then 0C 0D. A Late reply becomes readable only after a read has timed out once.
TEST(ScriptedExchange, StreamReadsTakeExactCountsAndLateRepliesFollowATimeOut) {
    ScriptedExchange line(kDevType, ScriptedExchange::Mode::Stream);
    line.Play({Write({0x01}), Read({0x0A, 0x0B, 0x0C}), Read({0x0D}), Write({0x02}), Read({0x0E}).Late(),
               ReadFails(DevIoRet::COMMUNICATE_FAIL)});
    void* h = line.handle();
    Bytes got;
    EXPECT_EQ(Send(h, {0x01}), DevIoRet::OK);
    EXPECT_EQ(Receive(h, 2, &got), DevIoRet::OK);
    EXPECT_EQ(got, (Bytes{0x0A, 0x0B}));
    EXPECT_EQ(Receive(h, 2, &got), DevIoRet::OK);
    EXPECT_EQ(got, (Bytes{0x0C, 0x0D}));
    EXPECT_EQ(Receive(h, 1, &got), DevIoRet::TIMEOUT) << "an empty line is silent";
    EXPECT_EQ(Send(h, {0x02}), DevIoRet::OK);
    EXPECT_EQ(line.Pending(), 0u) << "the late byte is still on its way";
    EXPECT_EQ(Receive(h, 1, &got), DevIoRet::TIMEOUT) << "the late byte comes after a time-out";
    // Two bytes are asked for while only the late one is there, so the scripted failure plays and
    // that byte is discarded.
    EXPECT_EQ(Receive(h, 2, &got), DevIoRet::COMMUNICATE_FAIL) << "too little on the line: the scripted failure";
    EXPECT_EQ(line.Pending(), 0u) << "and the byte there is lost";
    EXPECT_TRUE(line.Done());
    EXPECT_EQ(line.ReadSizes(), (std::vector<size_t>{2, 2, 1, 1, 2}));

    // A failing read scripted before a write that comes first.
    line.Play({Write({0x03}), ReadFails(DevIoRet::TIMEOUT), Write({0x04})});
    EXPECT_EQ(Send(h, {0x03}), DevIoRet::OK);
    EXPECT_EQ(Send(h, {0x04}), DevIoRet::OK);
    const std::string report = line.Done().message();
    EXPECT_TRUE(Contains(report, "step 2 (read failing with 0x80000013) expected before it")) << report;
}

// Writes beyond the script go to the peer, whose pushed replies are read in turn. 05 comes back as
// 05 | 80 = 85 and then 00, and each push also lets an interrupt wait succeed.
TEST(ScriptedExchange, PeerAnswersWhatTheScriptLeaves) {
    ScriptedExchange line(kDevType);
    line.Play({Write({0x01}), Read({0x81})});
    line.SetPeer([](const Bytes& written, ScriptedExchange& l) {
        l.Push({static_cast<uint8_t>(written[0] | 0x80)});
        l.Push({0x00});
    });
    void* h = line.handle();
    Bytes got;
    EXPECT_EQ(Send(h, {0x01}), DevIoRet::OK);
    EXPECT_EQ(Receive(h, 64, &got), DevIoRet::OK);
    EXPECT_EQ(got, Bytes{0x81});
    EXPECT_EQ(Send(h, {0x05}), DevIoRet::OK);
    EXPECT_EQ(WaitForInterrupt(h), DevIoRet::OK);
    EXPECT_EQ(Receive(h, 64, &got), DevIoRet::OK);
    EXPECT_EQ(got, Bytes{0x85});
    EXPECT_EQ(Receive(h, 64, &got), DevIoRet::OK);
    EXPECT_EQ(got, Bytes{0x00});
    // With the peer's replies all read, both the interrupt wait and the read time out.
    EXPECT_EQ(WaitForInterrupt(h), DevIoRet::TIMEOUT) << "nothing left to answer";
    EXPECT_EQ(Receive(h, 64, &got), DevIoRet::TIMEOUT);
    EXPECT_TRUE(line.Done());
}

}  // namespace
