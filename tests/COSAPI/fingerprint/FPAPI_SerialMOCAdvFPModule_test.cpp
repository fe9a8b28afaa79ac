// The threaded serial match-on-chip module (COS types 214 and 216) through
// the facade on the simulated module: worker threads poll the module while
// the state calls collect; aborts, disconnects and new starts during endless
// polling; the lone abort's answer; verification in progress.
#include "COSAPI/fingerprint/FPAPI_SerialMOCAdvFPModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSInstance.h"
#include "sim_facade_fixture.h"
#include "simmodule/dev_commands.h"
#include "simmodule/fp_commands.h"
#include "wait_util.h"
#include "worker_cases.h"

namespace {

using qvtest::Bytes;
namespace sim = qvtest::sim;

using fptest::EnrollOf;
using fptest::InProgress;
using fptest::ThreadCount;
using fptest::ThreadCountSettled;
using fptest::VerifyOf;

class AdvModuleTest : public qvtest::SimFacadeTest, public ::testing::WithParamInterface<_COSAPI_COSTYPE> {
protected:
    void SetUp() override {
        model = sim::FpModel::InstallIn(sim);
        StartModule();
        ASSERT_EQ(Connect(GetParam()), COSRet::OK);
    }

    FPAPI_SerialMOCAdvFPModule* Object() const {
        return dynamic_cast<FPAPI_SerialMOCAdvFPModule*>(conn->instance->m_pFPAPI);
    }

    // Polls the enrollment until a final code; every code on the way is kept.
    uint32_t EnrollUntilDone(std::vector<uint32_t>* seen = nullptr, _COSAPI_FPRecord* record = nullptr) {
        uint32_t code = COSRet::DEV_WAITING;
        qvtest::WaitFor([&] {
            code = COSAPI_GetEnrollFPState(conn, &ctx, record);
            if (seen != nullptr) seen->push_back(code);
            return !InProgress(code);
        });
        return code;
    }

    uint32_t VerifyUntilDone(_COSAPI_VerifyFPResult* result) {
        uint32_t code = COSRet::DEV_WAITING;
        qvtest::WaitFor([&] {
            uint64_t count = 1;
            code = COSAPI_GetVerifyFPState(conn, &ctx, result, &count);
            return !InProgress(code);
        });
        return code;
    }

    sim::DevCommands dev{sim};
    std::shared_ptr<sim::FpModel> model;
};

INSTANTIATE_TEST_SUITE_P(CosTypes, AdvModuleTest, ::testing::Values(214u, 216u),
                         [](const ::testing::TestParamInfo<_COSAPI_COSTYPE>& info) {
                             return "COS" + std::to_string(info.param);
                         });

// An enrollment of three presses and a verification, each polled by its
// worker; the state calls only collect. On 216 every frame comes behind the
// wake-up bytes FF FF, on 214 behind nothing.
TEST_P(AdvModuleTest, EnrollAndVerifyWhileTheWorkerPolls) {
    model->AddPresses({sim::Press::Finger(7), sim::Press::Finger(7), sim::Press::Finger(7)});
    const _COSAPI_EnrollFPMessage enroll = EnrollOf(5, 3);
    ASSERT_EQ(COSAPI_EnrollFP(conn, &ctx, &enroll), COSRet::OK);
    std::vector<uint32_t> seen;
    _COSAPI_FPRecord record;
    std::memset(&record, 0, sizeof(record));
    ASSERT_EQ(EnrollUntilDone(&seen, &record), COSRet::OK);
    EXPECT_EQ(record.type, COSAPI_FPDATA_INDEX);
    EXPECT_EQ(record.index, 5u);
    for (uint32_t c : seen) EXPECT_TRUE(c == COSRet::OK || c == COSRet::DEV_WAITING || c == COSRet::DEV_FP_GOOD_FINGER);
    EXPECT_EQ(model->Slots().at(5), 7);

    // The worker has ended: collecting makes no exchange.
    ASSERT_TRUE(qvtest::WaitFor([&] { return !Object()->enrollWorkerRunning(); }));
    const size_t frames = sim.Requests().size();
    for (int i = 0; i < 5; i++) EXPECT_EQ(COSAPI_GetEnrollFPState(conn, &ctx, &record), COSRet::DEV_WAITING);
    EXPECT_EQ(sim.Requests().size(), frames);

    model->SetMatchScore(321);
    model->AddPress(sim::Press::Finger(7));
    const _COSAPI_VerifyFPMessage verify = VerifyOf(5);
    ASSERT_EQ(COSAPI_VerifyFP(conn, &ctx, &verify), COSRet::OK);
    _COSAPI_VerifyFPResult result;
    std::memset(&result, 0, sizeof(result));
    ASSERT_EQ(VerifyUntilDone(&result), COSRet::OK);
    EXPECT_EQ(result.record.index, 5u);
    EXPECT_EQ(result.score, 321u);
    ASSERT_TRUE(qvtest::WaitFor([&] { return !Object()->verifyWorkerRunning(); }));
    const size_t after = sim.Requests().size();
    for (int i = 0; i < 3; i++) {
        std::memset(&result, 0, sizeof(result));
        uint64_t count = 1;
        EXPECT_EQ(COSAPI_GetVerifyFPState(conn, &ctx, &result, &count), COSRet::OK);
        EXPECT_EQ(result.record.index, 5u);
        EXPECT_EQ(result.score, 321u);
    }
    EXPECT_EQ(sim.Requests().size(), after);

    const Bytes prefix = GetParam() == 216 ? Bytes{0xFF, 0xFF} : Bytes{};
    for (const sim::Request& r : sim.Requests()) EXPECT_EQ(r.lead, prefix) << std::hex << int(r.cmd);
}

// An abort from another thread ends the polling worker with the module's
// cancel state, never with the abort's own good answer.
TEST_P(AdvModuleTest, AbortFromASecondThreadEndsTheWorker) {
    const _COSAPI_EnrollFPMessage enroll = EnrollOf(2, 3);
    ASSERT_EQ(COSAPI_EnrollFP(conn, &ctx, &enroll), COSRet::OK);
    ASSERT_TRUE(sim.WaitForRequests(sim.Requests().size() + 3, qvtest::kDefaultWaitMs));
    std::atomic<uint32_t> aborted{0xFFFFFFFFu};
    std::thread other([&] { aborted = COSAPI_AbortFP(conn, &ctx); });
    std::vector<uint32_t> seen;
    EXPECT_EQ(EnrollUntilDone(&seen), COSRet::DEV_OP_CANCEL);
    other.join();
    EXPECT_EQ(aborted.load(), COSRet::OK);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), COSRet::OK), 0);

    model->Store(1, 4);
    const _COSAPI_VerifyFPMessage verify = VerifyOf(1);
    ASSERT_EQ(COSAPI_VerifyFP(conn, &ctx, &verify), COSRet::OK);
    std::thread third([&] { aborted = COSAPI_AbortFP(conn, &ctx); });
    _COSAPI_VerifyFPResult result;
    std::memset(&result, 0, sizeof(result));
    EXPECT_EQ(VerifyUntilDone(&result), COSRet::DEV_OP_CANCEL);
    third.join();
}

// Fault: a worker failure that comes while a per-press status still waits
// for collection replaces it, so the poller sees the failure.
TEST_P(AdvModuleTest, FailureBehindAWaitingStatusReachesThePoller) {
    model->AddPresses(std::vector<sim::Press>(300, sim::Press::Finger(1)));
    const _COSAPI_EnrollFPMessage enroll = EnrollOf(1, 255);
    ASSERT_EQ(COSAPI_EnrollFP(conn, &ctx, &enroll), COSRet::OK);
    sim::Faults faults;
    faults.badCrc = 1;
    sim.SetFaults(faults);
    // Nothing is collected while the worker polls and fails.
    ASSERT_TRUE(qvtest::WaitFor([&] { return !Object()->enrollWorkerRunning(); }));
    EXPECT_EQ(COSAPI_GetEnrollFPState(conn, &ctx, nullptr), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(COSAPI_GetEnrollFPState(conn, &ctx, nullptr), COSRet::DEV_WAITING);
}

// Fault: a disconnect while the module answers "waiting" without end returns:
// the workers stop between two polls, the module gets an abort, no thread is left.
TEST_P(AdvModuleTest, DisconnectDuringEndlessWaiting) {
    const size_t threads = ThreadCount();
    const _COSAPI_EnrollFPMessage enroll = EnrollOf(3, 3);
    ASSERT_EQ(COSAPI_EnrollFP(conn, &ctx, &enroll), COSRet::OK);
    model->Store(8, 8);
    const _COSAPI_VerifyFPMessage verify = VerifyOf(8);
    ASSERT_EQ(COSAPI_VerifyFP(conn, &ctx, &verify), COSRet::OK);
    ASSERT_TRUE(sim.WaitForRequests(sim.Requests().size() + 4, qvtest::kDefaultWaitMs));
    EXPECT_EQ(ThreadCountSettled(threads + 2), threads + 2);
    EXPECT_EQ(Disconnect(), COSRet::OK);
    EXPECT_EQ(ThreadCountSettled(threads), threads);
    // The abort is written alone: the module reads it in its own time.
    EXPECT_TRUE(qvtest::WaitFor([&] { return sim.CountOf(0xF2) >= 1; })) << "the module got no abort";
}

// Fault: a new enrollment while the previous worker still polls stops that
// worker (abort, join) and starts its own.
TEST_P(AdvModuleTest, NewEnrollDuringEndlessWaiting) {
    const size_t threads = ThreadCount();
    const _COSAPI_EnrollFPMessage first = EnrollOf(1, 3);
    ASSERT_EQ(COSAPI_EnrollFP(conn, &ctx, &first), COSRet::OK);
    ASSERT_TRUE(sim.WaitForRequests(sim.Requests().size() + 3, qvtest::kDefaultWaitMs));
    const _COSAPI_EnrollFPMessage second = EnrollOf(2, 2);
    ASSERT_EQ(COSAPI_EnrollFP(conn, &ctx, &second), COSRet::OK);
    EXPECT_EQ(ThreadCountSettled(threads + 1), threads + 1);

    std::vector<uint8_t> cmds = Commands();
    auto start1 = std::find(cmds.begin(), cmds.end(), 0x31);
    auto start2 = std::find(start1 + 1, cmds.end(), 0x31);
    ASSERT_NE(start2, cmds.end());
    EXPECT_NE(std::find(start1, start2, 0xF2), start2) << "the first worker's operation is aborted";

    model->AddPresses({sim::Press::Finger(6), sim::Press::Finger(6)});
    _COSAPI_FPRecord record;
    std::memset(&record, 0, sizeof(record));
    EXPECT_EQ(EnrollUntilDone(nullptr, &record), COSRet::OK);
    EXPECT_EQ(record.index, 2u);

    // A refused request still ends a polling worker first.
    const _COSAPI_EnrollFPMessage third = EnrollOf(4, 3);
    ASSERT_EQ(COSAPI_EnrollFP(conn, &ctx, &third), COSRet::OK);
    ASSERT_TRUE(Object()->enrollWorkerRunning());
    _COSAPI_EnrollFPMessage data = EnrollOf(5, 3);
    data.record.type = COSAPI_FPDATA_DATA;
    data.record.data = nullptr;
    EXPECT_EQ(COSAPI_EnrollFP(conn, &ctx, &data), COSRet::ARGUMENTBAD);
    EXPECT_FALSE(Object()->enrollWorkerRunning());
    EXPECT_EQ(ThreadCountSettled(threads), threads);
}

// Fault: the answer to an abort that no worker reads does not reach the next command.
TEST_P(AdvModuleTest, LoneAbortAnswerIsDropped) {
    model->Store(3, 1);
    model->Store(9, 2);
    ASSERT_EQ(COSAPI_AbortFP(conn, &ctx), COSRet::OK);
    _COSAPI_FPRecord records[8];
    std::memset(records, 0, sizeof(records));
    uint64_t count = 8;
    ASSERT_EQ(COSAPI_GetFPList(conn, &ctx, records, &count), COSRet::OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(records[0].index, 3u);
    EXPECT_EQ(records[1].index, 9u);
}

// Fault: a verification answered "in progress" is polled on until it ends.
TEST_P(AdvModuleTest, VerificationInProgressThenMatched) {
    model->Store(4, 9);
    model->FailNext(0xF1, 0xD0);
    model->FailNext(0xF1, 0xD0);
    model->AddPress(sim::Press::Finger(9));
    const _COSAPI_VerifyFPMessage verify = VerifyOf(4);
    ASSERT_EQ(COSAPI_VerifyFP(conn, &ctx, &verify), COSRet::OK);
    _COSAPI_VerifyFPResult result;
    std::memset(&result, 0, sizeof(result));
    ASSERT_EQ(VerifyUntilDone(&result), COSRet::OK);
    EXPECT_EQ(result.record.type, COSAPI_FPDATA_INDEX);
    EXPECT_EQ(result.record.index, 4u);
    EXPECT_GE(sim.CountOf(0xF1), 3u);

    // A result array without room learns the one entry it needs.
    uint64_t count = 0;
    EXPECT_EQ(COSAPI_GetVerifyFPState(conn, &ctx, &result, &count), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(COSAPI_GetVerifyFPState(conn, &ctx, &result, nullptr), COSRet::ARGUMENTBAD);
    count = 0;
    EXPECT_EQ(COSAPI_GetVerifyFPState(conn, &ctx, nullptr, &count), COSRet::OK);
    EXPECT_EQ(count, 1u);
}

// A match whose answer carries too little data ends with RECEIVE_DATA_INVALID.
TEST_P(AdvModuleTest, ShortMatchAnswer) {
    uint64_t count = 1;
    _COSAPI_VerifyFPResult result;
    std::memset(&result, 0, sizeof(result));
    EXPECT_EQ(COSAPI_GetVerifyFPState(conn, &ctx, &result, &count), COSRet::DEV_WAITING) << "before any start";
    model->Store(4, 9);
    model->FailNext(0xF1, 0xD1);
    const _COSAPI_VerifyFPMessage verify = VerifyOf(4);
    ASSERT_EQ(COSAPI_VerifyFP(conn, &ctx, &verify), COSRet::OK);
    EXPECT_EQ(VerifyUntilDone(&result), COSRet::RECEIVE_DATA_INVALID);
}

}  // namespace
