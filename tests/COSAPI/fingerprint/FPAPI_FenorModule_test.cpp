// The mass-storage fingerprint module through the facade: COS type 33 over the
// fake transport at device type 34, the module peer behind the vendor command
// blocks (each write's block dropped, each read answered with the module's
// frame); the Pure COS type 46 and the bare 229.
#include <gtest/gtest.h>

#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSFeature_FPModule.h"
#include "COSAPI/commands/BaseAPIEx_FenorModule.h"
#include "COSAPI/device/DevAPI.h"
#include "COSAPI/device/SerialFPModuleDefaults.h"
#include "COSAPI/fingerprint/TestAPI.h"
#include "byte_runs.h"
#include "module_fp_test.h"
#include "usb_module_fixture.h"

using namespace qvtest;
using namespace fptest;

namespace {

const Bytes kKey = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};

Bytes Block(uint8_t op) {
    Bytes b(17, 0x00);
    b[0] = 0x10;
    b[1] = 0xEF;
    b[2] = op;
    return b;
}

class FenorModuleTest : public ModuleFPTest<UsbModuleTest> {
protected:
    FenorModuleTest() {
        peerOptions.tagged = false;
        peerOptions.writePrefix = 17;
    }
    void SetUp() override { Open(33, 34); }

    BaseAPIEx_FenorModule* fenor() const { return static_cast<BaseAPIEx_FenorModule*>(ctx->instance->m_pBaseAPI); }
    uint32_t Info(unsigned int flags, _COSAPI_DevInfo* info) { return COSAPI_GetDeviceInfo(ctx, nullptr, flags, info); }

    // The read transfers, in order.
    std::vector<FakeTransport::Transfer> Reads() const {
        std::vector<FakeTransport::Transfer> out;
        for (const auto& t : fake->Sends())
            if (t.direction == DEVIO_DIRECTION_READ) out.push_back(t);
        return out;
    }
    // A status the module answers to cmd the first n times, then its own handler.
    void AnswerFirst(uint8_t cmd, int n, uint8_t status) {
        auto next = module->table().GetHandler(cmd);
        auto left = std::make_shared<int>(n);
        module->table().SetHandler(cmd, [next, left, status](sim::State& s, const sim::Request& r) {
            if (*left > 0) {
                --*left;
                return sim::Reply::Status(status);
            }
            return next(s, r);
        });
    }
};

_COSAPI_EnrollFPMessage Enroll(uint64_t slot) {
    return EnrollOf(slot, 3);
}

}  // namespace

// Connect reads the parameters and the IV, plain, each command a vendor
// write with the frame and a vendor read of 1,000 bytes.
TEST_F(FenorModuleTest, ConnectReadsParametersAndIV) {
    Make(33, 34);
    ASSERT_EQ(COSAPI_Connect(&element, nullptr, &ctx), COSRet::OK);
    ExpectPlainConnect(fenor());
    const auto sends = fake->Sends();
    ASSERT_EQ(sends.size(), 4u);
    for (size_t i = 0; i < sends.size(); i += 2) {
        EXPECT_EQ(sends[i].direction, uint32_t(DEVIO_DIRECTION_WRITE));
        EXPECT_EQ(Bytes(sends[i].sent.begin(), sends[i].sent.begin() + 17), Block(0x01));
        EXPECT_EQ(sends[i + 1].direction, uint32_t(DEVIO_DIRECTION_READ));
        EXPECT_EQ(sends[i + 1].sent, Block(0x02));
        EXPECT_EQ(sends[i + 1].recvCapacity, 1000u);
    }
    ASSERT_NE(fenor()->m_pFeature, nullptr);
}

TEST_F(FenorModuleTest, DeviceInformationWithoutModuleVersion) {
    unsigned int mask = 0;
    ASSERT_EQ(ctx->instance->m_pDevAPI->getSupportedDevInfo(&mask), 0u);
    EXPECT_EQ(mask, 0x161818u);
    _COSAPI_DevInfo info;
    EXPECT_EQ(Info(COSAPI_DEVINFO_MODULEVERSION, &info), COSRet::NOT_SUPPORTED);
    EXPECT_TRUE(fake->Sends().empty());
    ASSERT_EQ(Info(mask, &info), 0u);
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0xA1, 0xB7, 0xA7}));
}

// Each operation's commands; the state polls carry 2,000 ms, images 60,000
// ms, every other command the caller's context (none here).
TEST_F(FenorModuleTest, FingerprintCommandsAndTheirTimeouts) {
    fp->Store(3, 1);
    FPOperations ops(ctx);
    const FPOpCase cases[] = {
        {FPOp::Enroll, {0x31}, 0, 0u},
        {FPOp::EnrollPoll, {0xF1}, 2000, COSRet::DEV_WAITING},
        {FPOp::VerifyOne, {0x32}, 0, 0u},
        {FPOp::VerifyPoll, {0xF1}, 2000, COSRet::DEV_WAITING},
        {FPOp::List, {0x1F}, 0, 0u},
        {FPOp::DeleteOne, {0x0C}, 0, 0u},
        {FPOp::DeleteAll, {0x0D}, 0, 0u},
        {FPOp::Abort, {0xF2}, 0, 0u},
        {FPOp::Calibrate, {}, 0, COSRet::NOT_SUPPORTED},
        {FPOp::Image0, {0x43}, 60000, 0u},
    };
    for (const FPOpCase& c : cases) {
        SCOPED_TRACE(FPOperations::Name(c.op));
        Clear();
        EXPECT_EQ(ops.Run(c.op), c.code);
        EXPECT_EQ(Commands(), c.commands);
        for (const auto& t : fake->Sends()) EXPECT_EQ(t.timeoutMs, c.timeoutMs);
    }
}

// A state poll repeats while the module asks for the command again: ten
// such answers are taken, the eleventh is the answer.
TEST_F(FenorModuleTest, StatePollRepeatsElevenExchangesAtMost) {
    const struct Case {
        int resends;
        bool verify;
        uint32_t code;
    } cases[] = {
        {10, false, 0u},
        {11, false, COSRet::DEV_RESEND_COMMAND},
        {10, true, 0u},
        {11, true, COSRet::DEV_RESEND_COMMAND},
    };
    // After the resends the module reports a match of slot 3.
    _COSAPI_EnrollFPMessage m = Enroll(4);
    ASSERT_EQ(COSAPI_EnrollFP(ctx, nullptr, &m), 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resends);
        Clear();
        module->table().SetHandler(0xF1, [](sim::State&, const sim::Request&) {
            return sim::Reply::Ok({0x00, 0x03, 0x01, 0xF4});
        });
        AnswerFirst(0xF1, c.resends, 0xFF);
        uint64_t count = 1;
        _COSAPI_VerifyFPResult result;
        COSAPI_InitVerifyFPResult(&result);
        const uint32_t ret = c.verify ? COSAPI_GetVerifyFPStateEx(ctx, nullptr, nullptr, &result, &count)
                                      : COSAPI_GetEnrollFPStateEx(ctx, nullptr, nullptr, nullptr);
        EXPECT_EQ(ret, c.code);
        EXPECT_EQ(module->table().CountOf(0xF1), std::min<size_t>(11, c.resends + 1));
    }
}

// The chunked capture reads each 0x47 answer with 3,500 bytes.
TEST_F(FenorModuleTest, ChunkedImageReadsWith3500Bytes) {
    const Bytes first = Counting(3400, 1);
    const Bytes second = Counting(100, 9);
    fp->SetChunkCapture({}, {first, second});
    uint64_t length = 0;
    ASSERT_EQ(COSAPI_GetSensorImage(ctx, nullptr, 3, nullptr, &length), 0u);
    EXPECT_EQ(length, 3500u);
    Clear();
    Bytes image(length);
    ASSERT_EQ(COSAPI_GetSensorImage(ctx, nullptr, 3, image.data(), &length), 0u);
    EXPECT_EQ(image, Cat(first, second));
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0x46, 0x47, 0x47, 0x47, 0xF2}));
    const auto reads = Reads();
    ASSERT_EQ(reads.size(), 5u);
    const size_t capacities[] = {1000, 3500, 3500, 3500, 1000};
    for (size_t i = 0; i < reads.size(); ++i) EXPECT_EQ(reads[i].recvCapacity, capacities[i]) << i;
}

// The session key goes whatever the feature record says; later frames are
// SM4; list verification and the self-check need no flag either.
TEST_F(FenorModuleTest, FeatureRecordGatesNothing) {
    SetFeatures(false);
    Close();
    Make(33, 34);
    SetFeatures(false);
    ASSERT_EQ(COSAPI_Connect(&element, nullptr, &ctx), COSRet::OK);
    ASSERT_NE(fenor()->m_pFeature, nullptr);
    EXPECT_FALSE(fenor()->m_pFeature->m_sm2CommKey);
    Clear();
    ASSERT_EQ(ctx->instance->m_pTestAPI->checkDeviceValid(ctx->hDev, nullptr), 0u);
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0x08}));

    fp->Store(3, 1);
    _COSAPI_FPRecord list[1] = {IndexRec(3)};
    _COSAPI_VerifyFPMessage m = VerifyList(list, 1);
    Clear();
    ASSERT_EQ(COSAPI_VerifyFP(ctx, nullptr, &m), 0u);
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0x33}));

    Clear();
    ASSERT_EQ(COSAPI_SetCommCryptKey(ctx, nullptr, kKey.data(), kKey.size()), 0u);
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0xB5}));
    EXPECT_EQ(fenor()->m_pCurCryptParam, &fenor()->m_cmdCryptParam);
    Clear();
    uint64_t count = 8;
    ASSERT_EQ(COSAPI_GetFPList(ctx, nullptr, nullptr, &count), 0u);
    const std::vector<sim::Request> taken = module->table().Requests();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_TRUE(taken[0].encrypted);
    EXPECT_EQ(taken[0].cmd, 0x1F);
}

// Mode 1 writes 0xFD with the guard code and reads nothing; other modes are
// refused.
TEST_F(FenorModuleTest, ToLoaderOnlyWrites) {
    dev->Update([](sim::DevState& s) { s.answersToLoader = true; });
    ASSERT_EQ(COSAPI_FPModule_ToLoader(ctx, nullptr, 0, 0), 0u);
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0xFD}));
    EXPECT_EQ(DataOf(0xFD)[0],
              Bytes(SerialFPModuleDefaults::kToLoaderGuard, SerialFPModuleDefaults::kToLoaderGuard + 4));
    const auto sends = fake->Sends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].direction, uint32_t(DEVIO_DIRECTION_WRITE));
    Clear();
    fake->FailNextSend(DevIoRet::TIMEOUT);
    EXPECT_EQ(COSAPI_FPModule_ToLoader(ctx, nullptr, 0, 0), COSRet::DEV_TIMEOUT) << "the write's result";
    EXPECT_EQ(COSAPI_FPModule_ToLoader_V2(ctx, nullptr, 0, 0), COSRet::ARGUMENTBAD);
}

// A refused enrollment start leaves the slot of the running one.
TEST_F(FenorModuleTest, RefusedEnrollStartKeepsTheRunningSlot) {
    _COSAPI_EnrollFPMessage first = Enroll(12);
    ASSERT_EQ(COSAPI_EnrollFP(ctx, nullptr, &first), 0u);
    module->table().SetHandler(0x31, [](sim::State&, const sim::Request&) { return sim::Reply::Status(0x0B); });
    _COSAPI_EnrollFPMessage second = Enroll(20);
    EXPECT_NE(COSAPI_EnrollFP(ctx, nullptr, &second), 0u);
    module->table().SetHandler(0xF1, [](sim::State&, const sim::Request&) { return sim::Reply::Ok(); });
    _COSAPI_FPRecord record;
    COSAPI_InitFPRecord(&record);
    ASSERT_EQ(COSAPI_GetEnrollFPStateEx(ctx, nullptr, nullptr, &record), 0u);
    EXPECT_EQ(record.type, COSAPI_FPDATA_INDEX);
    EXPECT_EQ(record.index, 12u);
}

// 46: no fingerprint object, nothing at connect, prepared frames passed
// through by sendCommand only; 229: the bare device object.
TEST_F(FenorModuleTest, PureAndBareCosTypes) {
    Close();
    Make(46, 34);
    ASSERT_EQ(COSAPI_Connect(&element, nullptr, &ctx), COSRet::OK);
    EXPECT_TRUE(Commands().empty());
    _COSAPI_EnrollFPMessage m = Enroll(1);
    EXPECT_EQ(COSAPI_EnrollFP(ctx, nullptr, &m), COSRet::NOT_SUPPORTED);
    uint64_t count = 0;
    EXPECT_EQ(COSAPI_GetFPList(ctx, nullptr, nullptr, &count), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(ctx->instance->m_pTestAPI, nullptr);
    _COSAPI_DevInfo info;
    EXPECT_EQ(Info(COSAPI_DEVINFO_SERIALNUMBER, &info), COSRet::NOT_SUPPORTED);
    const Bytes prepared = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA1};
    unsigned char reply[256];
    unsigned long replyLen = sizeof(reply);
    ASSERT_EQ(COSAPI_SendCommand(ctx, nullptr, prepared.data(), prepared.size(), reply, &replyLen), 0u);
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0xA1}));
    EXPECT_EQ(replyLen, 8u + 1 + 38) << "the reply frame less its CRC";
    replyLen = sizeof(reply);
    EXPECT_EQ(COSAPI_SendCommandEx(ctx, nullptr, COSAPI_CMDSET_TYPE_BINSTREAM, prepared.data(), prepared.size(), reply,
                                   &replyLen),
              COSRet::NOT_SUPPORTED);

    Close();
    Make(229, 123);
    ASSERT_EQ(COSAPI_Connect(&element, nullptr, &ctx), COSRet::OK);
    EXPECT_EQ(ctx->instance->m_pFPAPI, nullptr);
    EXPECT_EQ(Info(0, &info), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_SendCommand(ctx, nullptr, prepared.data(), prepared.size(), reply, &replyLen),
              COSRet::NOT_SUPPORTED);
    EXPECT_TRUE(fake->Sends().empty());
}
