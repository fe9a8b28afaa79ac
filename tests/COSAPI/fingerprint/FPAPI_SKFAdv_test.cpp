// The threaded smart-key fingerprint families on their senders over the fake
// transport: the workers poll (or, on the UART keys, read the reports of)
// the key's states and the state calls collect them. The mends: a pause
// between polls and a stop that ends a key stuck in waiting (destructor, a
// new start), the context copied before the start returns, a failure that
// replaces an untaken state; the UART worker's garbled report.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/crypto/crypto_test_util.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/fingerprint/FPAPI_SKFAdv.h"
#include "fake_transport.h"
#include "skf_fp_cases.h"
#include "skf_peer.h"
#include "wait_util.h"
#include "worker_cases.h"

namespace {

using qvtest::Bytes;
using qvtest::FakeTransport;
using qvtest::SKFPeer;
using namespace skffp;

struct AdvCase {
    const char* name;
    uint32_t devType;
    std::function<std::unique_ptr<BaseAPIEx>()> sender;
    std::function<std::unique_ptr<FPAPI>(BaseAPIEx*)> family;
    std::function<std::unique_ptr<qvtest::SKFLink>()> link;
    bool readsReports;  // the workers read the key's reports
};

std::ostream& operator<<(std::ostream& os, const AdvCase& c) {
    return os << c.name;
}

const AdvCase kAdvFamilies[] = {
    {"SKFAdvSerial", 90, [] { return std::make_unique<BaseAPIEx_SerialFPModule>(); },
     Make<FPAPI_SKFAdvSerial, BaseAPIEx_SerialFPModule>, [] { return qvtest::SerialSKFLink(); }, false},
    {"SKFAdvUKey", 105, [] { return std::make_unique<BaseAPIEx_WBFKey>(); }, Make<FPAPI_SKFAdvUKey, BaseAPIEx_WBFKey>,
     [] { return qvtest::WbfSKFLink(); }, false},
    {"SKFAdvUartUKey", 115, CascadedWBFKey, Make<FPAPI_SKFAdvUartUKey, BaseAPIEx_WBFKey>,
     [] { return qvtest::UartSKFLink(); }, true},
};

template <class F>
bool Running(FPAPI* fp, F running) {
    if (auto* a = dynamic_cast<FPAPI_SKFAdvSerial*>(fp)) return running(*a);
    if (auto* a = dynamic_cast<FPAPI_SKFAdvUKey*>(fp)) return running(*a);
    if (auto* a = dynamic_cast<FPAPI_SKFAdvUartUKey*>(fp)) return running(*a);
    return false;
}
bool EnrollRunning(FPAPI* fp) {
    return Running(fp, [](auto& a) { return a.enrollWorkerRunning(); });
}
bool VerifyRunning(FPAPI* fp) {
    return Running(fp, [](auto& a) { return a.verifyWorkerRunning(); });
}

class SKFAdvTest : public ::testing::TestWithParam<AdvCase> {
protected:
    void SetUp() override {
        fake = std::make_unique<FakeTransport>(GetParam().devType, std::vector<std::string>{"skf0"});
        sender = GetParam().sender();
        fp = GetParam().family(sender.get());
        peer = std::make_unique<SKFPeer>(*fake, GetParam().link());
        peer->WaitForAnswers(2000);
        const _DEVIO_ENUM_ELEMENT e = fake->Element("skf0");
        ASSERT_EQ(DeviceIo_Connect_Ex(&e, nullptr, &handle), DevIoRet::OK);
        memset(&context, 0, sizeof(context));
        fake->ClearTransfers();
    }
    void TearDown() override {
        fp.reset();
        peer.reset();
        (void)DeviceIo_DisConnect_Ex(handle, nullptr);
    }
    void* ctx() { return &context; }
    bool Reports() const { return GetParam().readsReports; }
    // States of the key: rows of F5 before the start, reports after it.
    void Before(std::initializer_list<uint8_t> states) {
        if (!Reports())
            for (uint8_t s : states) peer->Expect(kState, {s});
    }
    void After(std::initializer_list<uint8_t> states) {
        if (Reports())
            for (uint8_t s : states) peer->Report({s});
    }
    // The start with the states the key answers first.
    void StartEnrol(std::initializer_list<uint8_t> states = {}) {
        peer->Expect(kList, {1, 2});
        peer->Expect(kEnroll);
        Before(states);
        ASSERT_EQ(fp->enrollFP(handle, ctx(), nullptr), COSRet::OK);
    }
    void WaitEnrolEnd() {
        ASSERT_TRUE(qvtest::WaitFor([&] { return !EnrollRunning(fp.get()); }));
    }
    void WaitVerifyEnd() {
        ASSERT_TRUE(qvtest::WaitFor([&] { return !VerifyRunning(fp.get()); }));
    }
    size_t CommandsLike(const Bytes& apdu) const {
        const std::vector<Bytes> c = peer->Commands();
        return static_cast<size_t>(std::count(c.begin(), c.end(), apdu));
    }

    std::unique_ptr<FakeTransport> fake;
    std::unique_ptr<BaseAPIEx> sender;
    std::unique_ptr<FPAPI> fp;
    std::unique_ptr<SKFPeer> peer;
    void* handle = nullptr;
    _cosDeviceContext context;
};

TEST_P(SKFAdvTest, EnrolmentEndsWithTheNewRecord) {
    _COSAPI_FPRecord record = {};
    EXPECT_EQ(fp->getEnrollFPState(handle, ctx(), nullptr, &record), COSRet::DEV_WAITING);
    StartEnrol({0xE4, 0xE4, 0xD1});
    After({0xE4, 0xE4, 0xD1});
    WaitEnrolEnd();
    // The latest state, once; then waiting.
    peer->Expect(kList, {1, 2, 5});
    ASSERT_EQ(fp->getEnrollFPState(handle, ctx(), nullptr, &record), COSRet::OK);
    EXPECT_EQ(record.type, COSAPI_FPDATA_INDEX);
    EXPECT_EQ(record.index, 5u);
    EXPECT_EQ(fp->getEnrollFPState(handle, ctx(), nullptr, &record), COSRet::DEV_WAITING);
    EXPECT_TRUE(peer->Done());
}

TEST_P(SKFAdvTest, FailedStartStartsNoWorker) {
    peer->Expect(kList, {1});
    peer->Expect(kEnroll, {}, 0x6A80);
    EXPECT_EQ(fp->enrollFP(handle, ctx(), nullptr), COSRet::IN_DATA_INVALID);
    EXPECT_FALSE(EnrollRunning(fp.get()));
    peer->Expect(kVerify, {}, 0x6A80);
    EXPECT_EQ(fp->verifyFP(handle, ctx(), static_cast<const _COSAPI_VerifyFPMessage*>(nullptr)),
              COSRet::IN_DATA_INVALID);
    EXPECT_FALSE(VerifyRunning(fp.get()));
    uint64_t count = 1;
    EXPECT_EQ(fp->getVerifyFPState(handle, ctx(), nullptr, nullptr, &count), COSRet::DEV_WAITING);
    EXPECT_EQ(fp->getEnrollFPState(handle, ctx(), nullptr, nullptr), COSRet::DEV_WAITING);
    EXPECT_TRUE(peer->Done());
}

// A failure that follows an untaken state replaces it (it was dropped, and
// the enrolment answered DEV_WAITING for good).
TEST_P(SKFAdvTest, FailureReplacesAnUntakenState) {
    peer->Expect(kList, {1, 2});
    peer->Expect(kEnroll);
    if (!Reports()) {
        peer->Expect(kState, {0xE4});
        peer->Expect(kState, {}, 0x6A80);
    }
    ASSERT_EQ(fp->enrollFP(handle, ctx(), nullptr), COSRet::OK);
    if (Reports()) {
        peer->Report({0xE4});
        peer->Report({}, 0x6A80);
    }
    WaitEnrolEnd();
    EXPECT_EQ(fp->getEnrollFPState(handle, ctx(), nullptr, nullptr), COSRet::IN_DATA_INVALID);
    EXPECT_TRUE(peer->Done());
}

TEST_P(SKFAdvTest, VerificationPublishesItsMatches) {
    uint64_t count = 2;
    _COSAPI_VerifyFPResult results[2] = {};
    EXPECT_EQ(fp->getVerifyFPState(handle, ctx(), nullptr, results, &count), COSRet::DEV_WAITING);
    peer->Expect(qvtest::Bytes{0x80, 0xF2, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x09});
    Before({0xD0, 0xF8});
    peer->Expect(kMatches, {3, 7});
    ASSERT_EQ(fp->verifyFP(handle, ctx(), uint16_t(9)), COSRet::OK);
    After({0xD0, 0xF8});
    WaitVerifyEnd();
    // The same answer on every call until the next verifyFP.
    for (int i = 0; i < 2; ++i) {
        count = 2;
        ASSERT_EQ(fp->getVerifyFPState(handle, ctx(), nullptr, results, &count), COSRet::DEV_FP_VERIFY_OK_WITHOUT_AUTH);
        ASSERT_EQ(count, 2u);
        EXPECT_EQ(results[0].record.index, 3u);
        EXPECT_EQ(results[1].record.index, 7u);
    }
    count = 0;
    EXPECT_EQ(fp->getVerifyFPState(handle, ctx(), nullptr, nullptr, &count), COSRet::DEV_FP_VERIFY_OK_WITHOUT_AUTH);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(fp->getVerifyFPState(handle, ctx(), nullptr, nullptr, nullptr), COSRet::ARGUMENTBAD);
    EXPECT_TRUE(peer->Done());

    // A state that is not known ends the verification as UNKOWN.
    peer->Expect(kVerify);
    if (!Reports()) peer->Expect(kState, {}, 0x6A80);
    ASSERT_EQ(fp->verifyFP(handle, ctx(), static_cast<const _COSAPI_VerifyFPMessage*>(nullptr)), COSRet::OK);
    if (Reports()) peer->Report({}, 0x6A80);
    WaitVerifyEnd();
    EXPECT_EQ(fp->getVerifyFPState(handle, ctx(), nullptr, results, &count), COSRet::UNKOWN);
    EXPECT_TRUE(peer->Done());
}

// The abort is only written; the next exchange drops its answer.
TEST_P(SKFAdvTest, AbortIsWrittenAlone) {
    peer->Expect(kAbort);
    EXPECT_EQ(fp->abortFP(handle, nullptr), COSRet::OK);
    ASSERT_EQ(fake->Sends().size(), 1u);
    EXPECT_EQ(fake->Sends()[0].direction, static_cast<uint32_t>(DEVIO_DIRECTION_WRITE));
    EXPECT_EQ(fake->Sends()[0].timeoutMs, 1000u);
    peer->Expect(kList, {4});
    uint64_t count = 0;
    EXPECT_EQ(fp->getFPList(handle, ctx(), nullptr, &count), COSRet::OK);
    EXPECT_EQ(count, 1u);
    EXPECT_TRUE(peer->Done());
}

// A key that answers "waiting" for ever (to F5, or in the reports a UART key
// keeps sending): the worker pauses between polls, and both a new start and
// the destructor stop it (abort, join).
TEST_P(SKFAdvTest, StuckKeyIsStopped) {
    // A UART worker may read the answer of a command as a report: the
    // commands that cross a worker's reads answer "waiting" as well.
    const Bytes waiting = {0xD0};
    if (Reports()) peer->StandingReport(waiting);
    else peer->Standing(kState, waiting);
    peer->Standing(kAbort, waiting);
    peer->Standing(kList, {1});
    peer->Standing(kEnroll, {});
    const size_t threads = fptest::ThreadCount();
    ASSERT_EQ(fp->enrollFP(handle, ctx(), nullptr), COSRet::OK);
    // The transfers that poll: F5 written, or a report read.
    const uint32_t pollDirection = Reports() ? DEVIO_DIRECTION_READ : DEVIO_DIRECTION_WRITE;
    auto polls = [&] {
        std::vector<std::chrono::steady_clock::time_point> at;
        for (const auto& t : fake->Sends())
            if (t.direction == pollDirection) at.push_back(t.at);
        return at;
    };
    ASSERT_TRUE(qvtest::WaitFor([&] { return polls().size() >= 6; }));
    // Polls are apart by the pause (the list and F1 come first).
    const std::vector<std::chrono::steady_clock::time_point> at = polls();
    for (size_t i = 3; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], std::chrono::milliseconds(15)) << i;
    // A new start ends the stuck worker and starts again.
    ASSERT_EQ(fp->enrollFP(handle, ctx(), nullptr), COSRet::OK);
    EXPECT_GE(CommandsLike(kAbort), 1u);
    EXPECT_TRUE(EnrollRunning(fp.get()));
    // The verify worker polls on while the key waits, too.
    peer->Standing(kVerify, waiting);
    ASSERT_EQ(fp->verifyFP(handle, ctx(), static_cast<const _COSAPI_VerifyFPMessage*>(nullptr)), COSRet::OK);
    EXPECT_TRUE(VerifyRunning(fp.get()));
    uint64_t count = 1;
    EXPECT_EQ(fp->getVerifyFPState(handle, ctx(), nullptr, nullptr, &count), COSRet::DEV_WAITING);
    fp.reset();  // returns: both workers stopped
    EXPECT_EQ(fptest::ThreadCountSettled(threads), threads);
    EXPECT_GE(CommandsLike(kAbort), 3u);
    (void)peer->Done();
}

// The start copies the caller's context: it may be gone once enrollFP returned.
TEST_P(SKFAdvTest, ContextMayGoAfterTheStart) {
    peer->Expect(kList, {1, 2});
    peer->Expect(kEnroll);
    Before({0xE4, 0xD1});
    auto* caller = new _cosDeviceContext();
    caller->timeoutFlag = 1;
    caller->timeoutMs = 700;
    ASSERT_EQ(fp->enrollFP(handle, caller, nullptr), COSRet::OK);
    delete caller;
    After({0xE4, 0xD1});
    WaitEnrolEnd();
    peer->Expect(kList, {1, 2, 3});
    EXPECT_EQ(fp->getEnrollFPState(handle, ctx(), nullptr, nullptr), COSRet::OK);
    EXPECT_TRUE(peer->Done());
}

INSTANTIATE_TEST_SUITE_P(Families, SKFAdvTest, ::testing::ValuesIn(kAdvFamilies),
                         [](const ::testing::TestParamInfo<AdvCase>& info) { return info.param.name; });

// The UART worker prints one line per report read; a garbled report sends two
// aborts and publishes DEV_OP_CANCEL (enrolment) or UNKOWN (verification).
TEST(SKFAdvUart, GarbledReportCancels) {
    FakeTransport fake(117, {"uart"});
    auto sender = CascadedWBFKey();
    auto fp = std::make_unique<FPAPI_SKFAdvUartUKey>(static_cast<BaseAPIEx_WBFKey*>(sender.get()));
    SKFPeer peer(fake, qvtest::UartSKFLink());
    peer.WaitForAnswers(2000);
    void* handle = nullptr;
    const _DEVIO_ENUM_ELEMENT e = fake.Element("uart");
    ASSERT_EQ(DeviceIo_Connect_Ex(&e, nullptr, &handle), DevIoRet::OK);

    ::testing::internal::CaptureStdout();
    peer.Expect(kList, {});
    peer.Expect(kEnroll);
    ASSERT_EQ(fp->enrollFP(handle, nullptr, nullptr), COSRet::OK);
    peer.Report({0xE4});
    ASSERT_TRUE(qvtest::WaitFor([&] { return peer.Commands().size() == 2 && fake.PendingReplies() == 0; }));
    peer.Standing(kAbort, {});
    peer.RawReport({0x00, 0x01, 0x02});
    ASSERT_TRUE(qvtest::WaitFor([&] { return !fp->enrollWorkerRunning(); }));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(fp->getEnrollFPState(handle, nullptr, nullptr, nullptr), COSRet::DEV_OP_CANCEL);
    std::vector<Bytes> commands = peer.Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), kAbort), 2);
    EXPECT_NE(out.find("in command return 0x0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("in command return 0x8000000f\n"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;

    // The verification: UNKOWN.
    peer.Expect(kVerify);
    ASSERT_EQ(fp->verifyFP(handle, nullptr, static_cast<const _COSAPI_VerifyFPMessage*>(nullptr)), COSRet::OK);
    peer.RawReport({0x00, 0x01, 0x02});
    ASSERT_TRUE(qvtest::WaitFor([&] { return !fp->verifyWorkerRunning(); }));
    uint64_t count = 0;
    EXPECT_EQ(fp->getVerifyFPState(handle, nullptr, nullptr, nullptr, &count), COSRet::UNKOWN);
    fp.reset();
    (void)peer.Done();
    (void)DeviceIo_DisConnect_Ex(handle, nullptr);
}

}  // namespace
