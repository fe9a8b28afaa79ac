// The USB match-on-chip fingerprint family through the facade: COS type 56
// over the fake transport at device type 48, answered by the module peer.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSFeature_FPModule.h"
#include "COSAPI/fingerprint/FPAPI_WBFMOCFPModule.h"
#include "module_fp_test.h"
#include "usb_module_fixture.h"

using namespace qvtest;

using namespace fptest;

namespace {

// Slots of a record list.
std::vector<uint64_t> Slots(const std::vector<_COSAPI_FPRecord>& records, uint64_t count) {
    std::vector<uint64_t> out;
    // Only the first count entries are read, and with no bounds check, so count must not exceed
    // records.size(); it is the count the list call returned, never the vector's size.
    for (uint64_t i = 0; i < count; i++) out.push_back(records[i].index);
    return out;
}

class WBFMOCFingerprintTest : public ModuleFPTest<UsbModuleTest> {
protected:
    // Every test starts connected through Open() with no arguments; a test that needs a different
    // module, as ListVerificationNeedsTheModulesFlag does, calls Open again with its own
    // arguments.
    void SetUp() override { Open(); }

    uint32_t EnrollState(_COSAPI_FPRecord* record = nullptr) {
        // Passes a null call context and a null extra argument, so only the return code and, when
        // given, the record are observed.
        return COSAPI_GetEnrollFPStateEx(ctx, nullptr, nullptr, record);
    }
};

}  // namespace

// initdevice reads the module's parameters, then its IV, both plain.
class WBFMOCConnectTest : public ModuleFPTest<UsbModuleTest> {};

TEST_F(WBFMOCConnectTest, ReadsParametersThenTheIVPlain) {
    Make(56, 48);
    ASSERT_EQ(COSAPI_Connect(&element, nullptr, &ctx), COSRet::OK);
    ExpectPlainConnect(sender());
    const std::vector<UsbTransfer> transfers = Transfers();
    // Four transfers are a write and a read for the parameters and for the IV, and each one
    // carries the explicit 2000 ms time-out.
    ASSERT_EQ(transfers.size(), 4u);
    for (const UsbTransfer& u : transfers) {
        EXPECT_EQ(u.raw.timeoutFlag, 1) << u.cmd;
        EXPECT_EQ(u.raw.timeoutMs, 2000u) << u.cmd;
    }
    // The connect builds the feature object, and this module reports list verification, which the
    // list cases below depend on.
    ASSERT_NE(sender()->m_pFeature, nullptr);
    EXPECT_TRUE(sender()->m_pFeature->m_listVerify);
}

// Every fingerprint operation: its commands, and the context every transfer
// of them carried (0: the caller's, no explicit time-out).
TEST_F(WBFMOCFingerprintTest, CommandsAndTheirTimeouts) {
    // Slots 3 and 5 hold fingers 1 and 2, so the operations that list, delete or compare slots
    // have stored records to act on.
    fp->Store(3, 1);
    fp->Store(5, 2);
    FPOperations ops(ctx);
    // Each case holds the operation, the command bytes it must send in order, the time-out in ms
    // (0 meaning the caller's context with no explicit time-out) and the return code expected;
    // DeleteTwo sends 0x0C once per record.
    const FPOpCase cases[] = {
        {FPOp::Enroll, {0x31}, 2000, 0u},
        {FPOp::EnrollPoll, {0xF1}, 10000, COSRet::DEV_WAITING},
        {FPOp::VerifyOne, {0x32}, 2000, 0u},
        {FPOp::VerifyPoll, {0xF1}, 10000, COSRet::DEV_WAITING},
        {FPOp::VerifyList, {0x33}, 2000, 0u},
        {FPOp::Compare, {0xA3}, 0, COSRet::DEV_FP_COMMON_ERROR},
        {FPOp::List, {0x1F}, 2000, 0u},
        {FPOp::BiosList, {0x1E}, 2000, 0u},
        {FPOp::DeleteTwo, {0x0C, 0x0C}, 2000, 0u},
        {FPOp::DeleteAll, {0x0D}, 5000, 0u},
        {FPOp::Abort, {0xF2}, 1000, 0u},
        {FPOp::Calibrate, {0x40}, 5000, 0u},
        {FPOp::Image0, {0x43}, 60000, 0u},
        {FPOp::Image1, {0x44}, 60000, 0u},
        {FPOp::Image2, {0x45}, 60000, 0u},
    };
    // The connection made for type 56 holds an FPAPI_WBFMOCFPModule, so the cast is used to reach
    // readSysPara, which FPOperations does not cover.
    auto* object = static_cast<FPAPI_WBFMOCFPModule*>(ctx->instance->m_pFPAPI);
    _AutoModuleSysParam sys;
    auto check = [&](const char* name, const std::function<uint32_t()>& run, const std::vector<uint8_t>& commands,
                     uint64_t timeoutMs, uint32_t code) {
        SCOPED_TRACE(name);
        // Clearing the recorded traffic first makes each case see only its own transfers.
        Clear();
        EXPECT_EQ(run(), code);
        EXPECT_EQ(Commands(), commands);
        const std::vector<UsbTransfer> transfers = Transfers();
        EXPECT_EQ(transfers.size(), 2 * commands.size()) << "one write and one read each";
        for (const UsbTransfer& u : transfers) {
            // The flag is 1 exactly when a time-out is given; for Compare, with 0, both the flag
            // and the milliseconds must be 0.
            EXPECT_EQ(u.raw.timeoutFlag, timeoutMs != 0 ? 1 : 0);
            EXPECT_EQ(u.raw.timeoutMs, timeoutMs);
            EXPECT_FALSE(u.encrypted);
        }
    };
    for (const FPOpCase& c : cases)
        check(
            FPOperations::Name(c.op), [&] { return ops.Run(c.op); }, c.commands, c.timeoutMs, c.code);
    check(
        "system parameters", [&] { return object->readSysPara(ctx->hDev, nullptr, &sys); }, {0xA1}, 2000, 0u);
}

TEST_F(WBFMOCFingerprintTest, EnrollmentReportsEachPressAndTheNewRecord) {
    // Two good presses are needed for a count of 2; the no-finger and bad-image presses in between
    // are reported but do not count toward it.
    fp->AddPresses({sim::Press::Of(sim::Press::NoFinger), sim::Press::Finger(4), sim::Press::Of(sim::Press::BadImage),
                    sim::Press::Finger(4)});
    _COSAPI_EnrollFPMessage m = EnrollOf(0x21, 2);
    ASSERT_EQ(COSAPI_EnrollFP(ctx, nullptr, &m), 0u);
    // Slot 0x21 goes as the two bytes 00 21, then the press count 02, then two zero bytes.
    EXPECT_EQ(DataOf(0x31), (std::vector<Bytes>{{0x00, 0x21, 0x02, 0x00, 0x00}}));
    _COSAPI_FPRecord rec;
    COSAPI_InitFPRecord(&rec);
    std::vector<uint32_t> seen;
    // Each poll takes one press and reports it; the bound of 10 makes a module that never finishes
    // fail rather than hang, and the loop stops at the first 0.
    for (int i = 0; i < 10; i++) {
        seen.push_back(EnrollState(&rec));
        if (seen.back() == 0u) break;
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{COSRet::DEV_FP_NO_FINGER, COSRet::DEV_FP_GOOD_FINGER,
                                           COSRet::DEV_FP_BAD_IMAGE, COSRet::DEV_FP_GOOD_FINGER, 0u}));
    EXPECT_EQ(rec.type, COSAPI_FPDATA_INDEX);
    EXPECT_EQ(rec.index, 0x21u);
    EXPECT_EQ(fp->Slots().at(0x21), 4);
}

TEST_F(WBFMOCFingerprintTest, VerificationAgainstOneSlotAndAList) {
    // Slot 7 holds finger 2 and slot 9 finger 3, so finger 2 matches slot 7, finger 3 does not,
    // and in the list of 7 and 9 finger 3 matches slot 9.
    fp->Store(7, 2);
    fp->Store(9, 3);
    fp->SetMatchScore(500);
    struct Case {
        const char* name;
        bool list;
        int finger;
        uint32_t code;
    } cases[] = {
        {"one slot, match", false, 2, 0u},
        {"one slot, no match", false, 3, COSRet::DEV_FP_COMMON_ERROR},
        {"list, match", true, 3, 0u},
    };
    _COSAPI_FPRecord list[2] = {IndexRec(7), IndexRec(9)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fp->AddPress(sim::Press::Finger(c.finger));
        _COSAPI_VerifyFPMessage m = c.list ? VerifyList(list, 2) : VerifyOne(7);
        ASSERT_EQ(COSAPI_VerifyFP(ctx, nullptr, &m), 0u);
        _COSAPI_VerifyFPResult res;
        COSAPI_InitVerifyFPResult(&res);
        uint64_t count = 1;
        EXPECT_EQ(VerifyState(&res, &count), c.code);
        if (c.code == 0u) {
            EXPECT_EQ(count, 1u);
            EXPECT_EQ(res.record.index, c.list ? 9u : 7u);
            EXPECT_EQ(res.score, 500u);
        }
        // The abort after each case ends the verification so that the next one starts from an idle
        // module.
        ASSERT_EQ(COSAPI_AbortFP(ctx, nullptr), 0u);
    }
    // The list case sends one 0x33 with one byte per slot; the two one-slot cases each send 0x32
    // with the slot as 00 07 and two zero bytes.
    EXPECT_EQ(DataOf(0x33), (std::vector<Bytes>{{0x07, 0x09}}));
    EXPECT_EQ(DataOf(0x32), (std::vector<Bytes>{{0x00, 0x07, 0x00, 0x00}, {0x00, 0x07, 0x00, 0x00}}));
}

// A module without the list-verification flag: mode 2 is refused before the
// list is looked at.
TEST_F(WBFMOCFingerprintTest, ListVerificationNeedsTheModulesFlag) {
    Open(56, 48, false);
    ASSERT_FALSE(sender()->m_pFeature->m_listVerify);
    ExpectListVerificationRefused();
}

TEST_F(WBFMOCFingerprintTest, VerifyPollRefusesAnArrayWithoutRoom) {
    ExpectVerifyPollRefusesAnArrayWithoutRoom();
}

TEST_F(WBFMOCFingerprintTest, ListOfTheIndexTable) {
    for (int slot : {0, 2, 15, 200}) fp->Store(slot, slot);
    uint64_t count = 0;
    // A null array with a count of 0 asks only for the number of records: 4 here.
    EXPECT_EQ(COSAPI_GetFPList(ctx, nullptr, nullptr, &count), 0u);
    EXPECT_EQ(count, 4u);
    std::vector<_COSAPI_FPRecord> out(4);
    EXPECT_EQ(COSAPI_GetFPList(ctx, nullptr, out.data(), &count), 0u);
    EXPECT_EQ(Slots(out, count), (std::vector<uint64_t>{0, 2, 15, 200}));
    count = 3;
    // Room for 3 when 4 are needed: BUFFER_TOO_SMALL, and count is raised to the 4 needed.
    EXPECT_EQ(COSAPI_GetFPList(ctx, nullptr, out.data(), &count), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(COSAPI_GetFPList(ctx, nullptr, out.data(), nullptr), COSRet::BASEAPI_INVALID);
    // Three 0x1F commands: the call with a null count is refused before anything is sent.
    EXPECT_EQ(DataOf(0x1F).size(), 3u);
}

// The BIOS table is the whole reply, whatever its length.
TEST_F(WBFMOCFingerprintTest, ListOfTheBiosTableOfAnyLength) {
    struct Case {
        const char* name;
        Bytes bitmap;
        std::vector<uint64_t> slots;
    };
    std::vector<uint64_t> every8;
    for (uint64_t i = 0; i < 40; i++) every8.push_back(8 * i);
    // Bit i of byte j stands for slot 8j + i, lowest bit first: 0x05 gives slots 0 and 2, 0x80 in
    // byte 1 gives slot 15, and 0x02 in byte 32 gives 8 × 32 + 1 = 257.
    const Case cases[] = {
        {"empty", {}, {}},
        {"one byte", {0x05}, {0, 2}},
        {"40 bytes", Bytes(40, 0x01), every8},
        {"past 255",
         {0x00, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02},
         {15, 257}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fp->SetBiosBitmap(c.bitmap);
        uint64_t count = 0;
        ASSERT_EQ(COSAPI_GetFPList_BIOS(ctx, nullptr, nullptr, &count), 0u);
        EXPECT_EQ(count, c.slots.size());
        // One more record than needed, so that count passes in more room than the table fills; for
        // the empty table this is a single record.
        std::vector<_COSAPI_FPRecord> out(c.slots.size() + 1);
        count = out.size();
        ASSERT_EQ(COSAPI_GetFPList_BIOS(ctx, nullptr, out.data(), &count), 0u);
        EXPECT_EQ(Slots(out, count), c.slots);
        // Skipped for the empty table, where size() - 1 would wrap around to the largest uint64_t.
        if (!c.slots.empty()) {
            count = c.slots.size() - 1;
            EXPECT_EQ(COSAPI_GetFPList_BIOS(ctx, nullptr, out.data(), &count), COSRet::BUFFER_TOO_SMALL);
            EXPECT_EQ(count, c.slots.size());
        }
    }
    EXPECT_EQ(COSAPI_GetFPList_BIOS(ctx, nullptr, nullptr, nullptr), COSRet::BASEAPI_INVALID);
}

TEST_F(WBFMOCFingerprintTest, DeleteOneByOneOrAll) {
    for (int slot : {1, 2, 3}) fp->Store(slot, slot);
    _COSAPI_FPRecord two[2] = {IndexRec(1), IndexRec(3)};
    ASSERT_EQ(COSAPI_DeleteFP(ctx, nullptr, two, 2), 0u);
    // Each deletion is its own 0x0C with the slot as two bytes, then 00 01; slot 2 remains.
    EXPECT_EQ(DataOf(0x0C), (std::vector<Bytes>{{0x00, 0x01, 0x00, 0x01}, {0x00, 0x03, 0x00, 0x01}}));
    EXPECT_EQ(fp->Slots().size(), 1u);
    // A null list with a count of 0 deletes everything through a single 0x0D.
    ASSERT_EQ(COSAPI_DeleteFP(ctx, nullptr, nullptr, 0), 0u);
    EXPECT_TRUE(fp->Slots().empty());
    EXPECT_EQ(DataOf(0x0D).size(), 1u);
}

// The module compares two slots; the same slot needs no command, and a slot
// that one byte cannot carry is refused.
TEST_F(WBFMOCFingerprintTest, RecordsComparedOnTheModule) {
    fp->Store(1, 7);
    fp->Store(2, 7);
    fp->Store(3, 8);
    // Slots 1 and 2 hold the same finger 7 and slot 3 holds finger 8; slot 0x102 needs more than
    // one byte.
    _COSAPI_FPRecord a = IndexRec(1), b = IndexRec(2), c = IndexRec(3), wide = IndexRec(0x102);
    _COSAPI_FPRecord data;
    COSAPI_InitFPRecord(&data);
    const unsigned char tpl[] = {1, 2};
    COSAPI_InitFPRecord_Data(&data, tpl, sizeof(tpl));
    EXPECT_EQ(COSAPI_IsFPRecordsEqual(ctx, nullptr, &a, &a), 0u);
    // A record compared with itself is equal without any command, even for the wide slot.
    EXPECT_EQ(COSAPI_IsFPRecordsEqual(ctx, nullptr, &wide, &wide), 0u);
    EXPECT_TRUE(Commands().empty()) << "the same slot asks nothing";
    EXPECT_EQ(COSAPI_IsFPRecordsEqual(ctx, nullptr, &a, &b), 0u);
    EXPECT_EQ(COSAPI_IsFPRecordsEqual(ctx, nullptr, &a, &c), COSRet::DEV_FP_COMMON_ERROR);
    // 0xA3 carries each slot as a single byte.
    EXPECT_EQ(DataOf(0xA3), (std::vector<Bytes>{{0x01, 0x02}, {0x01, 0x03}}));
    Clear();
    // The wide slot, a data record and a null record are each refused before any command is sent.
    EXPECT_EQ(COSAPI_IsFPRecordsEqual(ctx, nullptr, &a, &wide), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSAPI_IsFPRecordsEqual(ctx, nullptr, &a, &data), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSAPI_IsFPRecordsEqual(ctx, nullptr, &a, nullptr), COSRet::ARGUMENTBAD);
    EXPECT_TRUE(Commands().empty());
    COSAPI_FreeFPRecord(&data);
}

TEST_F(WBFMOCFingerprintTest, ImagesOfTypesZeroToTwo) {
    // The image reply is 3000 bytes of 0x5A.
    ExpectImagesOfTypesZeroToTwo(Bytes(3000, 0x5A));
}
