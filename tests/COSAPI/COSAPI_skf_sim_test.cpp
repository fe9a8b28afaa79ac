// The serial smart keys (COS types 195 and 219) through the facade on the
// simulated module in its smart-key mode: connect, device information,
// enrolment, verification, list, delete, abort, the SKF object's random
// bytes and a row scripted through the control socket.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPIFamilies.h"
#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/skf/SKFAPI.h"
#include "fp_poll.h"
#include "sim_pty_fixture.h"
#include "simmodule/control_client.h"
#include "simmodule/dev_commands.h"
#include "simmodule/fp_commands.h"
#include "simmodule/sim_control.h"
#include "simmodule/sim_module.h"
#include "simmodule/skf_commands.h"
#include "temp_dir.h"

namespace {

using namespace qvtest::sim;
using qvtest::Bytes;

// Each instance starts its own simulator and connects to it with the COS type given as the suite
// parameter, so every test begins with a live context in ctx.
class SkfFacadeTest : public ::testing::TestWithParam<_COSAPI_COSTYPE> {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(sim.Start(Options(), &why)) << why;
        _COSAPI_ENUM_ELEMENT e;
        std::memset(&e, 0, sizeof(e));
        e.cosType = GetParam();
        const std::string path = sim.PortPath();
        // The path must be strictly shorter than devName: the memset above then leaves at least
        // one zero byte after the copied characters to end the string.
        ASSERT_LT(path.size(), sizeof(e.devName));
        std::memcpy(e.devName, path.c_str(), path.size());
        _cosDeviceContext settings = qvtest::SerialModuleSettings();
        ASSERT_EQ(COSAPI_Connect(&e, &settings, &ctx), COSRet::OK);
    }
    // ctx is null when SetUp failed before connecting or when a test disconnected by itself; the
    // disconnect runs before Stop, while the simulator still serves the port.
    void TearDown() override {
        if (ctx != nullptr) {
            EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COSRet::OK);
        }
        sim.Stop();
    }

    // Apdus() lists every APDU the simulated key has received in order; an empty Bytes comes back
    // when none has arrived yet.
    Bytes LastApdu() const {
        std::vector<Bytes> a = key->Apdus();
        return a.empty() ? Bytes() : a.back();
    }

    // Enrols finger 7 in two presses; the new record comes back.
    uint32_t Enrol(_COSAPI_FPRecord* created) {
        // Two presses are needed, which matches the two presses queued below once the enrolment
        // has started.
        dev.Update([](DevState& d) { d.enrollTimes = 2; });
        _COSAPI_EnrollFPMessage enroll;
        COSAPI_InitEnrollFPMessage(&enroll);
        uint32_t ret = COSAPI_EnrollFP(ctx, nullptr, &enroll);
        if (ret == COSRet::OK) {
            fp->AddPresses({Press::Finger(7), Press::Finger(7)});
            ret = qvtest::PollUntilDone([&] { return COSAPI_GetEnrollFPState(ctx, nullptr, created); });
        }
        // The message is freed whether or not the enrolment succeeded.
        COSAPI_FreeEnrollFPMessage(&enroll);
        return ret;
    }

    // Declaration order is construction order: dev, fp and key are built from sim, and key also
    // takes fp and dev, so these members must stay in this order.
    SimModule sim;
    DevCommands dev{sim};
    std::shared_ptr<FpModel> fp = FpModel::InstallIn(sim);
    std::shared_ptr<SkfKey> key = SkfKey::InstallIn(sim, fp, &dev);
    _COSAPIContext* ctx = nullptr;
};

TEST_P(SkfFacadeTest, DeviceInformation) {
    // The two firmware bytes should come back as the first two bytes of ulCOSVersion, followed by
    // two zero bytes (checked below).
    key->SetFirmwareVersion(0x01, 0x02);
    dev.Update([](DevState& d) { d.version = Bytes(127, 'v'); });
    const uint32_t flags = COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_COSVERSION | COSAPI_DEVINFO_MODULEVERSION;
    _COSAPI_DevInfo info;
    std::memset(&info, 0, sizeof(info));
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, flags, &info), COSRet::OK);
    const uint8_t version[4] = {0x01, 0x02, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(&info.ulCOSVersion, version, 4), 0);
    // Takes a copy of the whole simulator state so the serial the module reports can be compared
    // with it.
    const State st = sim.WithState([](State& s) { return s; });
    EXPECT_EQ(std::memcmp(info.pbSerialNumber, st.serial.data(), sizeof(info.pbSerialNumber)), 0);
    EXPECT_EQ(std::string(info.szModuleVersion), std::string(127, 'v'));

    // 128 bytes of version text: refused after the other fields are filled.
    dev.Update([](DevState& d) { d.version = Bytes(128, 'w'); });
    // Zeroed again, so any field found filled afterwards was written by the failing call.
    std::memset(&info, 0, sizeof(info));
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, flags, &info), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(std::memcmp(&info.ulCOSVersion, version, 4), 0);
}

TEST_P(SkfFacadeTest, EnrolVerifyListDeleteAbort) {
    _COSAPI_FPRecord created;
    COSAPI_InitFPRecord(&created);
    // The first enrolment on an empty model lands in index 0, and the model records slot 0.
    ASSERT_EQ(Enrol(&created), COSRet::OK);
    EXPECT_EQ(created.type, COSAPI_FPDATA_INDEX);
    EXPECT_EQ(created.index, 0u);
    EXPECT_EQ(fp->Slots().count(0), 1u);

    // A match without authentication: its own code, with the matched record.
    key->SetMatchState(0xF8);
    _COSAPI_VerifyFPMessage verify;
    COSAPI_InitVerifyFPMessage(&verify);
    verify.mode = COSAPI_VERIFY_ONE;
    COSAPI_InitFPRecord_Index(&verify.record, 0);
    ASSERT_EQ(COSAPI_VerifyFP(ctx, nullptr, &verify), COSRet::OK);
    fp->AddPress(Press::Finger(7));
    _COSAPI_VerifyFPResult result;
    COSAPI_InitVerifyFPResult(&result);
    // The result record is preset to the index form before polling; results gives room for one
    // match and returns how many were written.
    result.record.type = COSAPI_FPDATA_INDEX;
    uint64_t results = 1;
    EXPECT_EQ(qvtest::PollUntilDone([&] { return COSAPI_GetVerifyFPState(ctx, nullptr, &result, &results); }),
              COSRet::DEV_FP_VERIFY_OK_WITHOUT_AUTH);
    EXPECT_EQ(results, 1u);
    EXPECT_EQ(result.record.index, 0u);

    _COSAPI_FPRecord* list = nullptr;
    // Room for four records is allocated; listed passes that capacity in and comes back as the
    // count actually listed.
    ASSERT_EQ(COSAPI_NewFPRecord(4, &list), COSRet::OK);
    uint64_t listed = 4;
    ASSERT_EQ(COSAPI_GetFPList(ctx, nullptr, list, &listed), COSRet::OK);
    ASSERT_EQ(listed, 1u);
    EXPECT_EQ(list[0].index, 0u);
    COSAPI_DeleteFPRecord(list, 4);

    _COSAPI_FPRecord four;
    COSAPI_InitFPRecord_Index(&four, 4);
    // Index 4 was never enrolled, yet the delete still answers OK; the exact APDU it sent is
    // compared byte for byte.
    EXPECT_EQ(COSAPI_DeleteFP(ctx, nullptr, &four, 1), COSRet::OK);
    EXPECT_EQ(LastApdu(), Bytes({0x80, 0xF3, 0x05, 0x00, 0x00, 0x00, 0x00}));

    // The threaded key writes the abort alone: the key may take it after the call returns.
    EXPECT_EQ(COSAPI_AbortFP(ctx, nullptr), COSRet::OK);
    const Bytes abort = {0x80, 0xF4, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_TRUE(qvtest::WaitFor([&] { return LastApdu() == abort; }));
    COSAPI_FreeVerifyFPMessage(&verify);
    COSAPI_FreeVerifyFPResult(&result);
}

// The connection's SKF object draws random bytes; a row added through the
// control socket is answered byte-exact.
TEST_P(SkfFacadeTest, SKFRandomAndScriptedRow) {
    // The SKF object is reached through the connection's instance and is driven directly, without
    // the facade.
    SKFAPI* skf = ctx->instance->m_pSKFAPI;
    ASSERT_NE(skf, nullptr);
    unsigned char out[16];
    ASSERT_EQ(skf->genRandom(ctx->hDev, nullptr, out, sizeof(out)), COSRet::OK);
    // The APDU that genRandom sent is kept so that the same bytes can be scripted as a row below.
    const Bytes apdu = LastApdu();
    ASSERT_FALSE(apdu.empty());
    EXPECT_EQ(apdu[1], 0x50);

    SimControl control(sim, fp.get(), &dev, key.get());
    qvtest::TempDir dir;
    const std::string path = dir.file("sim.sock");
    ControlServer server(control);
    std::string why;
    ASSERT_TRUE(server.Start(path, &why)) << why;
    ControlClient client;
    ASSERT_TRUE(client.Open(path, &why)) << why;
    const Bytes fixed = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                         0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    // The row maps that exact APDU to the fixed 16 bytes with status word 0x9000, so the next
    // identical request receives those bytes in place of random ones.
    ASSERT_TRUE(AddApduRows(client, {{apdu, fixed, 0x9000}}, &why)) << why;
    ASSERT_EQ(skf->genRandom(ctx->hDev, nullptr, out, sizeof(out)), COSRet::OK);
    EXPECT_EQ(Bytes(out, out + sizeof(out)), fixed);
    // The server is stopped inside the test, before TearDown stops the simulator.
    server.Stop();
}

INSTANTIATE_TEST_SUITE_P(SerialKeys, SkfFacadeTest, ::testing::Values(195u, 219u));

// The threaded key (219): an abort from a second thread ends a running
// enrolment, and disconnecting while a worker runs returns.
using SkfThreadedTest = SkfFacadeTest;

// No enrolTimes are set and no press is queued, so the enrolment stays in DEV_WAITING until it is
// aborted.
TEST_P(SkfThreadedTest, AbortFromASecondThreadEndsTheWorker) {
    _COSAPI_EnrollFPMessage enroll;
    COSAPI_InitEnrollFPMessage(&enroll);
    ASSERT_EQ(COSAPI_EnrollFP(ctx, nullptr, &enroll), COSRet::OK);
    _COSAPI_FPRecord created;
    COSAPI_InitFPRecord(&created);
    EXPECT_EQ(COSAPI_GetEnrollFPState(ctx, nullptr, &created), COSRet::DEV_WAITING);
    uint32_t aborted = COSRet::UNKOWN;
    // The join comes before the check, so aborted is read only after the other thread has written
    // it.
    std::thread other([&] { aborted = COSAPI_AbortFP(ctx, nullptr); });
    other.join();
    EXPECT_EQ(aborted, COSRet::OK);
    EXPECT_FALSE(qvtest::FPRunning(
        qvtest::PollUntilDone([&] { return COSAPI_GetEnrollFPState(ctx, nullptr, &created); })));
    COSAPI_FreeEnrollFPMessage(&enroll);
}

TEST_P(SkfThreadedTest, DisconnectWhileAWorkerRuns) {
    _COSAPI_EnrollFPMessage enroll;
    COSAPI_InitEnrollFPMessage(&enroll);
    ASSERT_EQ(COSAPI_EnrollFP(ctx, nullptr, &enroll), COSRet::OK);
    // Disconnects while the enrolment worker still waits; ctx is cleared so that TearDown does not
    // disconnect a second time.
    EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COSRet::OK);
    ctx = nullptr;
    COSAPI_FreeEnrollFPMessage(&enroll);
}

INSTANTIATE_TEST_SUITE_P(ThreadedSerialKey, SkfThreadedTest, ::testing::Values(219u));

}  // namespace
