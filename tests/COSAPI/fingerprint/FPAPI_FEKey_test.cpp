// Fingerprint keys (COS types 7 and 40, device type 11) and key modules (COS
// type 16, device type 22) with class-FE commands, through the facade over
// the fake transport in the test's HID report codec: enrolment with the list
// snapshot, verification, deletion, images, templates and the identifier
// records; the mends: the image poll with its own bound and ended by an
// abort from another thread, slots above 254, record buffers of other
// lengths than 32, imports over 65,535 bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/device/DevAPI.h"
#include "COSAPI/fingerprint/FPAPI_Key.h"
#include "byte_runs.h"
#include "hid_report.h"
#include "hid_steps.h"
#include "scripted_exchange.h"
#include "sim_facade_fixture.h"
#include "test_clock.h"
#include "wait_util.h"

namespace {

using qvtest::Bytes;
using qvtest::Cat;
using qvtest::Counting;
using qvtest::ScriptedExchange;
using qvtest::Step;
using qvtest::hid::ExchangeSteps;
using qvtest::hid::Join;
using qvtest::hid::KeyFormat;

// Every successful reply the fake key gives is its payload bytes followed by these two.
const Bytes kOk = {0x90, 0x00};
constexpr uint8_t kWaiting = 0xD0;  // state bytes of the key
constexpr uint8_t kDone = 0xD1;

// A four-byte class-FE command with no length fields; P1 and P2 default to zero, so Case1(0x78) is
// FE 78 00 00, the exact poll message WaitingKey recognises.
Bytes Case1(uint8_t ins, uint8_t p1 = 0, uint8_t p2 = 0) {
    return {0xFE, ins, p1, p2};
}
// Le follows a zero byte as two big-endian bytes, e.g. le = 1 gives FE 75 00 00 00 00 01; le = 0
// still emits all three length bytes.
Bytes FeCase2(uint8_t ins, uint8_t p1, uint8_t p2, uint16_t le) {
    return {0xFE, ins, p1, p2, 0x00, uint8_t(le >> 8), uint8_t(le)};
}
// Lc is written as a zero byte then the size's low 16 bits big-endian, so the 13-byte "u2f enroll
// fp" gives 00 00 0D before the text.
Bytes FeCase3(uint8_t ins, uint8_t p1, uint8_t p2, const Bytes& data) {
    return Cat({0xFE, ins, p1, p2, 0x00, uint8_t(data.size() >> 8), uint8_t(data.size())}, data);
}
// The bytes of a C string without its terminating zero, for comparing the command texts byte for
// byte.
Bytes Text(const char* s) {
    return Bytes(s, s + strlen(s));
}

// One connection of a COS type through the facade.
class Conn {
public:
    // A failed connect is recorded as a test failure and leaves ctx null, which the destructor
    // checks so it never disconnects a context that was not opened.
    Conn(_COSAPI_COSTYPE cosType, _DEV_DEVTYPE devType) : line(devType) {
        const _COSAPI_ENUM_ELEMENT element = qvtest::FacadeElement(cosType, line.Element().devName);
        EXPECT_EQ(COSAPI_Connect(&element, nullptr, &ctx), COSRet::OK);
    }
    ~Conn() {
        if (ctx != nullptr) {
            EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COSRet::OK);
        }
    }
    // One command and its reply in the key's reports (trailing report read).
    static std::vector<Step> X(const Bytes& out, const Bytes& in) { return ExchangeSteps(KeyFormat(), out, in, true); }
    // Concatenates each pair's steps in the given order, so one Play call scripts a whole
    // operation; every pair uses the trailing report read of the single-exchange overload.
    static std::vector<Step> X(std::vector<std::pair<Bytes, Bytes>> exchanges) {
        std::vector<Step> steps;
        for (const auto& e : exchanges) steps = Join(steps, X(e.first, e.second));
        return steps;
    }

    // Tests queue each operation's expected exchanges on this line with Play and check Done once
    // the call returns.
    ScriptedExchange line;
    _COSAPIContext* ctx = nullptr;
};

// ---- the key: COS types 7 and 40 ---------------------------------------------------

class KeyTest : public ::testing::TestWithParam<_COSAPI_COSTYPE> {
protected:
    // Both parameter values, COS types 7 and 40, connect at device type 11.
    Conn c{GetParam(), 11};
    // list is FE 76 80 00 with Le 0; state is FE 75 00 00 with Le 1, answered by a single state
    // byte, kWaiting or kDone, before 90 00.
    const Bytes list = FeCase2(0x76, 0x80, 0x00, 0);
    const Bytes state = FeCase2(0x75, 0x00, 0x00, 1);
};

// Enrol snapshots the list (slots 1, 2) before sending its text; the poll that reads kDone reads
// the list again (1, 5, 2), and the slot reported is 5, the one absent from the snapshot, though
// it is neither last nor highest.
TEST_P(KeyTest, EnrolSnapshotsThenHandsOutTheNewSlot) {
    c.line.Play(Conn::X({{list, Cat({1, 2}, kOk)}, {FeCase3(0x71, 0, 0, Text("u2f enroll fp")), kOk}}));
    _COSAPI_EnrollFPMessage message = {};
    EXPECT_EQ(COSAPI_EnrollFP(c.ctx, nullptr, &message), COSRet::OK);
    EXPECT_TRUE(c.line.Done());

    // While the key answers kWaiting no list is read, the call returns DEV_WAITING and the record
    // stays empty.
    c.line.Play(Conn::X({{state, {kWaiting, 0x90, 0x00}}}));
    _COSAPI_FPRecord record = {};
    EXPECT_EQ(COSAPI_GetEnrollFPState(c.ctx, nullptr, &record), COSRet::DEV_WAITING);
    EXPECT_EQ(record.type, COSAPI_FPDATA_EMPTY);
    EXPECT_TRUE(c.line.Done());

    c.line.Play(Conn::X({{state, {kDone, 0x90, 0x00}}, {list, Cat({1, 5, 2}, kOk)}}));
    EXPECT_EQ(COSAPI_GetEnrollFPState(c.ctx, nullptr, &record), COSRet::OK);
    EXPECT_EQ(record.type, COSAPI_FPDATA_INDEX);
    EXPECT_EQ(record.index, 5u);
    EXPECT_TRUE(c.line.Done());

    // A refused list ends the enrolment before its command.
    c.line.Play(Conn::X({{list, {0x6A, 0x82}}}));
    EXPECT_NE(COSAPI_EnrollFP(c.ctx, nullptr, &message), COSRet::OK);
    EXPECT_TRUE(c.line.Done());
}

// Only the verify text goes out; a kDone state gives OK with the capacity of 2 written back as 0
// and no result filled.
TEST_P(KeyTest, VerificationNamesNoSlot) {
    c.line.Play(Conn::X({{FeCase3(0x72, 0, 0, Text("u2f verify fp")), kOk}, {state, {kDone, 0x90, 0x00}}}));
    _COSAPI_VerifyFPMessage message = {};
    EXPECT_EQ(COSAPI_VerifyFP(c.ctx, nullptr, &message), COSRet::OK);
    _COSAPI_VerifyFPResult results[2] = {};
    uint64_t count = 2;
    EXPECT_EQ(COSAPI_GetVerifyFPState(c.ctx, nullptr, results, &count), COSRet::OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(results[0].record.type, COSAPI_FPDATA_EMPTY);
    EXPECT_TRUE(c.line.Done());
}

// Each index goes out in P1 as slot + 1: 0 gives 01, 3 gives 04, 254 gives FF, one command per
// record in order.
TEST_P(KeyTest, DeleteSendsSlotPlusOneAndRefusesBeforeSending) {
    const Bytes text = Text("u2f delete fp");
    _COSAPI_FPRecord records[3] = {};
    ASSERT_EQ(COSAPI_InitFPRecord_Index(&records[0], 0), COSRet::OK);
    ASSERT_EQ(COSAPI_InitFPRecord_Index(&records[1], 3), COSRet::OK);
    ASSERT_EQ(COSAPI_InitFPRecord_Index(&records[2], 254), COSRet::OK);
    c.line.Play(Conn::X(
        {{FeCase3(0x73, 0x01, 0, text), kOk}, {FeCase3(0x73, 0x04, 0, text), kOk}, {FeCase3(0x73, 0xFF, 0, text), kOk}}));
    EXPECT_EQ(COSAPI_DeleteFP(c.ctx, nullptr, records, 3), COSRet::OK);
    EXPECT_TRUE(c.line.Done());

    // Clearing the transfers lets the empty-sends check below cover only the two refused calls.
    c.line.fake().ClearTransfers();
    // Slot 255 would go out as P1 00 (every finger): refused, as is a data record anywhere.
    ASSERT_EQ(COSAPI_InitFPRecord_Index(&records[2], 255), COSRet::OK);
    EXPECT_EQ(COSAPI_DeleteFP(c.ctx, nullptr, records, 3), COSRet::ARGUMENTBAD);
    const unsigned char id[32] = {};
    ASSERT_EQ(COSAPI_InitFPRecord_Data(&records[1], id, sizeof(id)), COSRet::OK);
    ASSERT_EQ(COSAPI_InitFPRecord_Index(&records[2], 1), COSRet::OK);
    EXPECT_EQ(COSAPI_DeleteFP(c.ctx, nullptr, records, 3), COSRet::ARGUMENTBAD);
    EXPECT_TRUE(c.line.Done());
    EXPECT_TRUE(c.line.fake().Sends().empty());
    // Only records[1] holds a data buffer, so it alone is freed.
    COSAPI_FreeFPRecord(&records[1]);

    // A null list with count 0 deletes with P1 00.
    c.line.Play(Conn::X({{FeCase3(0x73, 0x00, 0, text), kOk}}));
    EXPECT_EQ(COSAPI_DeleteFP(c.ctx, nullptr, nullptr, 0), COSRet::OK);
    EXPECT_TRUE(c.line.Done());
}

// FE 77 starts the capture and FE 78 polls; the kDone answer carries the chunk count (02), FE 78
// 01 nn fetches chunk nn, and FE 10 ends the operation. 3400 + 10 = 3410 bytes land at the
// buffer's start and 3410 is written back.
TEST_P(KeyTest, SensorImageReadsChunksAndEndsWithAbort) {
    const Bytes chunk0 = Counting(3400), chunk1 = Counting(10, 0x80);
    c.line.Play(Conn::X({{Case1(0x77), kOk},
                         {Case1(0x78), {kWaiting, 0x90, 0x00}},
                         {Case1(0x78), {kDone, 0x02, 0x90, 0x00}},
                         {Case1(0x78, 0x01, 0x00), Cat(chunk0, kOk)},
                         {Case1(0x78, 0x01, 0x01), Cat(chunk1, kOk)},
                         {Case1(0x10), kOk}}));
    // The 0xEE fill beyond the 3410 bytes is not checked.
    Bytes image(4000, 0xEE);
    uint64_t length = image.size();
    EXPECT_EQ(COSAPI_GetSensorImage(c.ctx, nullptr, 3, image.data(), &length), COSRet::OK);
    EXPECT_EQ(length, 3410u);
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 3410), Cat(chunk0, chunk1));
    EXPECT_TRUE(c.line.Done());

    // Type 1 is not offered, and the abort still goes out.
    c.line.Play(Conn::X({{Case1(0x10), kOk}}));
    EXPECT_EQ(COSAPI_GetSensorImage(c.ctx, nullptr, 1, image.data(), &length), COSRet::NOT_SUPPORTED);
    EXPECT_TRUE(c.line.Done());
}

// A key that never finishes the capture: every poll answers "waiting", every
// other command 90 00. The commands it took are kept in order.
class WaitingKey {
public:
    // Reports are joined until a whole command is in; the command is logged under the mutex
    // because Commands is read while the capture runs, and every reply is followed by a 64-byte
    // zero report for the trailing read each exchange makes.
    explicit WaitingKey(ScriptedExchange& line) : m_line(line) {
        line.SetPeer([this](const Bytes& written, ScriptedExchange& l) {
            Bytes message;
            if (m_joiner.Feed(written, &message) != qvtest::hid::HostReportJoiner::Complete) return;
            const bool poll = message == Case1(0x78);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_commands.push_back(message);
            }
            // Atomic so another thread can watch the poll count without the mutex.
            if (poll) m_polls++;
            const Bytes reply = poll ? Bytes{kWaiting, 0x90, 0x00} : kOk;
            for (const Bytes& r : qvtest::hid::DeviceReports(KeyFormat(), reply)) l.Push(r);
            l.Push(Bytes(64, 0));
        });
    }
    // The peer lambda captures this, so it is unhooked before the object goes away.
    ~WaitingKey() { m_line.SetPeer(nullptr); }
    std::vector<Bytes> Commands() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_commands;
    }
    int Polls() const { return m_polls.load(); }

private:
    ScriptedExchange& m_line;
    qvtest::hid::HostReportJoiner m_joiner{KeyFormat()};
    mutable std::mutex m_mutex;
    std::vector<Bytes> m_commands;
    std::atomic<int> m_polls{0};
};

// The cast holds only for COS types whose fingerprint object is an FPAPI_Key; tests use it to swap
// in the test clock.
FPAPI_Key* KeyObject(const Conn& c) {
    return static_cast<FPAPI_Key*>(c.ctx->instance->m_pFPAPI);
}

// The capture has its own bound: 30,000 ms on the object's clock, whatever
// the per-transfer time-out of the context (40 ms here). The clock steps a
// second per reading, so the 30th poll is the last; the abort still goes out.
TEST_P(KeyTest, ImagePollEndsAtItsOwnBound) {
    WaitingKey key(c.line);
    qvtest::TestClock::Start(5000000, 1000);
    KeyObject(c)->m_clock = qvtest::TestClock::Read;
    _cosDeviceContext dc = {};
    // The 40 ms per-transfer time-out applies to each exchange; the capture still runs to its 30th
    // poll.
    dc.timeoutFlag = 1;
    dc.timeoutMs = 40;
    uint64_t length = 0;
    // With no buffer the capture ends on the time-out before any chunk is asked for.
    EXPECT_EQ(COSAPI_GetSensorImage(c.ctx, &dc, 3, nullptr, &length), COSRet::DEV_TIMEOUT);
    EXPECT_EQ(key.Polls(), 30);
    const std::vector<Bytes> commands = key.Commands();
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(commands.front(), Case1(0x77));
    EXPECT_EQ(commands.back(), Case1(0x10));
    EXPECT_TRUE(c.line.Done());
}

// abortFP from another thread ends the capture at its next poll, with the
// clock standing still: DEV_OP_CANCEL, and the operation's own abort follows.
TEST_P(KeyTest, AbortFromAnotherThreadEndsTheCapture) {
    // No step is given, so the clock stands still and only the abort can end the poll loop.
    qvtest::TestClock::Start(7);
    KeyObject(c)->m_clock = qvtest::TestClock::Read;
    uint64_t length = 0;
    {
        // Scoped so its peer is unhooked before the later Play scripts the line again.
        WaitingKey key(c.line);
        std::thread stopper([&] {
            // Three polls ensure the abort lands while the capture is polling.
            EXPECT_TRUE(qvtest::WaitFor([&] { return key.Polls() >= 3; }));
            EXPECT_EQ(COSAPI_AbortFP(c.ctx, nullptr), COSRet::OK);
        });
        const uint32_t ret = COSAPI_GetSensorImage(c.ctx, nullptr, 3, nullptr, &length);
        stopper.join();
        EXPECT_EQ(ret, COSRet::DEV_OP_CANCEL);
        const std::vector<Bytes> commands = key.Commands();
        ASSERT_GE(commands.size(), 5u);
        EXPECT_EQ(commands.front(), Case1(0x77));
        // One FE 10 comes from COSAPI_AbortFP itself, the other from the cancelled capture ending.
        EXPECT_EQ(std::count(commands.begin(), commands.end(), Case1(0x10)), 2);
        EXPECT_EQ(commands.back(), Case1(0x10));
        EXPECT_TRUE(c.line.Done());
    }

    // The next capture starts afresh: a finished one succeeds.
    c.line.Play(Conn::X({{Case1(0x77), kOk}, {Case1(0x78), {kDone, 0x00, 0x90, 0x00}}, {Case1(0x10), kOk}}));
    EXPECT_EQ(COSAPI_GetSensorImage(c.ctx, nullptr, 3, nullptr, &length), COSRet::OK);
    EXPECT_EQ(length, 0u);
    EXPECT_TRUE(c.line.Done());
}

// Every KeyTest runs once for COS type 7 and once for 40.
INSTANTIATE_TEST_SUITE_P(FenorHome, KeyTest, ::testing::Values(7u, 40u));

// ---- the key module: COS type 16 ---------------------------------------------------

class ModuleKeyTest : public ::testing::Test {
protected:
    // Frees whatever buffers the list and verify calls put into the records, including records
    // that stayed zero-filled.
    ~ModuleKeyTest() override {
        for (auto& r : records) COSAPI_FreeFPRecord(&r);
        for (auto& r : results) COSAPI_FreeFPRecord(&r.record);
    }

    // The key module is COS type 16 at device type 22.
    Conn c{16, 22};
    const Bytes list = FeCase2(0x76, 0x80, 0x00, 0);
    _COSAPI_FPRecord records[3] = {};
    _COSAPI_VerifyFPResult results[3] = {};
};

TEST_F(ModuleKeyTest, DeviceInformationMask) {
    unsigned int mask = 0;
    EXPECT_EQ(c.ctx->instance->m_pDevAPI->getSupportedDevInfo(&mask), COSRet::OK);
    EXPECT_EQ(mask, 0x8018u);
}

// With a null array and count 0 only the number of identifiers (70 / 32 = 2) comes back.
TEST_F(ModuleKeyTest, ListOfIdentifiersReusesOnly32ByteBuffers) {
    const Bytes reply = Counting(70);  // two identifiers and 6 bytes left over
    c.line.Play(Conn::X({{list, Cat(reply, kOk)}, {list, Cat(reply, kOk)}}));
    uint64_t count = 0;
    EXPECT_EQ(COSAPI_GetFPList(c.ctx, nullptr, nullptr, &count), COSRet::OK);
    EXPECT_EQ(count, 2u);
    // records[0]'s 32-byte buffer is kept in place (same pointer); records[1]'s 16-byte one gets a
    // 32-byte buffer; the capacity of 3 is written back as 2, and identifier i holds Counting
    // bytes from 32 * i.
    ASSERT_EQ(COSAPI_InitFPRecord_Buffer(&records[0], 32), COSRet::OK);
    ASSERT_EQ(COSAPI_InitFPRecord_Buffer(&records[1], 16), COSRet::OK);  // too short to write 32 bytes into
    const unsigned char* kept = records[0].data;
    count = 3;
    EXPECT_EQ(COSAPI_GetFPList(c.ctx, nullptr, records, &count), COSRet::OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(records[0].data, kept);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(records[i].type, COSAPI_FPDATA_DATA);
        ASSERT_EQ(records[i].length, 32u);
        EXPECT_EQ(Bytes(records[i].data, records[i].data + 32), Counting(32, uint8_t(32 * i)));
    }
    EXPECT_TRUE(c.line.Done());

    // Too small a capacity: the count written back, the given records' buffers released.
    c.line.Play(Conn::X({{list, Cat(reply, kOk)}}));
    // One slot for two identifiers.
    count = 1;
    EXPECT_EQ(COSAPI_GetFPList(c.ctx, nullptr, records, &count), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(records[0].length, 0u);
    EXPECT_TRUE(c.line.Done());
}

// The module polls with Le 0; only after kDone does FE 75 01 00 fetch the matches, 32 bytes each,
// so 64 bytes give two results and the second starts at value 1 + 32 = 33.
TEST_F(ModuleKeyTest, VerificationPollsThenReadsTheMatches) {
    const Bytes poll = FeCase2(0x75, 0x00, 0x00, 0), matches = FeCase2(0x75, 0x01, 0x00, 0);
    c.line.Play(Conn::X({{poll, {kWaiting, 0x90, 0x00}}}));
    uint64_t count = 3;
    EXPECT_EQ(COSAPI_GetVerifyFPState(c.ctx, nullptr, results, &count), COSRet::DEV_WAITING);
    EXPECT_TRUE(c.line.Done());  // no FE 75 01 while waiting

    c.line.Play(Conn::X({{poll, {kDone, 0x90, 0x00}}, {matches, Cat(Counting(64, 1), kOk)}}));
    EXPECT_EQ(COSAPI_GetVerifyFPState(c.ctx, nullptr, results, &count), COSRet::OK);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(results[1].record.length, 32u);
    EXPECT_EQ(Bytes(results[1].record.data, results[1].record.data + 32), Counting(32, 33));
    EXPECT_TRUE(c.line.Done());
}

// One index goes as FE 73 01 with P2 = slot + 1 (3 gives 04) and the slot itself as data; an empty
// list sends FE 73 00 00 with Le 0; two records at once are refused without sending.
TEST_F(ModuleKeyTest, DeleteOneAllOrRefused) {
    ASSERT_EQ(COSAPI_InitFPRecord_Index(&records[0], 3), COSRet::OK);
    c.line.Play(Conn::X({{FeCase3(0x73, 0x01, 0x04, {0x03}), kOk}, {FeCase2(0x73, 0, 0, 0), kOk}}));
    EXPECT_EQ(COSAPI_DeleteFP(c.ctx, nullptr, records, 1), COSRet::OK);
    EXPECT_EQ(COSAPI_DeleteFP(c.ctx, nullptr, nullptr, 0), COSRet::OK);
    EXPECT_TRUE(c.line.Done());
    ASSERT_EQ(COSAPI_InitFPRecord_Index(&records[1], 4), COSRet::OK);
    EXPECT_EQ(COSAPI_DeleteFP(c.ctx, nullptr, records, 2), COSRet::ARGUMENTBAD);
    ASSERT_EQ(COSAPI_InitFPRecord_Index(&records[0], 255), COSRet::OK);  // P2 would wrap to 00
    EXPECT_EQ(COSAPI_DeleteFP(c.ctx, nullptr, records, 1), COSRet::ARGUMENTBAD);
    EXPECT_TRUE(c.line.Done());
}

// GetEnrollFPData sends FE 7F for the size query and again for the 299-byte attempt, which fails
// with the length left at 299 rather than raised to 300; GetEnrollFPModule uses FE 7D,
// ImportFPData FE 7E, ImportFPModule FE 7C and EnrollImage FE 77.
TEST_F(ModuleKeyTest, TemplatesBothWays) {
    const Bytes data = Counting(300, 7);
    c.line.Play(Conn::X({{FeCase2(0x7F, 0, 0, 0), Cat(data, kOk)},
                         {FeCase2(0x7F, 0, 0, 0), Cat(data, kOk)},
                         {FeCase2(0x7D, 0, 0, 0), Cat(data, kOk)},
                         {FeCase3(0x7E, 0, 0, {1, 2, 3}), kOk},
                         {FeCase3(0x7C, 0, 0, data), kOk},
                         {FeCase2(0x77, 0, 0, 0), kOk}}));
    uint64_t length = 0;
    EXPECT_EQ(COSAPI_GetEnrollFPData(c.ctx, nullptr, nullptr, &length), COSRet::OK);
    EXPECT_EQ(length, 300u);
    Bytes out(299);
    length = out.size();
    EXPECT_EQ(COSAPI_GetEnrollFPData(c.ctx, nullptr, out.data(), &length), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 299u);
    out.resize(300);
    length = out.size();
    EXPECT_EQ(COSAPI_GetEnrollFPModule(c.ctx, nullptr, out.data(), &length), COSRet::OK);
    EXPECT_EQ(out, data);
    const unsigned char three[] = {1, 2, 3};
    EXPECT_EQ(COSAPI_ImportFPData(c.ctx, nullptr, three, 3), COSRet::OK);
    EXPECT_EQ(COSAPI_ImportFPModule(c.ctx, nullptr, data.data(), data.size()), COSRet::OK);
    EXPECT_EQ(COSAPI_EnrollImage(c.ctx, nullptr), COSRet::OK);
    EXPECT_TRUE(c.line.Done());
    // A block over the two-byte Lc is refused unsent.
    const Bytes big(65536, 0x55);
    EXPECT_EQ(COSAPI_ImportFPData(c.ctx, nullptr, big.data(), big.size()), COSRet::DATA_LEN_ERROR);
    EXPECT_TRUE(c.line.Done());
}

// Type-1 images: FE 79 00 00 answers the chunk count (03), then FE 79 01 nn fetches chunk nn; 4 +
// 5 + 6 = 15 bytes.
TEST_F(ModuleKeyTest, ImageChunksWriteBackTheLengthReached) {
    const Bytes count = FeCase2(0x79, 0, 0, 0);
    const auto chunks = [&] {
        return Conn::X({{count, {0x03, 0x90, 0x00}},
                        {FeCase2(0x79, 1, 0, 0), Cat(Counting(4), kOk)},
                        {FeCase2(0x79, 1, 1, 0), Cat(Counting(5, 4), kOk)},
                        {FeCase2(0x79, 1, 2, 0), Cat(Counting(6, 9), kOk)}});
    };
    c.line.Play(chunks());
    Bytes image(15);
    uint64_t length = image.size();
    EXPECT_EQ(COSAPI_GetSensorImage(c.ctx, nullptr, 1, image.data(), &length), COSRet::OK);
    EXPECT_EQ(length, 15u);
    EXPECT_EQ(image, Counting(15));
    EXPECT_TRUE(c.line.Done());

    // With capacity 4 the fetch stops after the second chunk: 4 + 5 = 9 bytes reached, and 9 is
    // written back with BUFFER_TOO_SMALL.
    std::vector<Step> steps = chunks();
    steps.resize(steps.size() * 3 / 4);  // the third chunk is not fetched
    c.line.Play(steps);
    length = 4;
    EXPECT_EQ(COSAPI_GetSensorImage(c.ctx, nullptr, 1, image.data(), &length), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 9u);
    EXPECT_TRUE(c.line.Done());

    // Type 3 is refused by the module with nothing queued, so nothing may be sent.
    EXPECT_EQ(COSAPI_GetSensorImage(c.ctx, nullptr, 3, image.data(), &length), COSRet::NOT_SUPPORTED);
    EXPECT_TRUE(c.line.Done());
}

}  // namespace
