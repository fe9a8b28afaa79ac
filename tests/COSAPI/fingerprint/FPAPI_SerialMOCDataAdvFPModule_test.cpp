// The threaded serial identity-record module (COS type 211) through the
// facade on the simulated module, with a storage area and without one:
// enrollment written once on completion, identities in lists, verification
// results and comparisons, aborts while the worker polls, and the faults of
// identity records shown mended.
#include "COSAPI/fingerprint/FPAPI_SerialMOCDataAdvFPModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSInstance.h"
#include "identity_records.h"
#include "process_random_probe.h"
#include "sim_facade_fixture.h"
#include "simmodule/dev_commands.h"
#include "simmodule/fp_commands.h"
#include "simmodule/storage_area.h"
#include "wait_util.h"
#include "worker_cases.h"

namespace {

using namespace fptest;
using qvtest::Bytes;
namespace sim = qvtest::sim;
using Mode = sim::StorageArea::Mode;

constexpr _COSAPI_COSTYPE kDataAdvCosType = 211;

class DataAdvTest : public qvtest::SimFacadeTest, public ::testing::WithParamInterface<Mode> {
protected:
    void SetUp() override {
        model = sim::FpModel::InstallIn(sim);
        storage = sim::StorageArea::InstallIn(sim);
        storage->SetMode(GetParam());
        StartModule();
        ASSERT_EQ(Connect(kDataAdvCosType), COSRet::OK);
        sim.ClearLog();
    }

    bool WithStorage() const { return GetParam() == Mode::Storage; }

    FPAPI_SerialMOCDataAdvFPModule* Object() const {
        return dynamic_cast<FPAPI_SerialMOCDataAdvFPModule*>(conn->instance->m_pFPAPI);
    }

    // The identity a slot presents: its stored one, or the default without a
    // storage area.
    Bytes IdentityOf(uint16_t slot) const {
        return WithStorage() ? IdentityOfStored(storage->Record(slot)) : kDefaultIdentity;
    }

    uint32_t EnrollUntilDone(_COSAPI_FPRecord* record) {
        uint32_t code = COSRet::DEV_WAITING;
        qvtest::WaitFor([&] {
            code = COSAPI_GetEnrollFPState(conn, &ctx, record);
            return !InProgress(code);
        });
        return code;
    }

    // Enrolls slot with presses of finger; the code of the poll that ended it.
    uint32_t Enroll(uint64_t slot, int finger, _COSAPI_FPRecord* record, uint64_t presses = 1) {
        for (uint64_t i = 0; i < presses; i++) model->AddPress(sim::Press::Finger(finger));
        const _COSAPI_EnrollFPMessage m = EnrollOf(slot, presses);
        uint32_t ret = COSAPI_EnrollFP(conn, &ctx, &m);
        if (ret != COSRet::OK) return ret;
        return EnrollUntilDone(record);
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
    std::shared_ptr<sim::StorageArea> storage;
};

INSTANTIATE_TEST_SUITE_P(StorageArea, DataAdvTest, ::testing::Values(Mode::Storage, Mode::None),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             return info.param == Mode::Storage ? std::string("WithStorage")
                                                                : std::string("WithoutStorage");
                         });

}  // namespace

// The worker polls the enrollment; the poll that takes the completion writes
// the slot's record once (A6 then A5) and returns slot high, slot low and its
// identity; the next poll answers DEV_WAITING with no exchange.
TEST_P(DataAdvTest, EnrollmentCompletesWithTheSlotsIdentityWrittenOnce) {
    model->AddPresses({sim::Press::Finger(3), sim::Press::Finger(3)});
    const _COSAPI_EnrollFPMessage m = EnrollOf(6, 2);
    ASSERT_EQ(COSAPI_EnrollFP(conn, &ctx, &m), COSRet::OK);
    EXPECT_EQ(DataOf(sim::CMD_ENROLL), (std::vector<Bytes>{{0x00, 0x06, 0x02, 0x00, 0x00}}));
    _COSAPI_FPRecord record = AskData();
    ASSERT_EQ(EnrollUntilDone(&record), COSRet::OK);
    ASSERT_TRUE(qvtest::WaitFor([&] { return !Object()->enrollWorkerRunning(); }));

    std::vector<uint8_t> storageCommands;
    for (uint8_t c : Commands())
        if (c == sim::CMD_STORAGE_READ || c == sim::CMD_STORAGE_WRITE) storageCommands.push_back(c);
    if (WithStorage()) {
        EXPECT_EQ(storageCommands, (std::vector<uint8_t>{sim::CMD_STORAGE_READ, sim::CMD_STORAGE_WRITE}));
        EXPECT_EQ(DataOf(sim::CMD_STORAGE_READ), (std::vector<Bytes>{{0x01, 0x80, 0x00, 0x40}}));
        ASSERT_EQ(DataOf(sim::CMD_STORAGE_WRITE).size(), 1u);
        const Bytes written = DataOf(sim::CMD_STORAGE_WRITE)[0];
        ASSERT_EQ(written.size(), 4u + 64u);
        EXPECT_EQ(Bytes(written.begin(), written.begin() + 4), (Bytes{0x01, 0x80, 0x00, 0x40}));
        const Bytes stored = storage->Record(6);
        EXPECT_EQ(Bytes(written.begin() + 4, written.end()), stored);
        EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 4), (Bytes{0x00, 0x06, 0x00, 32}));
        EXPECT_EQ(Bytes(stored.begin() + 36, stored.end()), Bytes(28, 0));
        EXPECT_NE(IdentityOfStored(stored), kDefaultIdentity);
    } else {
        EXPECT_EQ(storageCommands, (std::vector<uint8_t>{sim::CMD_STORAGE_READ}));
    }
    EXPECT_EQ(BytesOf(record), IdentityRecord(6, IdentityOf(6)));

    const size_t frames = sim.Requests().size();
    for (int i = 0; i < 3; i++) EXPECT_EQ(COSAPI_GetEnrollFPState(conn, &ctx, &record), COSRet::DEV_WAITING);
    EXPECT_EQ(sim.Requests().size(), frames) << "no exchange after the completion was taken";
    COSAPI_FreeFPRecord(&record);
}

// Enrolling a slot again draws a new identity (with a storage area), from the
// library's source: the process's generator is neither seeded nor drawn.
TEST_P(DataAdvTest, ReenrollingASlotChangesItsIdentity) {
    const int srandBefore = fptest::SrandCalls();
    const int randBefore = fptest::RandCalls();
    _COSAPI_FPRecord first = AskData();
    _COSAPI_FPRecord second = AskData();
    ASSERT_EQ(Enroll(2, 4, &first), COSRet::OK);
    ASSERT_EQ(Enroll(2, 4, &second), COSRet::OK);
    if (WithStorage()) {
        EXPECT_NE(BytesOf(first), BytesOf(second)) << "two enrollments within a second differ";
        EXPECT_EQ(BytesOf(second), IdentityRecord(2, IdentityOf(2)));
        EXPECT_EQ(COSAPI_IsFPRecordsEqual(conn, &ctx, &first, &second), COSRet::IN_DATA_INVALID);
    } else {
        EXPECT_EQ(BytesOf(first), IdentityRecord(2, kDefaultIdentity));
        EXPECT_EQ(BytesOf(second), IdentityRecord(2, kDefaultIdentity));
    }
    EXPECT_EQ(fptest::SrandCalls(), srandBefore);
    EXPECT_EQ(fptest::RandCalls(), randBefore);
    COSAPI_FreeFPRecord(&first);
    COSAPI_FreeFPRecord(&second);
}

// The list in data-record mode: slot and identity of each used slot; a list
// too short answers BUFFER_TOO_SMALL with the count and reads no storage.
TEST_P(DataAdvTest, ListOfIdentities) {
    for (uint64_t slot : {1, 4, 9}) {
        _COSAPI_FPRecord r = AskData();
        ASSERT_EQ(Enroll(slot, static_cast<int>(slot), &r), COSRet::OK);
        COSAPI_FreeFPRecord(&r);
    }
    // A stored record whose uuidLen does not fit presents the default.
    Bytes oversized = storage->Record(9);
    oversized[3] = 200;
    storage->SetRecord(9, oversized);

    std::vector<_COSAPI_FPRecord> list(5);
    for (auto& r : list) COSAPI_InitFPRecord(&r);
    list[0] = AskData();
    uint64_t count = list.size();
    ASSERT_EQ(COSAPI_GetFPList(conn, &ctx, list.data(), &count), COSRet::OK);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(BytesOf(list[0]), IdentityRecord(1, IdentityOf(1)));
    EXPECT_EQ(BytesOf(list[1]), IdentityRecord(4, IdentityOf(4)));
    EXPECT_EQ(BytesOf(list[2]), IdentityRecord(9, kDefaultIdentity));
    if (WithStorage()) {
        EXPECT_NE(BytesOf(list[0]), IdentityRecord(1, kDefaultIdentity));
    }

    sim.ClearLog();
    uint64_t small = 2;
    EXPECT_EQ(COSAPI_GetFPList(conn, &ctx, list.data(), &small), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(small, 3u);
    EXPECT_EQ(sim.CountOf(sim::CMD_STORAGE_READ), 0u);
    for (auto& r : list) COSAPI_FreeFPRecord(&r);
}

// A match gives the matched slot's identity and score on every poll (each
// reads the slot's record); the identity compares equal to the slot.
TEST_P(DataAdvTest, VerificationGivesTheMatchedIdentityAndScore) {
    _COSAPI_FPRecord enrolled = AskData();
    ASSERT_EQ(Enroll(3, 8, &enrolled), COSRet::OK);
    model->SetMatchScore(0x0456);
    model->AddPress(sim::Press::Finger(8));

    _COSAPI_VerifyFPMessage m;
    COSAPI_InitVerifyFPMessage(&m);
    m.mode = COSAPI_VERIFY_ONE;
    COSAPI_CopyFPRecord(&m.record, &enrolled);
    m.verifyParam = 0x10203;
    sim.ClearLog();
    ASSERT_EQ(COSAPI_VerifyFP(conn, &ctx, &m), COSRet::OK);
    EXPECT_EQ(DataOf(sim::CMD_VERIFY_ONE), (std::vector<Bytes>{{0x00, 0x03, 0x02, 0x03}}));
    _COSAPI_VerifyFPResult result;
    COSAPI_InitVerifyFPResult(&result);
    result.record = AskData();
    ASSERT_EQ(VerifyUntilDone(&result), COSRet::OK);
    EXPECT_EQ(BytesOf(result.record), BytesOf(enrolled));
    EXPECT_EQ(result.score, 0x0456u);
    ASSERT_TRUE(qvtest::WaitFor([&] { return !Object()->verifyWorkerRunning(); }));
    const size_t reads = sim.CountOf(sim::CMD_STORAGE_READ);
    uint64_t count = 1;
    EXPECT_EQ(COSAPI_GetVerifyFPState(conn, &ctx, &result, &count), COSRet::OK);
    EXPECT_EQ(sim.CountOf(sim::CMD_STORAGE_READ), reads + 1) << "the slot's record is read on every poll";
    EXPECT_EQ(BytesOf(result.record), BytesOf(enrolled));

    // Index results; a result array without room.
    _COSAPI_VerifyFPResult index;
    COSAPI_InitVerifyFPResult(&index);
    EXPECT_EQ(COSAPI_GetVerifyFPState(conn, &ctx, &index, &count), COSRet::OK);
    EXPECT_EQ(index.record.type, COSAPI_FPDATA_INDEX);
    EXPECT_EQ(index.record.index, 3u);
    count = 0;
    EXPECT_EQ(COSAPI_GetVerifyFPState(conn, &ctx, &index, &count), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 1u);

    _COSAPI_FPRecord slot = IndexRec(3);
    EXPECT_EQ(COSAPI_IsFPRecordsEqual(conn, &ctx, &slot, &result.record), COSRet::OK);
    COSAPI_FreeVerifyFPResult(&result);
    COSAPI_FreeVerifyFPMessage(&m);
    COSAPI_FreeFPRecord(&enrolled);
}

// Comparison by identity: the same identity is equal; an extra byte or
// another identity is not; data records outside 2 to 62 bytes are refused.
TEST_P(DataAdvTest, RecordsCompareByIdentity) {
    _COSAPI_FPRecord enrolled = AskData();
    ASSERT_EQ(Enroll(5, 1, &enrolled), COSRet::OK);
    const Bytes identity = BytesOf(enrolled);
    Bytes longer = identity;
    longer.push_back(0x00);
    Bytes other = identity;
    other.back() ^= 0x01;
    struct Case {
        const char* what;
        Bytes a, b;
        uint32_t code;
    };
    const Case cases[] = {
        {"the same identity", identity, identity, COSRet::OK},
        {"one extra byte", identity, longer, COSRet::IN_DATA_INVALID},
        {"another identity", identity, other, COSRet::IN_DATA_INVALID},
        {"zero bytes", identity, Bytes{}, COSRet::ARGUMENTBAD},
        {"one byte", Bytes{0x05}, identity, COSRet::ARGUMENTBAD},
        {"63 bytes", identity, IdentityRecord(5, Bytes(61, 0x33)), COSRet::ARGUMENTBAD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        _COSAPI_FPRecord a = DataRec(c.a);
        _COSAPI_FPRecord b = DataRec(c.b);
        EXPECT_EQ(COSAPI_IsFPRecordsEqual(conn, &ctx, &a, &b), c.code);
        COSAPI_FreeFPRecord(&a);
        COSAPI_FreeFPRecord(&b);
    }
    COSAPI_FreeFPRecord(&enrolled);
}

// Data records of 0, 1 and 63 bytes and slots beyond the storage area are
// refused with nothing sent.
TEST_P(DataAdvTest, UnusableRecordsAndSlotsAreRefusedWithNothingSent) {
    for (size_t length : {0u, 1u, 63u}) {
        SCOPED_TRACE(length);
        Bytes bytes(length, 0x00);
        _COSAPI_VerifyFPMessage m;
        COSAPI_InitVerifyFPMessage(&m);
        m.mode = COSAPI_VERIFY_ONE;
        m.record = DataRec(bytes);
        EXPECT_EQ(COSAPI_VerifyFP(conn, &ctx, &m), COSRet::ARGUMENTBAD);
        EXPECT_EQ(COSAPI_DeleteFP(conn, &ctx, &m.record, 1), COSRet::ARGUMENTBAD);
        COSAPI_FreeVerifyFPMessage(&m);
    }
    const _COSAPI_EnrollFPMessage far = EnrollOf(1024, 1);
    EXPECT_EQ(COSAPI_EnrollFP(conn, &ctx, &far), COSRet::ARGUMENTBAD);
    _COSAPI_FPRecord slot1024 = IndexRec(1024);
    _COSAPI_FPRecord slot1 = IndexRec(1);
    EXPECT_EQ(COSAPI_IsFPRecordsEqual(conn, &ctx, &slot1024, &slot1), COSRet::ARGUMENTBAD);
    EXPECT_TRUE(sim.Requests().empty());
}

// An abort while the worker polls ends it with the cancel code, never with 0.
TEST_P(DataAdvTest, AbortWhileTheWorkerPollsEndsIt) {
    const _COSAPI_EnrollFPMessage m = EnrollOf(7, 3);
    ASSERT_EQ(COSAPI_EnrollFP(conn, &ctx, &m), COSRet::OK);
    ASSERT_TRUE(sim.WaitForRequests(3, qvtest::kDefaultWaitMs)) << "the worker polls";
    std::thread other([&] { EXPECT_EQ(COSAPI_AbortFP(conn, &ctx), COSRet::OK); });
    other.join();
    _COSAPI_FPRecord record = AskData();
    EXPECT_EQ(EnrollUntilDone(&record), COSRet::DEV_OP_CANCEL);
    ASSERT_TRUE(qvtest::WaitFor([&] { return !Object()->enrollWorkerRunning(); }));
    EXPECT_EQ(storage->writes(), 0);
    EXPECT_EQ(sim.CountOf(sim::CMD_STORAGE_READ), 0u);
    COSAPI_FreeFPRecord(&record);
}
