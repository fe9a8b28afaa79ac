// The threaded USB identity-record module (COS type 209) through the facade
// with the module peer and a storage area: enrollment and verification polled
// by the workers with 128 ms after each worker write, the identity written
// once on completion, an abort from a second thread.
#include "COSAPI/fingerprint/FPAPI_WBFMOCDataAdvFPModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSInstance.h"
#include "simmodule/storage_area.h"
#include "usb_module_fixture.h"
#include "wait_util.h"
#include "worker_cases.h"

namespace {

using namespace fptest;
using qvtest::Bytes;
using qvtest::UsbTransfer;
using qvtest::WaitFor;
namespace sim = qvtest::sim;

class WBFDataAdvTest : public qvtest::UsbModuleTest {
protected:
    void SetUp() override {
        Make(209, 106);
        storage = sim::StorageArea::InstallIn(module->table());
        storage->SetMode(sim::StorageArea::Mode::Storage);
        ASSERT_EQ(COSAPI_Connect(&element, nullptr, &ctx), COSRet::OK);
        Clear();
    }
    void TearDown() override {
        storage.reset();
        UsbModuleTest::TearDown();
    }

    FPAPI_WBFMOCDataAdvFPModule* Object() const {
        return dynamic_cast<FPAPI_WBFMOCDataAdvFPModule*>(ctx->instance->m_pFPAPI);
    }
    // Worker polls (F1 writes) each followed by their read at least 128 ms later.
    size_t SpacedPolls() const {
        const std::vector<UsbTransfer> transfers = Transfers();
        size_t polls = 0;
        for (size_t i = 0; i + 1 < transfers.size(); i++) {
            if (transfers[i].direction != DEVIO_DIRECTION_WRITE || transfers[i].cmd != 0xF1) continue;
            const auto gap = transfers[i + 1].raw.at - transfers[i].raw.at;
            if (std::chrono::duration_cast<std::chrono::milliseconds>(gap).count() < 128) return 0;
            polls++;
        }
        return polls;
    }

    std::shared_ptr<sim::StorageArea> storage;
};

// Enrollment of two presses and a verification, each polled by its worker;
// the completion returns the slot's stored identity, the match gives it back
// with the score.
TEST_F(WBFDataAdvTest, EnrollAndVerifyWhileTheWorkerPolls) {
    ASSERT_NE(Object(), nullptr);
    fp->AddPresses({sim::Press::Finger(7), sim::Press::Finger(7)});
    const _COSAPI_EnrollFPMessage enroll = EnrollOf(5, 2);
    ASSERT_EQ(COSAPI_EnrollFP(ctx, nullptr, &enroll), COSRet::OK);
    _COSAPI_FPRecord enrolled = AskData();
    ASSERT_EQ(EnrollUntilDone(ctx, &enrolled), COSRet::OK);
    EXPECT_EQ(fp->Slots().at(5), 7);
    const Bytes stored = storage->Record(5);
    EXPECT_NE(IdentityOfStored(stored), kDefaultIdentity);
    EXPECT_EQ(BytesOf(enrolled), IdentityRecord(5, IdentityOfStored(stored)));
    EXPECT_GE(SpacedPolls(), 2u);

    fp->SetMatchScore(321);
    fp->AddPress(sim::Press::Finger(7));
    _COSAPI_VerifyFPMessage verify;
    COSAPI_InitVerifyFPMessage(&verify);
    verify.mode = COSAPI_VERIFY_ONE;
    COSAPI_CopyFPRecord(&verify.record, &enrolled);
    ASSERT_EQ(COSAPI_VerifyFP(ctx, nullptr, &verify), COSRet::OK);
    _COSAPI_VerifyFPResult result;
    COSAPI_InitVerifyFPResult(&result);
    result.record = AskData();
    ASSERT_EQ(VerifyUntilDone(ctx, &result), COSRet::OK);
    EXPECT_EQ(BytesOf(result.record), BytesOf(enrolled));
    EXPECT_EQ(result.score, 321u);
    COSAPI_FreeVerifyFPResult(&result);
    COSAPI_FreeVerifyFPMessage(&verify);
    COSAPI_FreeFPRecord(&enrolled);
}

// The poll that takes the completion writes the slot's record once (A6 then
// A5); later polls answer DEV_WAITING with no exchange.
TEST_F(WBFDataAdvTest, IdentityWrittenOnce) {
    fp->AddPress(sim::Press::Finger(3));
    const _COSAPI_EnrollFPMessage enroll = EnrollOf(6, 1);
    ASSERT_EQ(COSAPI_EnrollFP(ctx, nullptr, &enroll), COSRet::OK);
    _COSAPI_FPRecord record = AskData();
    ASSERT_EQ(EnrollUntilDone(ctx, &record), COSRet::OK);
    ASSERT_TRUE(WaitFor([&] { return !Object()->enrollWorkerRunning(); }));
    std::vector<uint8_t> storageCommands;
    for (uint8_t c : Commands())
        if (c == sim::CMD_STORAGE_READ || c == sim::CMD_STORAGE_WRITE) storageCommands.push_back(c);
    EXPECT_EQ(storageCommands, (std::vector<uint8_t>{sim::CMD_STORAGE_READ, sim::CMD_STORAGE_WRITE}));
    ASSERT_EQ(DataOf(sim::CMD_STORAGE_WRITE).size(), 1u);
    const Bytes written = DataOf(sim::CMD_STORAGE_WRITE)[0];
    EXPECT_EQ(Bytes(written.begin() + 4, written.end()), storage->Record(6));
    EXPECT_EQ(storage->writes(), 1);

    const size_t frames = module->table().Requests().size();
    for (int i = 0; i < 3; i++) EXPECT_EQ(COSAPI_GetEnrollFPState(ctx, nullptr, &record), COSRet::DEV_WAITING);
    EXPECT_EQ(module->table().Requests().size(), frames) << "no exchange after the completion was taken";
    COSAPI_FreeFPRecord(&record);
}

// An abort from another thread ends the polling worker with the cancel code,
// never with 0, and no record is written.
TEST_F(WBFDataAdvTest, AbortFromASecondThreadEndsTheWorker) {
    const _COSAPI_EnrollFPMessage enroll = EnrollOf(2, 3);
    ASSERT_EQ(COSAPI_EnrollFP(ctx, nullptr, &enroll), COSRet::OK);
    ASSERT_TRUE(module->table().WaitForRequests(module->table().Requests().size() + 2, qvtest::kDefaultWaitMs));
    std::atomic<uint32_t> aborted{0xFFFFFFFFu};
    std::thread other([&] { aborted = COSAPI_AbortFP(ctx, nullptr); });
    std::vector<uint32_t> seen;
    _COSAPI_FPRecord record = AskData();
    EXPECT_EQ(EnrollUntilDone(ctx, &record, &seen), COSRet::DEV_OP_CANCEL);
    other.join();
    EXPECT_EQ(aborted.load(), COSRet::OK);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), COSRet::OK), 0);
    ASSERT_TRUE(WaitFor([&] { return !Object()->enrollWorkerRunning(); }));
    EXPECT_EQ(storage->writes(), 0);
    COSAPI_FreeFPRecord(&record);
}

}  // namespace
