// The serial modules driven as sensors (match-on-host MOH 52 and MOH80 144,
// match-on-sensor 91, BIOS 102), through the facade on the simulated module
// playing the match-on-host model: connect, device information, and one case
// table of the operations over the four families.
#include "COSAPI/fingerprint/FPAPI_SModuleSensor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "sim_facade_fixture.h"
#include "simmodule/dev_commands.h"
#include "simmodule/moh_commands.h"
#include "wait_util.h"

namespace {

using qvtest::Bytes;
namespace sim = qvtest::sim;

struct Family {
    _COSAPI_COSTYPE cosType;
    const char* name;
    sim::ModuleModel model;
    bool frameImage;         // image type 4 is a raw frame
    bool sensorParams;       // sensor parameters read and written
    bool callerCalibration;  // calibration with the caller's time-out
    bool captureFrame;       // the object offers captureFrame
    bool calibratesLine;     // the connection starts with the line calibration
    uint32_t enrollPhaseTimes;
};

const Family kFamilies[] = {
    {52, "MOH", sim::ModuleModel::MatchOnHost, true, true, false, true, true, 15},
    {144, "MOH80", sim::ModuleModel::MatchOnHost80, true, true, false, false, false, 16},
    {91, "MOS", sim::ModuleModel::MatchOnHost, false, false, false, false, true, 15},
    {102, "BIOS", sim::ModuleModel::MatchOnHost, false, false, true, false, true, 15},
};

std::string NameOf(const ::testing::TestParamInfo<Family>& info) {
    return info.param.name;
}

class SensorFamilyTest : public qvtest::SimFacadeTest, public ::testing::WithParamInterface<Family> {
protected:
    void SetUp() override {
        sim::ConfigureDevice(GetParam().model, dev);
        moh = sim::MohModel::InstallIn(sim);
        StartModule();
        ASSERT_EQ(Connect(GetParam().cosType), COSRet::OK);
        sim.ClearLog();
    }

    BaseAPIEx_SerialFPModule* Sender() const {
        return static_cast<BaseAPIEx_SerialFPModule*>(conn->instance->m_pBaseAPI);
    }

    sim::DevCommands dev{sim};
    std::shared_ptr<sim::MohModel> moh;
};

INSTANTIATE_TEST_SUITE_P(Families, SensorFamilyTest, ::testing::ValuesIn(kFamilies), NameOf);

// The connection: MOH modules calibrate the line first, the MOH80 module does
// not; device information and the IV follow; the IV is kept for encrypted frames.
TEST_P(SensorFamilyTest, ConnectPreparesTheModule) {
    ASSERT_EQ(Disconnect(), COSRet::OK);
    ASSERT_EQ(Connect(GetParam().cosType), COSRet::OK);
    const std::vector<uint8_t> want =
        GetParam().calibratesLine ? std::vector<uint8_t>{0xA5, 0xA1, 0xB1} : std::vector<uint8_t>{0xA1, 0xB1};
    EXPECT_EQ(Commands(), want);
    if (GetParam().calibratesLine) {
        EXPECT_TRUE(dev.Get().calibrationPatternOk);
    }
    const Bytes iv = sim.WithState([](sim::State& s) { return s.iv; });
    ASSERT_EQ(Sender()->m_cmdCryptParam.m_ivLen, iv.size());
    EXPECT_EQ(Bytes(Sender()->m_cmdCryptParam.m_iv, Sender()->m_cmdCryptParam.m_iv + iv.size()), iv);
    EXPECT_EQ(Sender()->m_pCurCryptParam, nullptr) << "frames stay plain";
}

// Capacity and first slot are constants (0xA1 is still read); the press
// counts come without a command.
TEST_P(SensorFamilyTest, DeviceInformationConstants) {
    _COSAPI_DevInfo info;
    const uint32_t flags = COSAPI_DEVINFO_FPCAPACITY | COSAPI_DEVINFO_FPSTARTINDEX | COSAPI_DEVINFO_ENROLLTIMES |
                           COSAPI_DEVINFO_ENROLLPHASETIMES;
    ASSERT_EQ(COSAPI_GetDeviceInfo(conn, &ctx, flags, &info), COSRet::OK);
    EXPECT_EQ(info.ulMaxFPCount, 1000u);
    EXPECT_EQ(info.ulFPStartIndex, 0u);
    EXPECT_EQ(info.ulEnrollTimes, 16u);
    EXPECT_EQ(info.ulEnrollPhaseTimes, GetParam().enrollPhaseTimes);
    EXPECT_EQ(Commands(), std::vector<uint8_t>{0xA1});

    sim.ClearLog();
    ASSERT_EQ(COSAPI_GetDeviceInfo(conn, &ctx, COSAPI_DEVINFO_ENROLLTIMES, &info), COSRet::OK);
    EXPECT_EQ(info.ulEnrollTimes, 16u);
    EXPECT_EQ(info.ulEnrollPhaseTimes, GetParam().enrollPhaseTimes);
    EXPECT_TRUE(Commands().empty()) << "no command for the press counts";
}

TEST_P(SensorFamilyTest, CalibrateAndAbort) {
    EXPECT_EQ(COSAPI_CalibrateFP(conn, &ctx), COSRet::OK);
    EXPECT_EQ(COSAPI_AbortFP(conn, &ctx), COSRet::OK);
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0x40, 0xF2}));
    EXPECT_EQ(moh->calibrations(), 1);
    EXPECT_EQ(moh->aborts(), 1);

    // A busy module is not asked again.
    moh->FailNext(0x40, 0xFF);
    EXPECT_EQ(COSAPI_CalibrateFP(conn, &ctx), COSRet::DEV_RESEND_COMMAND);
    EXPECT_EQ(sim.CountOf(0x40), 2u);
}

// Types 0 to 2 read the image of that type; 3 is refused everywhere; 4 is a
// raw frame (0x22 00) on the match-on-host modules and refused on the others.
TEST_P(SensorFamilyTest, SensorImagesOfEveryType) {
    const Bytes images[3] = {Bytes(300, 0x10), Bytes(20, 0x11), Bytes(7, 0x12)};
    for (int t = 0; t < 3; t++) moh->SetImage(t, images[t]);
    const Bytes frame = {0xF0, 0xF1, 0xF2};
    moh->SetFrame(frame);

    for (uint8_t type = 0; type <= 5; type++) {
        SCOPED_TRACE("type " + std::to_string(type));
        sim.ClearLog();
        std::vector<unsigned char> buf(512, 0xEE);
        uint64_t len = buf.size();
        const uint32_t ret = COSAPI_GetSensorImage(conn, &ctx, type, buf.data(), &len);
        EXPECT_EQ(COSAPI_GetSensorImage(conn, &ctx, type, buf.data(), nullptr), COSRet::ARGUMENTBAD);
        if (type <= 2) {
            ASSERT_EQ(ret, COSRet::OK);
            EXPECT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<long>(len)), images[type]);
            EXPECT_EQ(Commands(), std::vector<uint8_t>{static_cast<uint8_t>(0x43 + type)});
        } else if (type == 4 && GetParam().frameImage) {
            ASSERT_EQ(ret, COSRet::OK);
            EXPECT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<long>(len)), frame);
            EXPECT_EQ(DataOf(0x22), std::vector<Bytes>{Bytes{0x00}});
        } else {
            EXPECT_EQ(ret, COSRet::NOT_SUPPORTED);
            EXPECT_EQ(len, buf.size());
            EXPECT_TRUE(Commands().empty()) << "nothing sent";
        }
    }
}

// Two-call rule: a null buffer learns the length; a short buffer is refused
// and keeps its length.
TEST_P(SensorFamilyTest, ImageLengthByTwoCalls) {
    moh->SetImage(0, Bytes(25600, 0x5C));
    uint64_t len = 0;
    ASSERT_EQ(COSAPI_GetSensorImage(conn, &ctx, 0, nullptr, &len), COSRet::OK);
    EXPECT_EQ(len, 25600u);
    std::vector<unsigned char> buf(25599);
    len = buf.size();
    EXPECT_EQ(COSAPI_GetSensorImage(conn, &ctx, 0, buf.data(), &len), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 25599u);
}

TEST_P(SensorFamilyTest, SensorParameters) {
    const _COSAPI_FPSensorParam in = {0x101, 2, 3};
    _COSAPI_FPSensorParam out = {7, 8, 9};
    if (!GetParam().sensorParams) {
        EXPECT_EQ(COSAPI_SetFPSensorParam(conn, &ctx, &in), COSRet::NOT_SUPPORTED);
        EXPECT_EQ(COSAPI_GetFPSensorParam(conn, &ctx, &out), COSRet::NOT_SUPPORTED);
        EXPECT_TRUE(Commands().empty());
        return;
    }
    ASSERT_EQ(COSAPI_SetFPSensorParam(conn, &ctx, &in), COSRet::OK);
    Bytes want = {0x01, 0x02, 0x03};
    want.resize(16, 0x00);
    EXPECT_EQ(DataOf(0x47), std::vector<Bytes>{want});

    ASSERT_EQ(COSAPI_GetFPSensorParam(conn, &ctx, &out), COSRet::OK);
    EXPECT_EQ(out.param1, 200u);
    EXPECT_EQ(out.param2, 5u);
    EXPECT_EQ(out.param3, 255u);

    moh->SetParamReply({0x01, 0x02});
    out = {7, 8, 9};
    EXPECT_EQ(COSAPI_GetFPSensorParam(conn, &ctx, &out), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(out.param1, 7u);
    EXPECT_EQ(out.param2, 8u);
    EXPECT_EQ(out.param3, 9u);
    EXPECT_EQ(COSAPI_SetFPSensorParam(conn, &ctx, nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSAPI_GetFPSensorParam(conn, &ctx, nullptr), COSRet::ARGUMENTBAD);
}

TEST_P(SensorFamilyTest, RecordOperationsAreNotSupported) {
    _COSAPI_EnrollFPMessage enroll;
    std::memset(&enroll, 0, sizeof(enroll));
    enroll.record.type = COSAPI_FPDATA_INDEX;
    enroll.pressCount = 3;
    _COSAPI_VerifyFPMessage verify;
    std::memset(&verify, 0, sizeof(verify));
    verify.mode = COSAPI_VERIFY_ONE;
    verify.record.type = COSAPI_FPDATA_INDEX;
    _COSAPI_FPRecord records[4];
    std::memset(records, 0, sizeof(records));
    uint64_t count = 4;
    EXPECT_EQ(COSAPI_EnrollFP(conn, &ctx, &enroll), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_VerifyFP(conn, &ctx, &verify), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_GetFPList(conn, &ctx, records, &count), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_DeleteFP(conn, &ctx, records, 1), COSRet::NOT_SUPPORTED);
    EXPECT_TRUE(Commands().empty());
}

// Fault: a session key longer than the key block is refused before anything is sent.
TEST_P(SensorFamilyTest, LongSessionKeyIsRefused) {
    const unsigned char key[129] = {};
    EXPECT_EQ(COSAPI_SetCommCryptKey(conn, &ctx, key, sizeof(key)), COSRet::DATA_LEN_ERROR);
    EXPECT_TRUE(Commands().empty());
    EXPECT_EQ(Sender()->m_pCurCryptParam, nullptr);
}

// The raw frame of a mode, on the connection's object of the MOH module.
TEST_P(SensorFamilyTest, CaptureFrameOnTheObject) {
    auto* object = dynamic_cast<FPAPI_SerialMOHFPModule*>(conn->instance->m_pFPAPI);
    ASSERT_EQ(object != nullptr, GetParam().captureFrame);
    if (object == nullptr) return;
    moh->SetFrame({0x0A, 0x0B});
    unsigned char buf[8] = {};
    uint64_t len = sizeof(buf);
    ASSERT_EQ(object->captureFrame(conn->hDev, &ctx, 2, buf, &len), COSRet::OK);
    EXPECT_EQ(Bytes(buf, buf + len), (Bytes{0x0A, 0x0B}));
    EXPECT_EQ(DataOf(0x22), std::vector<Bytes>{Bytes{0x02}});
    EXPECT_EQ(object->captureFrame(conn->hDev, &ctx, 2, buf, nullptr), COSRet::ARGUMENTBAD);
}

// A calibration whose answer comes after the caller's time-out but well
// within the family's own: only the BIOS sensor waits as the caller says.
TEST_P(SensorFamilyTest, CalibrationTimeOut) {
    _cosDeviceContext shortCtx = ctx;
    shortCtx.timeoutMs = 200;
    sim::Faults faults;
    faults.late = 1;
    faults.lateMs = 700;
    sim.SetFaults(faults);
    const uint32_t want = GetParam().callerCalibration ? uint32_t(COSRet::DEV_TIMEOUT) : uint32_t(COSRet::OK);
    EXPECT_EQ(COSAPI_CalibrateFP(conn, &shortCtx), want);
    // The late answer does not reach the next command.
    EXPECT_EQ(COSAPI_AbortFP(conn, &ctx), COSRet::OK);
}

// Without an answer to the line calibration the MOH module does not connect;
// the MOH80 module never calibrates and connects.
class LineCalibrationIgnored : public qvtest::SimFacadeTest {
protected:
    void Start(sim::ModuleModel model) {
        sim::ConfigureDevice(model, dev);
        moh = sim::MohModel::InstallIn(sim);
        sim.SetHandler(0xA5, [](sim::State&, const sim::Request&) { return sim::Reply::None(); });
        StartModule();
    }

    sim::DevCommands dev{sim};
    std::shared_ptr<sim::MohModel> moh;
};

TEST_F(LineCalibrationIgnored, MOHDoesNotConnect) {
    Start(sim::ModuleModel::MatchOnHost);
    EXPECT_EQ(Connect(52), COSRet::DEV_TIMEOUT);
    EXPECT_EQ(conn, nullptr);
    EXPECT_TRUE(qvtest::WaitFor([&] { return sim.CountOf(0xA5) >= 1; }));
    EXPECT_EQ(sim.CountOf(0xA1), 0u);
}

TEST_F(LineCalibrationIgnored, MOH80Connects) {
    Start(sim::ModuleModel::MatchOnHost80);
    EXPECT_EQ(Connect(144), COSRet::OK);
    EXPECT_EQ(sim.CountOf(0xA5), 0u);
}

}  // namespace
