// The HID match-on-chip fingerprint family through the facade: COS type 24
// over the fake transport at device type 29, answered by the module peer in
// HID reports; the Pure COS types 45 and 131, the self-test object and the
// template store of 136.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSFeature_FPModule.h"
#include "COSAPI/fingerprint/FPAPI_HIDMOCFPModule.h"
#include "COSAPI/fingerprint/TestAPI.h"
#include "hid_module_fixture.h"
#include "module_fp_test.h"
#include "simmodule/tlnb_commands.h"
#include "tlnb_cases.h"

using namespace qvtest;
using namespace fptest;

namespace {

class HIDMOCFingerprintTest : public ModuleFPTest<HidModuleTest> {
protected:
    void SetUp() override { OpenHid(); }
};

}  // namespace

// initdevice takes the named lock, reads the parameters, waits 10 ms and
// reads the IV, both plain; frames stay plain.
TEST_F(HIDMOCFingerprintTest, ConnectTakesTheLockThenA1AndB1) {
    Make(24, 29);
    ASSERT_EQ(COSAPI_Connect(&element, nullptr, &ctx), COSRet::OK);
    EXPECT_NE(hidSender()->lockHandle(), nullptr);
    ExpectPlainConnect(hidSender());
    const std::vector<HidExchange> x = Exchanges();
    ASSERT_EQ(x.size(), 2u);
    const auto gap = x[1].transfers.front().at - x[0].transfers.back().at;
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(gap).count(), 10);
    ASSERT_NE(hidSender()->m_pFeature, nullptr);
    EXPECT_TRUE(hidSender()->m_pFeature->m_listVerify);
}

// Every fingerprint operation is one exchange per command; with the caller's
// context (none here) each transfer carries the parameter block's time-out,
// and images a copy with 60,000 ms.
TEST_F(HIDMOCFingerprintTest, CommandsAndTheirTimeouts) {
    fp->Store(3, 1);
    fp->Store(5, 2);
    FPOperations ops(ctx);
    const FPOpCase cases[] = {
        {FPOp::Enroll, {0x31}, 0, 0u},          {FPOp::EnrollPoll, {0xF1}, 0, COSRet::DEV_WAITING},
        {FPOp::VerifyOne, {0x32}, 0, 0u},       {FPOp::VerifyPoll, {0xF1}, 900, COSRet::DEV_WAITING},
        {FPOp::VerifyList, {0x33}, 0, 0u},      {FPOp::List, {0x1F}, 0, 0u},
        {FPOp::DeleteTwo, {0x0C, 0x0C}, 0, 0u}, {FPOp::DeleteAll, {0x0D}, 0, 0u},
        {FPOp::Abort, {0xF2}, 1000, 0u},        {FPOp::Calibrate, {0x40}, 0, 0u},
        {FPOp::Image0, {0x43}, 60000, 0u},      {FPOp::Image1, {0x44}, 60000, 0u},
        {FPOp::Image2, {0x45}, 60000, 0u},
    };
    for (const FPOpCase& c : cases) {
        SCOPED_TRACE(FPOperations::Name(c.op));
        Clear();
        EXPECT_EQ(ops.Run(c.op), c.code);
        EXPECT_EQ(Commands(), c.commands);
        const std::vector<HidExchange> x = Exchanges();
        ASSERT_EQ(x.size(), c.commands.size());
        for (size_t i = 0; i < x.size(); i++) {
            EXPECT_EQ(x[i].cmd, c.commands[i]);
            // One output report, the reply's input reports and the trailing one.
            EXPECT_GE(x[i].transfers.size(), 3u);
            for (const FakeTransport::Transfer& t : x[i].transfers) {
                EXPECT_EQ(t.timeoutFlag, 1);
                EXPECT_EQ(t.timeoutMs, c.timeoutMs);
            }
        }
        EXPECT_EQ(peer->PendingReads(kDevice), 0u) << "the trailing report was read";
    }
    // The caller's context goes through unchanged but for images.
    _cosDeviceContext own = {};
    own.timeoutFlag = 1;
    own.timeoutMs = 321;
    auto* object = ctx->instance->m_pFPAPI;
    uint64_t length = 0;
    Clear();
    EXPECT_EQ(object->abortFP(ctx->hDev, &own), 0u);
    EXPECT_EQ(object->getSensorImage(ctx->hDev, &own, 0, nullptr, &length), 0u);
    const std::vector<HidExchange> x = Exchanges();
    ASSERT_EQ(x.size(), 2u);
    for (const FakeTransport::Transfer& t : x[0].transfers) EXPECT_EQ(t.timeoutMs, 321u);
    for (const FakeTransport::Transfer& t : x[1].transfers) EXPECT_EQ(t.timeoutMs, 60000u);
}

TEST_F(HIDMOCFingerprintTest, VerificationAgainstOneSlotAndAList) {
    fp->Store(7, 2);
    fp->Store(9, 3);
    fp->SetMatchScore(500);
    _COSAPI_FPRecord list[2] = {IndexRec(7), IndexRec(9)};
    for (bool useList : {false, true}) {
        SCOPED_TRACE(useList ? "list" : "one slot");
        fp->AddPress(sim::Press::Finger(useList ? 3 : 2));
        _COSAPI_VerifyFPMessage m = useList ? VerifyList(list, 2) : VerifyOne(7);
        ASSERT_EQ(COSAPI_VerifyFP(ctx, nullptr, &m), 0u);
        _COSAPI_VerifyFPResult res;
        COSAPI_InitVerifyFPResult(&res);
        uint64_t count = 1;
        EXPECT_EQ(VerifyState(&res, &count), 0u);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(res.record.index, useList ? 9u : 7u);
        EXPECT_EQ(res.score, 500u);
    }
    EXPECT_EQ(DataOf(0x33), (std::vector<Bytes>{{0x07, 0x09}}));
    EXPECT_EQ(DataOf(0x32), (std::vector<Bytes>{{0x00, 0x07, 0x00, 0x00}}));
}

// The list flag comes from the HID sender's feature record.
TEST_F(HIDMOCFingerprintTest, ListVerificationNeedsTheModulesFlag) {
    OpenHid(24, 29, false);
    ASSERT_FALSE(hidSender()->m_pFeature->m_listVerify);
    ExpectListVerificationRefused();
}

TEST_F(HIDMOCFingerprintTest, VerifyPollRefusesAnArrayWithoutRoom) {
    ExpectVerifyPollRefusesAnArrayWithoutRoom();
}

// The index table, no BIOS table, images 0 to 2 only, no comparison on the
// module.
TEST_F(HIDMOCFingerprintTest, ListImagesAndWhatTheFamilyLacks) {
    for (int slot : {0, 2, 200}) fp->Store(slot, slot + 1);
    uint64_t count = 0;
    ASSERT_EQ(COSAPI_GetFPList(ctx, nullptr, nullptr, &count), 0u);
    EXPECT_EQ(count, 3u);
    std::vector<_COSAPI_FPRecord> out(3);
    count = 2;
    EXPECT_EQ(COSAPI_GetFPList(ctx, nullptr, out.data(), &count), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 3u);

    ExpectImagesOfTypesZeroToTwo(Bytes(300, 0x5A));
    Clear();
    _COSAPI_FPRecord a = IndexRec(0), b = IndexRec(2);
    count = 8;
    EXPECT_EQ(COSAPI_GetFPList_BIOS(ctx, nullptr, out.data(), &count), COSRet::NOT_SUPPORTED);
    (void)COSAPI_IsFPRecordsEqual(ctx, nullptr, &a, &b);
    EXPECT_TRUE(Commands().empty());
}

// The Pure COS types: no fingerprint object, and initdevice only makes the
// named lock.
TEST_F(HIDMOCFingerprintTest, PureCosTypes) {
    for (auto [cos, devType] : {std::pair<_COSAPI_COSTYPE, _DEV_DEVTYPE>{45, 35}, {131, 81}}) {
        SCOPED_TRACE(cos);
        Make(cos, devType);
        ASSERT_EQ(COSAPI_Connect(&element, nullptr, &ctx), COSRet::OK);
        EXPECT_NE(hidSender()->lockHandle(), nullptr);
        EXPECT_TRUE(fake->Sends().empty());
        EXPECT_EQ(hidSender()->m_pFeature, nullptr);
        _COSAPI_EnrollFPMessage m;
        COSAPI_InitEnrollFPMessage(&m);
        uint64_t count = 0;
        EXPECT_EQ(COSAPI_EnrollFP(ctx, nullptr, &m), COSRet::NOT_SUPPORTED);
        EXPECT_EQ(COSAPI_GetFPList(ctx, nullptr, nullptr, &count), COSRet::NOT_SUPPORTED);
        EXPECT_EQ(COSAPI_AbortFP(ctx, nullptr), COSRet::NOT_SUPPORTED);
        EXPECT_TRUE(fake->Sends().empty());
    }
}

// The self-check goes only with the module's flag, on the caller's context.
TEST_F(HIDMOCFingerprintTest, SelfCheckOnlyWithTheModulesFlag) {
    TestAPI* test = ctx->instance->m_pTestAPI;
    EXPECT_EQ(test->checkDeviceValid(ctx->hDev, nullptr), 0u);
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0x08}));
    OpenHid(24, 29, false);
    EXPECT_EQ(ctx->instance->m_pTestAPI->checkDeviceValid(ctx->hDev, nullptr), 0u);
    EXPECT_TRUE(fake->Sends().empty());
}

// 136: the template store's case table over the HID reports.
TEST_F(HIDMOCFingerprintTest, TemplateStoreOf136) {
    OpenHid(136, 91);
    auto model = sim::TlnbModel::InstallIn(module->table());
    ASSERT_NE(ctx->instance->m_pTLNBAPI, nullptr);
    RunTLNBCaseTable({ctx->instance->m_pTLNBAPI, ctx->hDev, nullptr, &module->table(), model});
    EXPECT_EQ(module->table().CryptErrors(), 0u);
    EXPECT_EQ(peer->BadPackets(kDevice), 0u);
}
