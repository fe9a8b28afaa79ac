// The USB identity-record modules (COS types 194, 198, 202, 225, 232) through
// the facade, over the fake transport and the module peer with a storage
// area: enrollment writes the slot's record, identities in lists,
// verification and comparison, the module without a storage area, the USB
// time-outs, 194's switch to the loader without a reply, 225's interrupt wait
// and 232's LED actions.
#include "COSAPI/fingerprint/FPAPI_WBFMOCDataFPModule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/fingerprint/ActionManager.h"
#include "action_clock.h"
#include "identity_records.h"
#include "process_random_probe.h"
#include "simmodule/storage_area.h"
#include "usb_module_fixture.h"
#include "wait_util.h"

namespace {

using namespace fptest;
using qvtest::Bytes;
using qvtest::UsbTransfer;
namespace sim = qvtest::sim;
using Mode = sim::StorageArea::Mode;

struct Row {
    _COSAPI_COSTYPE cos;
    _DEV_DEVTYPE dev;
};
const Row kRows[] = {{194, 106}, {198, 116}, {202, 117}, {225, 106}, {232, 106}};

class WBFDataTest : public qvtest::UsbModuleTest {
protected:
    void OpenData(const Row& row, Mode mode = Mode::Storage) {
        Make(row.cos, row.dev);
        storage = sim::StorageArea::InstallIn(module->table());
        storage->SetMode(mode);
        ASSERT_EQ(COSAPI_Connect(&element, nullptr, &ctx), COSRet::OK);
        Clear();
    }
    void TearDown() override {
        storage.reset();
        UsbModuleTest::TearDown();
    }

    // Starts an enrollment of slot with one press and polls it to its end.
    uint32_t Enroll(uint64_t slot, int finger, _COSAPI_FPRecord* record) {
        fp->AddPress(sim::Press::Finger(finger));
        const _COSAPI_EnrollFPMessage m = EnrollOf(slot, 1);
        uint32_t ret = COSAPI_EnrollFP(ctx, &call, &m);
        for (int i = 0; ret == COSRet::OK && i < 10; i++) {
            ret = COSAPI_GetEnrollFPState(ctx, &call, record);
            if (ret == COSRet::OK) break;
            if (ret == COSRet::DEV_FP_GOOD_FINGER || ret == COSRet::DEV_WAITING) ret = COSRet::OK;
            else break;
        }
        return ret;
    }

    // Time-out of each write's transfer by its module command.
    std::vector<std::pair<int, uint64_t>> WriteTimeouts() const {
        std::vector<std::pair<int, uint64_t>> out;
        for (const UsbTransfer& t : Transfers())
            if (t.direction == DEVIO_DIRECTION_WRITE)
                out.push_back({t.cmd, t.raw.timeoutFlag != 0 ? t.raw.timeoutMs : 0});
        return out;
    }

    std::shared_ptr<sim::StorageArea> storage;
    _cosDeviceContext call{};
};

// Enrollment of slot 6: 31, the polls, then the storage read and write of
// slot 6 alone (A6 then A5, range 01 80 00 40); the record stored is the one
// written and the identity returned. Every command on a copy with 2000 ms,
// the polls with 10,000 ms.
TEST_F(WBFDataTest, EnrollmentWritesTheSlotsRecordOnEveryRow) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.cos);
        OpenData(row);
        const size_t waitsBefore = peer->InterruptWaits(kDevice);
        _COSAPI_FPRecord record = AskData();
        ASSERT_EQ(Enroll(6, 3, &record), COSRet::OK);
        const std::vector<uint8_t> cmds = Commands();
        ASSERT_GE(cmds.size(), 4u);
        EXPECT_EQ(cmds.front(), sim::CMD_ENROLL);
        EXPECT_EQ(std::vector<uint8_t>(cmds.end() - 2, cmds.end()),
                  (std::vector<uint8_t>{sim::CMD_STORAGE_READ, sim::CMD_STORAGE_WRITE}));
        EXPECT_EQ(DataOf(sim::CMD_STORAGE_READ), (std::vector<Bytes>{{0x01, 0x80, 0x00, 0x40}}));
        ASSERT_EQ(DataOf(sim::CMD_STORAGE_WRITE).size(), 1u);
        const Bytes written = DataOf(sim::CMD_STORAGE_WRITE)[0];
        ASSERT_EQ(written.size(), 4u + 64u);
        EXPECT_EQ(Bytes(written.begin(), written.begin() + 4), (Bytes{0x01, 0x80, 0x00, 0x40}));
        const Bytes stored = storage->Record(6);
        EXPECT_EQ(Bytes(written.begin() + 4, written.end()), stored);
        EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 4), (Bytes{0x00, 0x06, 0x00, 32}));
        EXPECT_NE(IdentityOfStored(stored), kDefaultIdentity);
        EXPECT_EQ(BytesOf(record), IdentityRecord(6, IdentityOfStored(stored)));

        for (const auto& w : WriteTimeouts()) {
            const uint64_t want = w.first == 0xF1 ? 10000 : 2000;
            EXPECT_EQ(w.second, want) << "command " << w.first;
        }
        // 225 waits for the interrupt before each read; the others never.
        size_t reads = 0;
        for (const UsbTransfer& t : Transfers()) reads += t.direction == DEVIO_DIRECTION_READ ? 1 : 0;
        EXPECT_EQ(peer->InterruptWaits(kDevice) - waitsBefore, row.cos == 225 ? reads : 0u);
        COSAPI_FreeFPRecord(&record);
        Close();
    }
}

// Identities in lists, a re-enrollment that changes one, comparisons by
// identity and a verification that returns the matched slot's identity.
TEST_F(WBFDataTest, IdentitiesInListsComparisonsAndVerification) {
    OpenData(kRows[0]);
    const int srandBefore = SrandCalls();
    const int randBefore = RandCalls();
    _COSAPI_FPRecord r2 = AskData(), r5 = AskData();
    ASSERT_EQ(Enroll(2, 1, &r2), COSRet::OK);
    ASSERT_EQ(Enroll(5, 2, &r5), COSRet::OK);
    const Bytes id2 = IdentityOfStored(storage->Record(2));

    _COSAPI_FPRecord list[4] = {AskData(), AskData(), AskData(), AskData()};
    uint64_t count = 4;
    ASSERT_EQ(COSAPI_GetFPList(ctx, &call, list, &count), COSRet::OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(BytesOf(list[0]), BytesOf(r2));
    EXPECT_EQ(BytesOf(list[1]), BytesOf(r5));

    // The index record of slot 2 and its identity record compare equal; two slots do not.
    _COSAPI_FPRecord index2 = IndexRec(2);
    EXPECT_EQ(COSAPI_IsFPRecordsEqual(ctx, &call, &index2, &list[0]), COSRet::OK);
    EXPECT_EQ(COSAPI_IsFPRecordsEqual(ctx, &call, &list[0], &list[1]), COSRet::IN_DATA_INVALID);

    // Enrolled again within the same second, slot 2 gets a new identity from
    // the library's random source (the process's generator is left alone):
    // its old record no longer matches.
    _COSAPI_FPRecord again = AskData();
    ASSERT_EQ(Enroll(2, 1, &again), COSRet::OK);
    EXPECT_NE(IdentityOfStored(storage->Record(2)), id2);
    EXPECT_EQ(SrandCalls(), srandBefore);
    EXPECT_EQ(RandCalls(), randBefore);
    EXPECT_EQ(COSAPI_IsFPRecordsEqual(ctx, &call, &index2, &list[0]), COSRet::IN_DATA_INVALID);

    // Verification against slot 5's identity record: the match comes back as it.
    _COSAPI_VerifyFPMessage v;
    COSAPI_InitVerifyFPMessage(&v);
    v.mode = COSAPI_VERIFY_ONE;
    COSAPI_CopyFPRecord(&v.record, &r5);
    ASSERT_EQ(COSAPI_VerifyFP(ctx, &call, &v), COSRet::OK);
    EXPECT_EQ(DataOf(0x32).back(), (Bytes{0x00, 0x05, 0x00, 0x00}));
    fp->AddPress(sim::Press::Finger(2));
    _COSAPI_VerifyFPResult result;
    COSAPI_InitVerifyFPResult(&result);
    COSAPI_InitFPRecord_Data(&result.record, r5.data, 1);
    uint32_t ret = COSRet::DEV_WAITING;
    for (int i = 0; i < 10 && (ret == COSRet::DEV_WAITING || ret == COSRet::DEV_FP_GOOD_FINGER); i++) {
        count = 1;
        ret = COSAPI_GetVerifyFPState(ctx, &call, &result, &count);
    }
    ASSERT_EQ(ret, COSRet::OK);
    EXPECT_EQ(BytesOf(result.record), BytesOf(r5));

    COSAPI_FreeVerifyFPResult(&result);
    COSAPI_FreeVerifyFPMessage(&v);
    for (auto* r : {&r2, &r5, &again, &list[0], &list[1], &list[2], &list[3]}) COSAPI_FreeFPRecord(r);
}

// Without a storage area every slot presents the default identity and
// enrollment still succeeds, writing nothing.
TEST_F(WBFDataTest, NoStorageAreaGivesTheDefaultIdentity) {
    OpenData(kRows[2], Mode::None);
    _COSAPI_FPRecord record = AskData();
    ASSERT_EQ(Enroll(9, 1, &record), COSRet::OK);
    EXPECT_EQ(BytesOf(record), IdentityRecord(9, kDefaultIdentity));
    EXPECT_EQ(storage->writes(), 0);
    _COSAPI_FPRecord list[1] = {AskData()};
    uint64_t count = 1;
    ASSERT_EQ(COSAPI_GetFPList(ctx, &call, list, &count), COSRet::OK);
    EXPECT_EQ(BytesOf(list[0]), IdentityRecord(9, kDefaultIdentity));
    COSAPI_FreeFPRecord(&record);
    COSAPI_FreeFPRecord(&list[0]);
}

// The rows' management object switches to the loader without reading a reply.
TEST_F(WBFDataTest, ToLoaderReadsNothing) {
    OpenData(kRows[0]);
    ASSERT_EQ(COSAPI_FPModule_ToLoader(ctx, &call, 0, 0), COSRet::OK);
    const std::vector<UsbTransfer> t = Transfers();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].direction, DEVIO_DIRECTION_WRITE);
    EXPECT_EQ(t[0].cmd, sim::CMD_TO_LOADER);
}

// 232 drives the LED: a start schedules an action that runs; an enrollment
// poll in progress (a good press) schedules nothing, its end does; a
// disconnect while the 3000 ms stop of a verification waits drops it before
// the object goes (clean under the sanitizers).
TEST_F(WBFDataTest, LedActionsOf232AndADisconnectWithOnePending) {
    OpenData(kRows[4]);
    ActionManager& manager = ActionManager::instance();
    HeldActionClock clock;
    auto ranOut = [&] { return clock.RunOut(FPAPI_WBFMOCDataFPModule::kLedDelayMs); };

    fp->AddPress(sim::Press::Finger(1));
    const _COSAPI_EnrollFPMessage m = EnrollOf(1, 1);
    ASSERT_EQ(COSAPI_EnrollFP(ctx, &call, &m), COSRet::OK);
    EXPECT_EQ(manager.pending(), 1u);
    ASSERT_TRUE(ranOut());
    EXPECT_EQ(COSAPI_GetEnrollFPState(ctx, &call, nullptr), COSRet::DEV_FP_GOOD_FINGER);
    EXPECT_EQ(manager.pending(), 0u) << "in progress on USB";
    EXPECT_EQ(COSAPI_GetEnrollFPState(ctx, &call, nullptr), COSRet::OK);
    EXPECT_EQ(manager.pending(), 1u);
    ASSERT_TRUE(ranOut());

    _COSAPI_VerifyFPMessage v;
    COSAPI_InitVerifyFPMessage(&v);
    v.mode = COSAPI_VERIFY_ONE;
    COSAPI_InitFPRecord_Index(&v.record, 1);
    ASSERT_EQ(COSAPI_VerifyFP(ctx, &call, &v), COSRet::OK);
    ASSERT_TRUE(ranOut());
    fp->AddPress(sim::Press::Finger(1));
    uint64_t count = 1;
    uint32_t ret = COSRet::DEV_WAITING;
    for (int i = 0; i < 10 && ret == COSRet::DEV_WAITING; i++)
        ret = COSAPI_GetVerifyFPState(ctx, &call, nullptr, &count);
    ASSERT_EQ(ret, COSRet::OK);
    EXPECT_EQ(manager.pending(), 1u) << "the stop, 3000 ms out";
    Close();
    EXPECT_EQ(manager.pending(), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(ActionManager::kStepMs + 100));
    COSAPI_FreeVerifyFPMessage(&v);
}

}  // namespace
