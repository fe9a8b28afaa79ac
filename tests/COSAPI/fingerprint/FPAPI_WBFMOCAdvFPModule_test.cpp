// The threaded USB match-on-chip module (COS type 215) through the facade
// with the module peer: the workers poll over the packet sender's link, with
// 128 ms after each worker write; aborts from a second thread; disconnects
// and new starts during endless polling; the lone abort's answer dropped.
#include "COSAPI/fingerprint/FPAPI_WBFMOCAdvFPModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSInstance.h"
#include "usb_module_fixture.h"
#include "wait_util.h"
#include "worker_cases.h"

using namespace qvtest;

namespace {

using fptest::EnrollOf;
using fptest::InProgress;
using fptest::ThreadCount;
using fptest::ThreadCountSettled;
using fptest::VerifyOf;

class WBFAdvTest : public UsbModuleTest {
protected:
    void SetUp() override { Open(215, 115); }

    FPAPI_WBFMOCAdvFPModule* Object() const { return dynamic_cast<FPAPI_WBFMOCAdvFPModule*>(ctx->instance->m_pFPAPI); }
    uint32_t EnrollUntilDone(std::vector<uint32_t>* seen = nullptr, _COSAPI_FPRecord* record = nullptr) {
        return fptest::EnrollUntilDone(ctx, record, seen);
    }
    uint32_t VerifyUntilDone(_COSAPI_VerifyFPResult* result) { return fptest::VerifyUntilDone(ctx, result); }
    sim::SimModule& table() { return module->table(); }
};

// Enrolment of three presses and a verification through the facade, each
// polled by its worker; every worker write is followed by its read at least
// 128 ms later; the start goes with no pause and the caller's context.
TEST_F(WBFAdvTest, EnrollAndVerifyWhileTheWorkerPolls) {
    ASSERT_NE(Object(), nullptr);
    fp->AddPresses({sim::Press::Finger(7), sim::Press::Finger(7), sim::Press::Finger(7)});
    const _COSAPI_EnrollFPMessage enroll = EnrollOf(5, 3);
    ASSERT_EQ(COSAPI_EnrollFP(ctx, nullptr, &enroll), COSRet::OK);
    std::vector<uint32_t> seen;
    _COSAPI_FPRecord record;
    std::memset(&record, 0, sizeof(record));
    ASSERT_EQ(EnrollUntilDone(&seen, &record), COSRet::OK);
    EXPECT_EQ(record.index, 5u);
    EXPECT_EQ(fp->Slots().at(5), 7);
    ASSERT_TRUE(WaitFor([&] { return !Object()->enrollWorkerRunning(); }));
    const size_t frames = table().Requests().size();
    EXPECT_EQ(COSAPI_GetEnrollFPState(ctx, nullptr, &record), COSRet::DEV_WAITING);
    EXPECT_EQ(table().Requests().size(), frames) << "collecting makes no exchange";

    const std::vector<UsbTransfer> transfers = Transfers();
    ASSERT_GE(transfers.size(), 4u);
    EXPECT_EQ(transfers[0].cmd, 0x31);
    EXPECT_EQ(transfers[0].raw.timeoutFlag, 0) << "the caller's context";
    size_t polls = 0;
    for (size_t i = 0; i + 1 < transfers.size(); i++) {
        if (transfers[i].direction != DEVIO_DIRECTION_WRITE || transfers[i].cmd != 0xF1) continue;
        polls++;
        const auto gap = transfers[i + 1].raw.at - transfers[i].raw.at;
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(gap).count(), 128) << "poll " << polls;
    }
    EXPECT_GE(polls, 3u);

    fp->SetMatchScore(321);
    fp->AddPress(sim::Press::Finger(7));
    const _COSAPI_VerifyFPMessage verify = VerifyOf(5);
    ASSERT_EQ(COSAPI_VerifyFP(ctx, nullptr, &verify), COSRet::OK);
    _COSAPI_VerifyFPResult result;
    std::memset(&result, 0, sizeof(result));
    ASSERT_EQ(VerifyUntilDone(&result), COSRet::OK);
    EXPECT_EQ(result.record.index, 5u);
    EXPECT_EQ(result.score, 321u);

    // A result array without room learns the one entry it needs.
    uint64_t count = 0;
    EXPECT_EQ(COSAPI_GetVerifyFPState(ctx, nullptr, &result, &count), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 1u);
}

// An abort from another thread ends the polling worker with the module's
// cancel state, never with the abort's own good answer.
TEST_F(WBFAdvTest, AbortFromASecondThreadEndsTheWorker) {
    const _COSAPI_EnrollFPMessage enroll = EnrollOf(2, 3);
    ASSERT_EQ(COSAPI_EnrollFP(ctx, nullptr, &enroll), COSRet::OK);
    ASSERT_TRUE(table().WaitForRequests(table().Requests().size() + 2, qvtest::kDefaultWaitMs));
    std::atomic<uint32_t> aborted{0xFFFFFFFFu};
    std::thread other([&] { aborted = COSAPI_AbortFP(ctx, nullptr); });
    std::vector<uint32_t> seen;
    EXPECT_EQ(EnrollUntilDone(&seen), COSRet::DEV_OP_CANCEL);
    other.join();
    EXPECT_EQ(aborted.load(), COSRet::OK);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), COSRet::OK), 0);
}

// A disconnect while the module answers "waiting" without end returns within
// its bound: the workers stop, the module gets an abort, no thread is left.
TEST_F(WBFAdvTest, DisconnectDuringEndlessWaiting) {
    const size_t threads = ThreadCount();
    const _COSAPI_EnrollFPMessage enroll = EnrollOf(3, 3);
    ASSERT_EQ(COSAPI_EnrollFP(ctx, nullptr, &enroll), COSRet::OK);
    fp->Store(8, 8);
    const _COSAPI_VerifyFPMessage verify = VerifyOf(8);
    ASSERT_EQ(COSAPI_VerifyFP(ctx, nullptr, &verify), COSRet::OK);
    ASSERT_TRUE(table().WaitForRequests(table().Requests().size() + 4, qvtest::kDefaultWaitMs));
    EXPECT_EQ(ThreadCountSettled(threads + 2), threads + 2);
    EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COSRet::OK);
    ctx = nullptr;
    EXPECT_EQ(ThreadCountSettled(threads), threads);
    EXPECT_GE(table().CountOf(0xF2), 1u);
}

// A new enrolment while the previous worker still polls stops that worker
// and starts its own.
TEST_F(WBFAdvTest, NewEnrollDuringEndlessWaiting) {
    const size_t threads = ThreadCount();
    const _COSAPI_EnrollFPMessage first = EnrollOf(1, 3);
    ASSERT_EQ(COSAPI_EnrollFP(ctx, nullptr, &first), COSRet::OK);
    ASSERT_TRUE(table().WaitForRequests(table().Requests().size() + 3, qvtest::kDefaultWaitMs));
    const _COSAPI_EnrollFPMessage second = EnrollOf(2, 2);
    ASSERT_EQ(COSAPI_EnrollFP(ctx, nullptr, &second), COSRet::OK);
    EXPECT_EQ(ThreadCountSettled(threads + 1), threads + 1);
    fp->AddPresses({sim::Press::Finger(6), sim::Press::Finger(6)});
    _COSAPI_FPRecord record;
    std::memset(&record, 0, sizeof(record));
    EXPECT_EQ(EnrollUntilDone(nullptr, &record), COSRet::OK);
    EXPECT_EQ(record.index, 2u);
}

// The answer to an abort that no worker reads does not reach the next command.
TEST_F(WBFAdvTest, LoneAbortAnswerIsDropped) {
    fp->Store(3, 1);
    fp->Store(9, 2);
    ASSERT_EQ(COSAPI_AbortFP(ctx, nullptr), COSRet::OK);
    std::vector<UsbTransfer> transfers = Transfers();
    ASSERT_EQ(transfers.size(), 1u) << "written, not read";
    EXPECT_EQ(transfers[0].raw.timeoutMs, 1000u);
    _COSAPI_FPRecord records[8];
    std::memset(records, 0, sizeof(records));
    uint64_t count = 8;
    ASSERT_EQ(COSAPI_GetFPList(ctx, nullptr, records, &count), COSRet::OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(records[0].index, 3u);
    EXPECT_EQ(records[1].index, 9u);
}

// A verification answered "in progress" is polled on until it ends.
TEST_F(WBFAdvTest, VerificationInProgressThenMatched) {
    fp->Store(4, 9);
    fp->FailNext(0xF1, 0xD0);
    fp->FailNext(0xF1, 0xD0);
    fp->AddPress(sim::Press::Finger(9));
    const _COSAPI_VerifyFPMessage verify = VerifyOf(4);
    ASSERT_EQ(COSAPI_VerifyFP(ctx, nullptr, &verify), COSRet::OK);
    _COSAPI_VerifyFPResult result;
    std::memset(&result, 0, sizeof(result));
    ASSERT_EQ(VerifyUntilDone(&result), COSRet::OK);
    EXPECT_EQ(result.record.index, 4u);
    EXPECT_GE(table().CountOf(0xF1), 3u);
}

}  // namespace
