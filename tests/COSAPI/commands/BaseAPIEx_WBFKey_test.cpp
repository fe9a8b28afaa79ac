// USB packet sender over the fake transport: plain and cascade writes, cascade
// reassembly, the interrupt wait, the write delay under the send lock, the
// pause and the attempts of one exchange.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>
#include <thread>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_WBFKey.h"
#include "COSAPI/commands/CmdProtocal_WBFKey.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/CmdSet_Simplest.h"
#include "COSAPI/commands/ProtocalParam_WBFKey.h"
#include "byte_runs.h"
#include "module_peer.h"
#include "reply_data.h"
#include "scripted_exchange.h"
#include "wbf_packet.h"

namespace {

using qvtest::ReplyData;
using Clock = std::chrono::steady_clock;
using qvtest::Bytes;
using qvtest::Counting;
using qvtest::FakeTransport;
using qvtest::Read;
using qvtest::ReadFails;
using qvtest::ScriptedExchange;
using qvtest::Slice;
using qvtest::Step;
using qvtest::Wait;
using qvtest::Write;
using qvtest::wbf::Tagged;

// Device type that every scripted exchange and fake transport in this file is built with.
constexpr _DEV_DEVTYPE kWbfDevType = 76;
constexpr uint8_t kMore = qvtest::wbf::kTypeMore;
constexpr uint8_t kLast = qvtest::wbf::kTypeLast;

// The fixture shares one scripted line, one default param block and a stream command/reply pair
// across the calls of a test. Each test scripts its steps with Play and checks with Done that the
// sender used them all.
class WBFSenderTest : public ::testing::Test {
protected:
    // A stream command of the payload (a pointer even when empty).
    CmdSet_BinStream& Stream(const Bytes& payload) {
        // The payload is kept in the fixture so the pointer handed to compose points into storage
        // that lives as long as the test.
        m_payload = payload;
        // vector::data() on an empty vector may be null, so an empty payload is composed from this
        // one static byte with length 0.
        static const unsigned char none = 0;
        EXPECT_EQ(m_cmd.compose(payload.empty() ? &none : m_payload.data(), m_payload.size()), COSRet::OK);
        return m_cmd;
    }
    // Resets the shared m_reply's receive area and returns it; tests that pass Reply() inline
    // later read the answer from m_reply itself.
    CmdSet_BinStream& Reply() {
        EXPECT_EQ(m_reply.resetInData(), COSRet::OK);
        return m_reply;
    }
    // Directions of the transfers the fake recorded, in the order they were sent.
    std::vector<uint32_t> Directions() {
        std::vector<uint32_t> out;
        for (const auto& t : line.fake().Sends()) out.push_back(t.direction);
        return out;
    }
    size_t Count(uint32_t direction) {
        const std::vector<uint32_t> d = Directions();
        return static_cast<size_t>(std::count(d.begin(), d.end(), direction));
    }

    // Every ScriptedExchange here uses the device type above.
    ScriptedExchange line{kWbfDevType};
    ProtocalParam_WBFKey param;
    Bytes m_payload;
    CmdSet_BinStream m_cmd;
    CmdSet_BinStream m_reply;
};

// The 5-byte headers plus a 2-byte length form the 7-byte lead of each packet; with 53-byte chunks
// a packet is at most 7 + 53 = 60 bytes.
TEST_F(WBFSenderTest, Defaults) {
    BaseAPIEx_WBFKey sender;
    EXPECT_NE(dynamic_cast<CmdProtocal_WBFKey*>(sender.m_pCmdProtocal.get()), nullptr);
    EXPECT_EQ(sender.m_pauseMs, 0u);
    EXPECT_FALSE(sender.m_cascade);
    EXPECT_FALSE(sender.m_waitInterrupt);
    EXPECT_EQ(sender.m_pCurCryptParam, nullptr);
    EXPECT_EQ(sender.m_pFeature, nullptr);
    EXPECT_NE(sender.m_cmdCryptParam.m_key, nullptr);
    EXPECT_NE(sender.m_cmdCryptParam.m_iv, nullptr);
    EXPECT_EQ(sender.m_cmdCryptParam.m_keyLen, 0u);
    const CascadeConfig& c = sender.m_cascadeConfig;
    EXPECT_EQ(c.m_contHeader, (std::vector<unsigned char>{'K', 'W', 'O', 'D', 0xC1}));
    EXPECT_EQ(c.m_lastHeader, (std::vector<unsigned char>{'K', 'W', 'O', 'D', 0xC0}));
    EXPECT_EQ(c.m_contLenWidth, 2u);
    EXPECT_EQ(c.m_lastLenWidth, 2u);
    EXPECT_EQ(c.m_chunkSize, 53u);
    // The constructor argument sets the pause, in milliseconds.
    EXPECT_EQ(BaseAPIEx_WBFKey(10).m_pauseMs, 10u);
    // The name's length is passed separately: "wbf0" has 4 characters.
    EXPECT_EQ(sender.initCommunicateMutex("wbf0", 4), COSRet::OK);
    sender.set_cascade_communicate(true);
    sender.set_wait_interrupt_before_input(true);
    EXPECT_TRUE(sender.m_cascade);
    EXPECT_TRUE(sender.m_waitInterrupt);
}

// With timeoutFlag set, the context's 700 ms reaches both the write and the read. The read offers
// the full 102,400-byte receive capacity, and the reply keeps only the payload inside the tag.
TEST_F(WBFSenderTest, PlainExchange) {
    BaseAPIEx_WBFKey sender;
    _cosDeviceContext ctx{};
    ctx.timeoutFlag = 1;
    ctx.timeoutMs = 700;
    line.Play(
        {Write(Tagged({0x01, 0x02, 0x03})).Timeout(700), Read(Tagged({0xAA, 0xBB})).Capacity(102400).Timeout(700)});
    CmdSet_BinStream& reply = Reply();
    ASSERT_EQ(sender.sendCommand(line.handle(), &ctx, nullptr, nullptr, &param, &Stream({1, 2, 3}), &reply),
              COSRet::OK);
    EXPECT_EQ(ReplyData(reply), (Bytes{0xAA, 0xBB}));
    EXPECT_TRUE(line.Done());
}

// A payload of P bytes goes as ceil(P / 53) packets, or one empty last packet.
TEST_F(WBFSenderTest, CascadePacketsOut) {
    // Each case slices its payload from the same counting bytes, so the expected packets can be
    // built from offsets. For 107 bytes, ceil(107 / 53) = 3 packets of 53, 53 and 1; for exactly
    // 53 there is no empty trailing packet.
    const Bytes p = Counting(107);
    struct Case {
        size_t payload;
        std::vector<Bytes> packets;
    } cases[] = {
        {100, {Tagged(Slice(p, 0, 53), kMore), Tagged(Slice(p, 53, 47), kLast)}},
        {53, {Tagged(Slice(p, 0, 53), kLast)}},
        {0, {Tagged({}, kLast)}},
        {107, {Tagged(Slice(p, 0, 53), kMore), Tagged(Slice(p, 53, 53), kMore), Tagged(Slice(p, 106, 1), kLast)}},
    };
    // One sender serves every case; only the script is played again for each one.
    BaseAPIEx_WBFKey sender;
    sender.set_cascade_communicate(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        std::vector<Step> steps;
        for (const Bytes& packet : c.packets) steps.push_back(Write(packet));
        line.Play(steps);
        EXPECT_EQ(sender.sendOutput(line.handle(), nullptr, nullptr, nullptr, &param, &Stream(Slice(p, 0, c.payload))),
                  COSRet::OK);
        EXPECT_TRUE(line.Done());
    }
    // The Part's bytes: 00 35 and 00 2F, packets of at most 60 bytes.
    EXPECT_EQ(cases[0].packets[0].size(), 60u);
    // Offset 4 is the type byte and offsets 5 and 6 are the chunk length, big-endian: 0x0035 = 53
    // and 0x002F = 47.
    EXPECT_EQ(Slice(cases[0].packets[0], 4, 3), (Bytes{0xC1, 0x00, 0x35}));
    EXPECT_EQ(Slice(cases[0].packets[1], 4, 3), (Bytes{0xC0, 0x00, 0x2F}));
}

TEST_F(WBFSenderTest, CascadeWritesThatCannotGo) {
    BaseAPIEx_WBFKey sender;
    sender.set_cascade_communicate(true);
    // A frame without the 7-byte lead cannot be cut: nothing is written.
    const unsigned char three[3] = {1, 2, 3};
    // A pure binary stream is sent as a raw frame, and 3 bytes are fewer than the 7-byte lead the
    // cutter needs; Done with nothing played shows no transfer happened.
    CmdSet_PureBinStream raw;
    ASSERT_EQ(raw.compose(three, 3), COSRet::OK);
    EXPECT_EQ(sender.sendOutput(line.handle(), nullptr, nullptr, nullptr, &param, &raw), COSRet::ARGUMENTBAD);
    EXPECT_TRUE(line.Done());

    // The first failing write ends the sequence; no delay, no pause.
    const Bytes p = Counting(160);
    line.Play({Write(Tagged(Slice(p, 0, 53), kMore)),
               Write(Tagged(Slice(p, 53, 53), kMore)).Answer(DevIoRet::COMMUNICATE_FAIL)});
    ProtocalParam_WBFKey delayed;
    delayed.m_writeDelayMs = 60000;
    EXPECT_EQ(sender.sendOutput(line.handle(), nullptr, nullptr, nullptr, &delayed, &Stream(p)),
              COSRet::COMMUNICATE_FAIL);
    EXPECT_TRUE(line.Done());
}

TEST_F(WBFSenderTest, CascadeReassembly) {
    BaseAPIEx_WBFKey sender;
    sender.set_cascade_communicate(true);
    // 63 bytes counting up from 0x40, read as a 53-byte continuation and a 10-byte last packet.
    const Bytes payload = Counting(63, 0x40);
    const std::vector<Step> packets = {Read(Tagged(Slice(payload, 0, 53), kMore)),
                                       Read(Tagged(Slice(payload, 53, 10), kLast))};
    // The framer gets one tagged frame: the tag, C0, 00 3F and the 63 bytes; length 70.
    line.Play(packets);
    // A pure stream receives the whole reassembled frame: 7 lead bytes + 63 = 70, with length
    // 0x003F = 63.
    CmdSet_PureBinStream whole;
    ASSERT_EQ(whole.resetInData(), COSRet::OK);
    ASSERT_EQ(sender.sendInput(line.handle(), nullptr, nullptr, nullptr, &param, &whole), COSRet::OK);
    EXPECT_EQ(whole.m_inDataLen, 70u);
    EXPECT_EQ(ReplyData(whole), Tagged(payload));
    EXPECT_EQ(Slice(ReplyData(whole), 4, 3), (Bytes{0xC0, 0x00, 0x3F}));
    EXPECT_TRUE(line.Done());
    // Through the tagged-frame rule the payload comes out whole.
    line.Play(packets);
    // The same two packets into a BinStream reply come out as the bare 63-byte payload.
    CmdSet_BinStream& reply = Reply();
    ASSERT_EQ(sender.sendInput(line.handle(), nullptr, nullptr, nullptr, &param, &reply), COSRet::OK);
    EXPECT_EQ(ReplyData(reply), payload);
    EXPECT_TRUE(line.Done());
}

// Each case reads packets that the reassembly must reject. Type C2 matches neither header. A
// 5-byte last packet has no length field, and a 6-byte continuation has only one length byte.
// Three bytes are shorter than a header. An empty read is refused as a bad argument, not as
// invalid data.
TEST_F(WBFSenderTest, CascadeRepliesRefused) {
    struct Case {
        const char* what;
        std::vector<Bytes> packets;
        uint32_t ret;
    } cases[] = {
        {"neither header", {Tagged({0x01}, 0xC2)}, COSRet::RECEIVE_DATA_INVALID},
        {"a last packet of 5 bytes",
         {Tagged(Counting(53), kMore), {'K', 'W', 'O', 'D', 0xC0}},
         COSRet::RECEIVE_DATA_INVALID},
        {"a continuation of 6 bytes", {{'K', 'W', 'O', 'D', 0xC1, 0x00}}, COSRet::RECEIVE_DATA_INVALID},
        {"shorter than a header", {{'K', 'W', 'O'}}, COSRet::RECEIVE_DATA_INVALID},
        {"a read of 0 bytes", {{}}, COSRet::ARGUMENTBAD},
    };
    BaseAPIEx_WBFKey sender;
    sender.set_cascade_communicate(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Step> steps;
        for (const Bytes& packet : c.packets) steps.push_back(Read(packet));
        line.Play(steps);
        // A fresh reply object per case, so no case sees bytes left over from another.
        CmdSet_PureBinStream reply;
        ASSERT_EQ(reply.resetInData(), COSRet::OK);
        EXPECT_EQ(sender.sendInput(line.handle(), nullptr, nullptr, nullptr, &param, &reply), c.ret);
        EXPECT_TRUE(line.Done());
    }
}

// A device that only ever sends continuation packets is stopped once the
// frame would pass 102,400 bytes, not read for ever.
TEST_F(WBFSenderTest, EndlessContinuationStoppedAtTheBufferSize) {
    BaseAPIEx_WBFKey sender;
    sender.set_cascade_communicate(true);
    std::atomic<size_t> reads{0};
    // Writes are answered OK and every read returns a full 53-byte continuation packet. The
    // 5000-read cap ends the test with a time-out instead of looping if the sender never stops.
    line.fake().SetResponder([&](const FakeTransport::Transfer& t, std::vector<uint8_t>& reply) {
        if (t.direction != DEVIO_DIRECTION_READ) return uint32_t(DevIoRet::OK);
        if (++reads > 5000) return uint32_t(DevIoRet::TIMEOUT);
        reply = Tagged(Counting(53), kMore);
        return uint32_t(DevIoRet::OK);
    });
    CmdSet_PureBinStream reply;
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    EXPECT_EQ(sender.sendInput(line.handle(), nullptr, nullptr, nullptr, &param, &reply), COSRet::BUFFER_TOO_SMALL);
    // 7 + 1932 x 53 = 102,403 is the first size past the limit.
    EXPECT_EQ(reads.load(), 1932u);
    // The responder is removed before Done so the script governs the line again.
    line.fake().SetResponder(nullptr);
    EXPECT_TRUE(line.Done());
}

// LEN has 16 bits: a payload over 65,535 bytes is refused both ways.
TEST_F(WBFSenderTest, PayloadOver65535RefusedBothWays) {
    BaseAPIEx_WBFKey sender;
    sender.set_cascade_communicate(true);
    // 70,000 bytes exceed the 16-bit maximum of 65,535.
    const Bytes big = Counting(70000);
    CmdSet_BinStream& reply = Reply();
    EXPECT_EQ(sender.sendCommand(line.handle(), nullptr, nullptr, nullptr, &param, &Stream(big), &reply),
              COSRet::DATA_LEN_ERROR);
    EXPECT_EQ(sender.sendOutput(line.handle(), nullptr, nullptr, nullptr, &param, &Stream(big)),
              COSRet::DATA_LEN_ERROR);
    EXPECT_TRUE(line.Done()) << "nothing written";

    // The device side of the same payload: 1,321 packets, 1,320 of 53 bytes and a last one of 40,
    // tagged kLast only when pos + n reaches the end.
    std::vector<Step> packets;
    for (size_t pos = 0; pos < big.size(); pos += 53) {
        const size_t n = std::min<size_t>(53, big.size() - pos);
        packets.push_back(Read(Tagged(Slice(big, pos, n), pos + n < big.size() ? kMore : kLast)));
    }
    line.Play(packets);
    // The frame would be 7 + 70,000 = 70,007 bytes, inside 102,400, so this refusal comes from the
    // payload size, not the buffer bound.
    EXPECT_EQ(sender.sendInput(line.handle(), nullptr, nullptr, nullptr, &param, &reply), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_TRUE(line.Done());
}

TEST_F(WBFSenderTest, InterruptWaitBeforeEachRead) {
    // 60 bytes go as 53 + 7 in cascade mode, so both directions take two packets there and one in
    // plain mode.
    const Bytes request = Counting(60);
    const Bytes answer = Counting(60, 0x80);
    for (bool cascade : {false, true}) {
        SCOPED_TRACE(cascade);
        BaseAPIEx_WBFKey sender;
        sender.set_cascade_communicate(cascade);
        sender.set_wait_interrupt_before_input(true);
        if (cascade) {
            // In cascade mode a Wait comes before each read packet and none before a write.
            line.Play({Write(Tagged(Slice(request, 0, 53), kMore)), Write(Tagged(Slice(request, 53, 7), kLast)), Wait(),
                       Read(Tagged(Slice(answer, 0, 53), kMore)), Wait(), Read(Tagged(Slice(answer, 53, 7), kLast))});
        } else {
            line.Play({Write(Tagged(request)), Wait(), Read(Tagged(answer))});
        }
        CmdSet_BinStream& reply = Reply();
        ASSERT_EQ(sender.sendCommand(line.handle(), nullptr, nullptr, nullptr, &param, &Stream(request), &reply),
                  COSRet::OK);
        EXPECT_EQ(ReplyData(reply), answer);
        EXPECT_TRUE(line.Done());
    }
    // A failing wait ends the read with its code.
    BaseAPIEx_WBFKey sender;
    sender.set_wait_interrupt_before_input(true);
    // Only a failing Wait is scripted, so no read happens; the transport's TIMEOUT comes back as
    // DEV_TIMEOUT.
    line.Play({Wait(DevIoRet::TIMEOUT)});
    EXPECT_EQ(sender.sendInput(line.handle(), nullptr, nullptr, nullptr, &param, &Reply()), COSRet::DEV_TIMEOUT);
    EXPECT_TRUE(line.Done());
}

// The write delay is slept under the send lock: a second writer waits for it.
TEST_F(WBFSenderTest, WriteDelayHeldUnderTheSendLock) {
    BaseAPIEx_WBFKey sender;
    std::mutex m;
    std::vector<Clock::time_point> writes;
    // Write times are recorded under m, because the writer thread and the main thread both send
    // through this responder.
    line.fake().SetResponder([&](const FakeTransport::Transfer& t, std::vector<uint8_t>&) {
        if (t.direction == DEVIO_DIRECTION_WRITE) {
            std::lock_guard<std::mutex> lock(m);
            writes.push_back(Clock::now());
        }
        return uint32_t(DevIoRet::OK);
    });
    void* h = line.handle();
    const unsigned char one[1] = {0x01};
    CmdSet_BinStream first;
    CmdSet_BinStream second;
    ASSERT_EQ(first.compose(one, 1), COSRet::OK);
    ASSERT_EQ(second.compose(one, 1), COSRet::OK);
    ProtocalParam_WBFKey delayed;
    delayed.m_writeDelayMs = 128;

    // Holds the writer thread's result for the main thread to check after join.
    std::atomic<uint32_t> firstRet{1};
    std::thread writer([&] { firstRet = sender.sendOutput(h, nullptr, nullptr, nullptr, &delayed, &first); });
    // Polls until the first write is recorded, so the second sendOutput starts while the first
    // call is in its 128 ms delay.
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m);
            if (!writes.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The second call uses the default param, with no delay of its own. Its write can only land at
    // least 128 ms after the first one if the first call held the send lock through its delay.
    EXPECT_EQ(sender.sendOutput(h, nullptr, nullptr, nullptr, &param, &second), COSRet::OK);
    writer.join();
    EXPECT_EQ(firstRet.load(), COSRet::OK);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_GE(writes[1] - writes[0], std::chrono::milliseconds(128));
    line.fake().SetResponder(nullptr);
    line.fake().ClearTransfers();
    EXPECT_TRUE(line.Done());
}

// A delay of 0 or below sleeps nothing (a negative one is no huge wait).
TEST_F(WBFSenderTest, NonPositiveWriteDelaySleepsNothing) {
    BaseAPIEx_WBFKey sender;
    // INT64_MIN is the extreme case: read as an unsigned wait it would never end. The 5-second
    // bound is loose enough that only a real sleep fails it.
    for (int64_t delay : {int64_t(0), int64_t(-1), int64_t(INT64_MIN)}) {
        SCOPED_TRACE(delay);
        ProtocalParam_WBFKey p;
        p.m_writeDelayMs = delay;
        line.Play({Write(Tagged({0x01}))});
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(sender.sendOutput(line.handle(), nullptr, nullptr, nullptr, &p, &Stream({0x01})), COSRet::OK);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
        EXPECT_TRUE(line.Done());
    }
}

// The pause follows each successful write and each successful unwrap, and
// no failed one.
TEST_F(WBFSenderTest, PauseAfterWriteAndRead) {
    // A 1 ms pause. The responder stamps each transfer, the write first and then the read.
    BaseAPIEx_WBFKey sender(1);
    std::vector<Clock::time_point> times;
    line.fake().SetResponder([&](const FakeTransport::Transfer& t, std::vector<uint8_t>& reply) {
        times.push_back(Clock::now());
        if (t.direction == DEVIO_DIRECTION_READ) reply = Tagged({0x01});
        return uint32_t(DevIoRet::OK);
    });
    CmdSet_BinStream& reply = Reply();
    ASSERT_EQ(sender.sendCommand(line.handle(), nullptr, nullptr, nullptr, &param, &Stream({0x01}), &reply),
              COSRet::OK);
    const Clock::time_point end = Clock::now();
    ASSERT_EQ(times.size(), 2u);
    // The gap from the write to the read shows the pause after the write; the gap from the read to
    // the return shows the pause after the unwrap.
    EXPECT_GE(times[1] - times[0], std::chrono::milliseconds(1));
    EXPECT_GE(end - times[1], std::chrono::milliseconds(1));
    line.fake().SetResponder(nullptr);
    line.fake().ClearTransfers();
    EXPECT_TRUE(line.Done());
}

TEST_F(WBFSenderTest, AttemptsWhileTheReadFailsToCommunicate) {
    BaseAPIEx_WBFKey sender;
    // A plain tagged frame of one byte is written again on each attempt.
    const Bytes frame = Tagged({0x01});
    struct Case {
        const char* what;
        std::vector<Step> steps;
        uint32_t ret;
    } cases[] = {
        {"every read fails to communicate",
         {Write(frame), ReadFails(DevIoRet::COMMUNICATE_FAIL), Write(frame), ReadFails(DevIoRet::COMMUNICATE_FAIL),
          Write(frame), ReadFails(DevIoRet::COMMUNICATE_FAIL), Write(frame), ReadFails(DevIoRet::COMMUNICATE_FAIL)},
         COSRet::COMMUNICATE_FAIL},
        {"a time-out ends at once", {Write(frame), ReadFails(DevIoRet::TIMEOUT)}, COSRet::DEV_TIMEOUT},
        {"the third attempt answers",
         {Write(frame), ReadFails(DevIoRet::COMMUNICATE_FAIL), Write(frame), ReadFails(DevIoRet::COMMUNICATE_FAIL),
          Write(frame), Read(Tagged({0x42}))},
         COSRet::OK},
        {"a failing write ends at once", {Write(frame).Answer(DevIoRet::COMMUNICATE_FAIL)}, COSRet::COMMUNICATE_FAIL},
        {"an unwrap failure is not repeated",
         {Write(frame), Read({'K', 'W', 'O', 'D', 0xC1, 0x00, 0x00})},
         COSRet::RECEIVE_DATA_INVALID},
    };
    // The sender is shared by all cases, so each case also checks that no attempt state carries
    // over from the one before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        line.Play(c.steps);
        EXPECT_EQ(sender.sendCommand(line.handle(), nullptr, nullptr, nullptr, &param, &Stream({0x01}), &Reply()),
                  c.ret);
        EXPECT_TRUE(line.Done());
    }
}

// A lone write leaves its answer on the bus: the next exchange reads it
// first (1000 ms at most, whatever the caller's time-out) and drops it; only
// once. A silent device costs that bound and the exchange goes on.
TEST_F(WBFSenderTest, LoneWriteAnswerDroppedByTheNextExchange) {
    BaseAPIEx_WBFKey sender;
    _cosDeviceContext ctx{};
    ctx.timeoutFlag = 1;
    ctx.timeoutMs = 5000;
    // The first command drains the 00 left by the lone write with a 1000 ms read, then writes and
    // reads with the context's 5000 ms. The second command goes straight to its write, because the
    // drain happens only once.
    line.Play({Write(Tagged({0xF2})), Read(Tagged({0x00})).Timeout(1000), Write(Tagged({0x1F})).Timeout(5000),
               Read(Tagged({0x42})).Timeout(5000), Write(Tagged({0x1F})), Read(Tagged({0x43}))});
    ASSERT_EQ(sender.sendOutputAlone(line.handle(), &ctx, nullptr, nullptr, &param, &Stream({0xF2})), COSRet::OK);
    CmdSet_BinStream& reply = Reply();
    ASSERT_EQ(sender.sendCommand(line.handle(), &ctx, nullptr, nullptr, &param, &Stream({0x1F}), &reply), COSRet::OK);
    EXPECT_EQ(ReplyData(reply), Bytes{0x42});
    ASSERT_EQ(sender.sendCommand(line.handle(), &ctx, nullptr, nullptr, &param, &Stream({0x1F}), &Reply()), COSRet::OK);
    // Reply() returned m_reply, so the answer is read from there.
    EXPECT_EQ(ReplyData(m_reply), Bytes{0x43});
    EXPECT_TRUE(line.Done());

    // Without a context the drain read times out after 1000 ms, and the command still writes and
    // reads normally.
    line.Play({Write(Tagged({0xF2})), ReadFails(DevIoRet::TIMEOUT).Timeout(1000), Write(Tagged({0x1F})),
               Read(Tagged({0x44}))});
    ASSERT_EQ(sender.sendOutputAlone(line.handle(), nullptr, nullptr, nullptr, &param, &Stream({0xF2})), COSRet::OK);
    ASSERT_EQ(sender.sendCommand(line.handle(), nullptr, nullptr, nullptr, &param, &Stream({0x1F}), &Reply()),
              COSRet::OK);
    EXPECT_EQ(ReplyData(m_reply), Bytes{0x44});
    EXPECT_TRUE(line.Done());

    // A lone write that fails leaves nothing to drop.
    line.Play({Write(Tagged({0xF2})).Answer(DevIoRet::COMMUNICATE_FAIL), Write(Tagged({0x1F})), Read(Tagged({0x45}))});
    EXPECT_EQ(sender.sendOutputAlone(line.handle(), nullptr, nullptr, nullptr, &param, &Stream({0xF2})),
              COSRet::COMMUNICATE_FAIL);
    ASSERT_EQ(sender.sendCommand(line.handle(), nullptr, nullptr, nullptr, &param, &Stream({0x1F}), &Reply()),
              COSRet::OK);
    EXPECT_TRUE(line.Done());
}

TEST_F(WBFSenderTest, RefusalsBeforeAnyTransfer) {
    BaseAPIEx_WBFKey sender;
    // A command-set type the sender does not handle.
    CmdSet_Simplest unknown;
    EXPECT_EQ(sender.sendCommand(line.handle(), nullptr, nullptr, nullptr, &param, &unknown, &Reply()),
              COSRet::CMDSET_UNSUPPORT);
    // Never composed, so it has no payload to send.
    CmdSet_BinStream empty;
    EXPECT_EQ(sender.sendCommand(line.handle(), nullptr, nullptr, nullptr, &param, &empty, &Reply()),
              COSRet::ARGUMENTBAD);
    EXPECT_EQ(sender.sendOutput(line.handle(), nullptr, nullptr, nullptr, &param, &unknown), COSRet::CMDSET_UNSUPPORT);

    // With the framer removed, each of the three entry points refuses with ARGUMENTBAD, and Done
    // shows that none of them transferred anything.
    BaseAPIEx_WBFKey noFramer;
    noFramer.m_pCmdProtocal.reset();
    EXPECT_EQ(noFramer.sendOutput(line.handle(), nullptr, nullptr, nullptr, &param, &Stream({1})), COSRet::ARGUMENTBAD);
    EXPECT_EQ(noFramer.sendInput(line.handle(), nullptr, nullptr, nullptr, &param, &Reply()), COSRet::ARGUMENTBAD);
    EXPECT_EQ(noFramer.sendCommand(line.handle(), nullptr, nullptr, nullptr, &param, &Stream({1}), &Reply()),
              COSRet::ARGUMENTBAD);
    EXPECT_TRUE(line.Done());
}

// The reassembly helpers on their own, as the fuzz target drives them.
TEST(WBFCascadeFrame, BoundsOfTheReassembly) {
    // Default cascade config and a 64-byte frame buffer, so the bound is reached after only two
    // packets.
    const CascadeConfig config;
    unsigned char frame[64];
    uint64_t len = 0;
    ASSERT_EQ(BaseAPIEx_WBFKey::startCascadeFrame(config, frame, sizeof(frame), &len), COSRet::OK);
    EXPECT_EQ(len, 7u);
    // Starts true, so the false after a continuation shows the call really wrote it.
    bool last = true;
    const Bytes more = Tagged(Counting(40), kMore);
    ASSERT_EQ(
        BaseAPIEx_WBFKey::appendCascadePacket(config, more.data(), more.size(), frame, sizeof(frame), &len, &last),
        COSRet::OK);
    EXPECT_FALSE(last);
    EXPECT_EQ(len, 47u);
    // 47 + 18 = 65 bytes would overflow the 64-byte buffer; the failed append must leave len
    // unchanged.
    const Bytes tooMuch = Tagged(Counting(18), kLast);
    EXPECT_EQ(BaseAPIEx_WBFKey::appendCascadePacket(config, tooMuch.data(), tooMuch.size(), frame, sizeof(frame), &len,
                                                    &last),
              COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 47u) << "nothing appended";
    // 47 + 17 = 64 fills the buffer exactly.
    const Bytes fits = Tagged(Counting(17), kLast);
    ASSERT_EQ(
        BaseAPIEx_WBFKey::appendCascadePacket(config, fits.data(), fits.size(), frame, sizeof(frame), &len, &last),
        COSRet::OK);
    EXPECT_TRUE(last);
    // After finishing, the buffer equals a last-type tagged frame holding the 57 joined payload
    // bytes (40 + 17).
    ASSERT_EQ(BaseAPIEx_WBFKey::finishCascadeFrame(config, frame, len), COSRet::OK);
    Bytes joined = Counting(40);
    const Bytes tail = Counting(17);
    joined.insert(joined.end(), tail.begin(), tail.end());
    EXPECT_EQ(Bytes(frame, frame + len), Tagged(joined));
}

// The module peer's view of a sender in cascade mode: requests joined,
// replies cut, on each connection by its own model.
TEST(WBFSenderPeer, ModulePeerAnswersThroughTheSender) {
    FakeTransport fake(kWbfDevType, {"dev0"});
    qvtest::ModulePeer peer(fake);
    auto module = peer.AddModule("dev0", {true, true});
    // Command 0x42 answers with the request data reversed and padded to 100 bytes of EE, so the
    // reply needs several packets.
    module->table().SetHandler(0x42, [](qvtest::sim::State&, const qvtest::sim::Request& r) {
        Bytes d(r.data.rbegin(), r.data.rend());
        d.resize(100, 0xEE);
        return qvtest::sim::Reply::Ok(d);
    });
    void* h = nullptr;
    const _DEVIO_ENUM_ELEMENT el = fake.Element("dev0");
    // The connection is opened through DeviceIo_Connect_Ex on the fake's element, not through a
    // scripted line, so the peer sees real packets.
    ASSERT_EQ(DeviceIo_Connect_Ex(&el, nullptr, &h), DevIoRet::OK);
    BaseAPIEx_WBFKey sender;
    sender.set_cascade_communicate(true);
    sender.set_wait_interrupt_before_input(true);
    ProtocalParam_WBFKey param;
    // 70 bytes go out as two cascade packets (53 + 17), and the peer must see them as one request.
    const Bytes data = Counting(70);
    CmdSet_SModule cmd;
    CmdSet_SModule reply;
    ASSERT_EQ(cmd.compose(0x42, data.data(), data.size()), COSRet::OK);
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    ASSERT_EQ(sender.sendCommand(h, nullptr, nullptr, nullptr, &param, &cmd, &reply), COSRet::OK);
    EXPECT_EQ(reply.m_status, 0x00);
    Bytes want(data.rbegin(), data.rend());
    want.resize(100, 0xEE);
    EXPECT_EQ(ReplyData(reply), want);
    EXPECT_EQ(peer.Requests("dev0").size(), 1u);
    EXPECT_EQ(peer.InterruptWaits("dev0"), 3u) << "a reply of 111 bytes in three packets";
    EXPECT_EQ(peer.BadPackets("dev0"), 0u);
    EXPECT_EQ(module->table().CountOf(0x42), 1u);
    // Disconnect must succeed after the exchange.
    EXPECT_EQ(DeviceIo_DisConnect_Ex(h, nullptr), DevIoRet::OK);
}

}  // namespace
