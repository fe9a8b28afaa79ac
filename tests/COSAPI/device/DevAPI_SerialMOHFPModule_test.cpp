// Serial match-on-host module management (MOH80 and MOH, and their Pure
// bases) against the simulated module with the match-on-host device settings.
#include "COSAPI/device/DevAPI_SerialMOHFPModule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/COSFeature_FPModule.h"
#include "COSAPI/device/SerialFPModuleDefaults.h"
#include "sim_fixture.h"
#include "simmodule/moh_commands.h"
#include "wait_util.h"

namespace {

using devtest::Bytes;
using qvtest::sim::Reply;
using qvtest::sim::Request;
using qvtest::sim::State;
namespace sim = qvtest::sim;

enum class MohKind { MOH80, MOH };

std::string MohKindName(const ::testing::TestParamInfo<MohKind>& info) {
    return info.param == MohKind::MOH80 ? "MOH80" : "MOH";
}

class SerialMOHTest : public devtest::SimModuleTest, public ::testing::WithParamInterface<MohKind> {
protected:
    void SetUp() override {
        const bool moh80 = GetParam() == MohKind::MOH80;
        // Both the simulated device settings and the api object are chosen by the test parameter
        // before the base SetUp runs. Each kind is built on the shared sender with its own
        // constructor argument.
        sim::ConfigureDevice(moh80 ? sim::ModuleModel::MatchOnHost80 : sim::ModuleModel::MatchOnHost, dev);
        if (moh80) api = std::make_unique<DevAPI_SerialMOH80FPModule>(&sender, 144);
        else api = std::make_unique<DevAPI_SerialMOHFPModule>(&sender, 52);
        SimModuleTest::SetUp();
    }

    bool MOH80() const { return GetParam() == MohKind::MOH80; }

    // Module version bytes whose rules turn the encryption flag on.
    void EnableEncryptionFeature() {
        sim.WithState([](State& s) { s.cosVersion = {{0x00, 0x01, 0x00, 0x02}}; });
    }

    uint32_t Init() {
        // The path sits in a zero-filled 512-byte buffer, and the whole buffer size is passed
        // rather than the string length.
        const unsigned char name[512] = "/dev/ttyQV0";
        return api->initdevice(hDev, &ctx, name, sizeof(name));
    }

    uint32_t Info(unsigned int flags, _COSAPI_DevInfo* info) {
        // The info struct is zeroed before each call, so any field the call does not fill reads as
        // 0.
        std::memset(info, 0, sizeof(*info));
        return api->getDeviceInfo(hDev, &ctx, flags, info);
    }

    // The api is held through the family base type so that every test body drives both kinds
    // through the same calls.
    std::unique_ptr<DevAPI_SerialModuleFamily> api;
};

// Every TEST_P below runs twice, once per kind, and MohKindName supplies the suffix of each test
// name.
INSTANTIATE_TEST_SUITE_P(Kinds, SerialMOHTest, ::testing::Values(MohKind::MOH80, MohKind::MOH), MohKindName);

// MOH calibrates the line before it reads the device information; MOH80 does
// not. Both keep the IV and hand the feature record to the sender.
TEST_P(SerialMOHTest, InitdeviceByKind) {
    ASSERT_EQ(Init(), COSRet::OK);
    const std::vector<uint8_t> want =
        MOH80() ? std::vector<uint8_t>{0xA1, 0xB1} : std::vector<uint8_t>{0xA5, 0xA1, 0xB1};
    EXPECT_EQ(Commands(), want);
    // No session key exists during init, so none of its requests may travel encrypted.
    for (const Request& r : sim.Requests()) EXPECT_FALSE(r.encrypted);
    const Bytes iv = sim.WithState([](State& s) { return s.iv; });
    ASSERT_EQ(sender.m_cmdCryptParam.m_ivLen, iv.size());
    EXPECT_EQ(Bytes(sender.m_cmdCryptParam.m_iv, sender.m_cmdCryptParam.m_iv + iv.size()), iv);
    EXPECT_EQ(sender.m_cmdCryptParam.m_algId, 3u);
    EXPECT_EQ(sender.m_cmdCryptParam.m_mode, 2u);
    EXPECT_NE(sender.m_pFeature, nullptr);
    // After init the current crypt parameter stays null, so commands go unencrypted until
    // setCommCryptKey points it at m_cmdCryptParam.
    EXPECT_EQ(sender.m_pCurCryptParam, nullptr);
}

TEST_P(SerialMOHTest, InitdeviceKeepsNoIVLongerThanItsBuffer) {
    // The 129-byte reply to 0xB1 exceeds the IV buffer. Init still succeeds, but it records an IV
    // length of zero instead of copying.
    sim.SetHandler(0xB1, [](State&, const Request&) { return Reply::Ok(Bytes(129, 0x42)); });
    ASSERT_EQ(Init(), COSRet::OK);
    EXPECT_EQ(sender.m_cmdCryptParam.m_ivLen, 0u);
}

// Capacity and first slot are constants, but the 0xA1 reply is read and checked.
TEST_P(SerialMOHTest, CapacityIsConstantAndTheReplyIsStillChecked) {
    sim.WithState([](State& s) {
        s.capacity = 50;
        // The simulator is given capacity 50 and first slot 1, yet the API reports 1000 and 0
        // below. This shows the reported values do not come from the reply.
        s.startIndex = 1;
    });
    _COSAPI_DevInfo info;
    ASSERT_EQ(Info(COSAPI_DEVINFO_FPCAPACITY | COSAPI_DEVINFO_COSVERSION, &info), COSRet::OK);
    EXPECT_EQ(info.ulMaxFPCount, 1000u);
    // Both requested fields are served by a single 0xA1 command.
    EXPECT_EQ(Commands(), std::vector<uint8_t>{0xA1});
    ASSERT_EQ(Info(COSAPI_DEVINFO_FPSTARTINDEX, &info), COSRet::OK);
    EXPECT_EQ(info.ulFPStartIndex, 0u);

    // A 37-byte 0xA1 reply fails the length check, so even a capacity-only query reports
    // RECEIVE_DATA_INVALID.
    sim.SetHandler(0xA1, [](State&, const Request&) { return Reply::Ok(Bytes(37, 0x01)); });
    EXPECT_EQ(Info(COSAPI_DEVINFO_FPCAPACITY, &info), COSRet::RECEIVE_DATA_INVALID);
}

TEST_P(SerialMOHTest, PressCountsWithoutACommand) {
    _COSAPI_DevInfo info;
    ASSERT_EQ(Info(COSAPI_DEVINFO_ENROLLTIMES, &info), COSRet::OK);
    EXPECT_EQ(info.ulEnrollTimes, 16u);
    EXPECT_EQ(info.ulEnrollPhaseTimes, MOH80() ? 16u : 15u);
    // Enroll counts come from constants, so no command reaches the module.
    EXPECT_TRUE(Commands().empty());
    unsigned int mask = 0;
    ASSERT_EQ(api->getSupportedDevInfo(&mask), COSRet::OK);
    // The supported-field mask is pinned exactly, so adding or dropping any field changes this
    // value.
    EXPECT_EQ(mask, 0x169818u);
}

// The commands go with the caller's context: a module slower than the
// reference's 300 ms still answers in time.
TEST_P(SerialMOHTest, CommandsUseTheCallersContext) {
    ctx.timeoutMs = 2000;
    sim::Faults faults;
    // Each reply is delayed 500 ms, over the 300 ms mentioned above but within the context's 2000
    // ms. Both commands succeed only if the context's time-out is used.
    faults.delayMs = 500;
    sim.SetFaults(faults);
    _COSAPI_DevInfo info;
    ASSERT_EQ(Info(COSAPI_DEVINFO_MODULEVERSION | COSAPI_DEVINFO_SERIALNUMBER, &info), COSRet::OK);
    EXPECT_STREQ(info.szModuleVersion, "QVSIM-FW-1.00");
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0xA1, 0xA9}));
}

// MOH80 never repeats a command: a busy module answers at once. MOH repeats
// as the reference does.
TEST_P(SerialMOHTest, BusyModule) {
    sim::Faults faults;
    // The module answers busy once. MOH resends 0xB4 and succeeds on the second try, while MOH80
    // returns DEV_RESEND_COMMAND after one attempt.
    faults.busy = 1;
    sim.SetFaults(faults);
    unsigned long len = 0;
    const unsigned char data[4] = {1, 2, 3, 4};
    EXPECT_EQ(api->signWithSM2(hDev, &ctx, data, sizeof(data), nullptr, &len),
              MOH80() ? uint32_t(COSRet::DEV_RESEND_COMMAND) : uint32_t(COSRet::OK));
    EXPECT_EQ(sim.CountOf(0xB4), MOH80() ? 1u : 2u);
}

// MOH80 reads the answer of the switch to the loader (and fails without
// one); MOH only writes it.
TEST_P(SerialMOHTest, SwitchToTheLoader) {
    // Mode 3 is rejected before anything is sent, while mode 1 below is accepted.
    EXPECT_EQ(api->toLoader(hDev, &ctx, 0ul, 0ul, 3u), COSRet::ARGUMENTBAD);
    EXPECT_TRUE(Commands().empty());
    ASSERT_EQ(api->toLoader(hDev, &ctx, 0ul, 0ul, 1u), COSRet::OK);
    // The test waits until the simulator has logged the request, because MOH returns without
    // reading an answer.
    ASSERT_TRUE(sim.WaitForRequests(1, qvtest::kDefaultWaitMs));
    const Bytes guard(SerialFPModuleDefaults::kToLoaderGuard,
                      SerialFPModuleDefaults::kToLoaderGuard + sizeof(SerialFPModuleDefaults::kToLoaderGuard));
    EXPECT_EQ(DataOf(0xFD), std::vector<Bytes>{guard});
    EXPECT_TRUE(dev.Get().inLoader);

    // A module that leaves without answering.
    dev.Update([](sim::DevState& d) {
        d.inLoader = false;
        d.answersToLoader = false;
    });
    // With no answer, MOH80's read runs out of time, while MOH, which only writes, still reports
    // OK.
    EXPECT_EQ(api->toLoader(hDev, &ctx, 0ul, 0ul, 1u), MOH80() ? uint32_t(COSRet::DEV_TIMEOUT) : uint32_t(COSRet::OK));
}

// Each kind sends its own clear guard block.
TEST_P(SerialMOHTest, ClearSendsTheKindsGuardBlock) {
    ASSERT_EQ(api->clearCOS(hDev, &ctx), COSRet::OK);
    EXPECT_TRUE(dev.Get().clearGuardOk);
    const unsigned char* guard =
        MOH80() ? SerialFPModuleDefaults::kClearGuardMOH80 : SerialFPModuleDefaults::kClearGuard;
    // The whole 128-byte guard of the kind's own table must arrive as the single 0xFE data block.
    EXPECT_EQ(DataOf(0xFE), std::vector<Bytes>{Bytes(guard, guard + 128)});
}

// A module that takes no wrapped key: MOH80 answers 0 and installs nothing,
// MOH refuses as the reference does; neither tells the module.
TEST_P(SerialMOHTest, SessionKeyWithoutTheEncryptionFeature) {
    ASSERT_EQ(Init(), COSRet::OK);
    // The log is cleared so Commands() shows only what the key call sends.
    sim.ClearLog();
    const unsigned char key[16] = {1};
    EXPECT_EQ(api->setCommCryptKey(hDev, &ctx, key, sizeof(key)),
              MOH80() ? uint32_t(COSRet::OK) : uint32_t(COSRet::NOT_SUPPORTED));
    EXPECT_EQ(sender.m_pCurCryptParam, nullptr);
    EXPECT_EQ(sender.m_cmdCryptParam.m_keyLen, 0u);
    EXPECT_TRUE(Commands().empty());
}

TEST_P(SerialMOHTest, SessionKeyIsWrappedForTheModule) {
    // This is set before Init, whose device-information read sees these version bytes and so turns
    // encryption on.
    EnableEncryptionFeature();
    ASSERT_EQ(Init(), COSRet::OK);
    sim.ClearLog();
    const unsigned char key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                   0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    ASSERT_EQ(api->setCommCryptKey(hDev, &ctx, key, sizeof(key)), COSRet::OK);
    EXPECT_EQ(Commands(), std::vector<uint8_t>{0xB5});
    // The wrapping command itself goes in clear, and only commands after it are encrypted.
    EXPECT_FALSE(sim.Requests()[0].encrypted);
    EXPECT_EQ(dev.Get().sessionKey, Bytes(key, key + 16));
    EXPECT_EQ(sender.m_pCurCryptParam, &sender.m_cmdCryptParam);

    _COSAPI_DevInfo info;
    ASSERT_EQ(Info(COSAPI_DEVINFO_MODULEVERSION, &info), COSRet::OK);
    EXPECT_TRUE(sim.Requests().back().encrypted);
    // The simulator decrypted the later command without error, so both sides hold the same key.
    EXPECT_EQ(sim.CryptErrors(), 0u);
}

// Fault: a key longer than the key block is refused before the module sees it.
TEST_P(SerialMOHTest, LongSessionKeyIsRefusedBeforeSending) {
    EnableEncryptionFeature();
    ASSERT_EQ(Init(), COSRet::OK);
    sim.ClearLog();
    // A 129-byte key exceeds the key block. It fails with DATA_LEN_ERROR, and the sender and
    // device state are left untouched.
    const unsigned char longKey[129] = {};
    EXPECT_EQ(api->setCommCryptKey(hDev, &ctx, longKey, sizeof(longKey)), COSRet::DATA_LEN_ERROR);
    EXPECT_TRUE(Commands().empty());
    EXPECT_EQ(sender.m_pCurCryptParam, nullptr);
    EXPECT_TRUE(dev.Get().sessionKey.empty());
}

// What each kind offers besides the shared operations.
TEST_P(SerialMOHTest, OperationsOfEachKind) {
    // Neither kind formats, and the call sends nothing, as the command list below confirms.
    EXPECT_EQ(api->formatDevice(hDev, &ctx, 0, nullptr, 0), COSRet::NOT_SUPPORTED);

    const unsigned char blob[3] = {9, 8, 7};
    EXPECT_EQ(api->importCommCryptKey(hDev, &ctx, blob, sizeof(blob)),
              MOH80() ? uint32_t(COSRet::OK) : uint32_t(COSRet::NOT_SUPPORTED));
    const unsigned char sn[4] = {'S', 'N', '0', '1'};
    EXPECT_EQ(api->writeSN(hDev, &ctx, sn, sizeof(sn)),
              MOH80() ? uint32_t(COSRet::NOT_SUPPORTED) : uint32_t(COSRet::OK));
    EXPECT_EQ(api->switchSerialParameter(hDev, &ctx, 115200, 0, 0, 0, 0),
              MOH80() ? uint32_t(COSRet::NOT_SUPPORTED) : uint32_t(COSRet::OK));
    EXPECT_EQ(api->calibrate_communication(hDev, &ctx),
              MOH80() ? uint32_t(COSRet::NOT_SUPPORTED) : uint32_t(COSRet::OK));
    // Unsupported calls send nothing. MOH80 sends only the import (0xB0); MOH sends 0xA2, 0xA0 and
    // 0xA5, in call order.
    const std::vector<uint8_t> want = MOH80() ? std::vector<uint8_t>{0xB0} : std::vector<uint8_t>{0xA2, 0xA0, 0xA5};
    EXPECT_EQ(Commands(), want);
    if (MOH80()) {
        EXPECT_EQ(dev.Get().importedBlob, Bytes(blob, blob + 3));
    } else {
        EXPECT_EQ(dev.Get().writtenSerial, Bytes(sn, sn + 4));
        // For 115200 the simulator records baud code 4.
        EXPECT_EQ(dev.Get().baudCode, 4);
        EXPECT_TRUE(dev.Get().calibrationPatternOk);
    }
}

// The Pure bases: MOH's has only the pass-through; MOH80's reads the device
// information, erases and switches to the loader, and takes no key.
class SerialMOHPureTest : public devtest::SimModuleTest {};

TEST_F(SerialMOHPureTest, PureBasesOfTheMatchOnHostModules) {
    DevAPI_SerialMOHFPModulePure moh(&sender);
    // The mask is preset to a nonzero value so a reported 0 proves the call overwrote it.
    unsigned int mask = 0xFFFF;
    ASSERT_EQ(moh.getSupportedDevInfo(&mask), COSRet::OK);
    EXPECT_EQ(mask, 0u);
    _COSAPI_DevInfo info;
    EXPECT_EQ(moh.getDeviceInfo(hDev, &ctx, COSAPI_DEVINFO_FPCAPACITY, &info), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(moh.toLoader(hDev, &ctx, 0ul, 0ul, 1u), COSRet::NOT_SUPPORTED);
    // initdevice accepts a null name with zero length here.
    EXPECT_EQ(moh.initdevice(hDev, &ctx, nullptr, 0), COSRet::OK);
    EXPECT_EQ(moh.clearCOS(hDev, &ctx), COSRet::NOT_SUPPORTED);
    const unsigned char frame[] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA9};
    unsigned char reply[256];
    // replyLen goes in as the buffer capacity and comes back as the reply length.
    unsigned long replyLen = sizeof(reply);
    EXPECT_EQ(moh.sendCommand(hDev, &ctx, frame, sizeof(frame), reply, &replyLen), COSRet::OK);
    // The prepared frame is passed through unchanged, and the simulator sees its command byte
    // 0xA9.
    EXPECT_EQ(Commands(), std::vector<uint8_t>{0xA9});

    // The second half switches the simulator to the MOH80 settings and clears the log, so the
    // command list below belongs to moh80 alone.
    sim::ConfigureDevice(sim::ModuleModel::MatchOnHost80, dev);
    sim.ClearLog();
    DevAPI_SerialMOH80FPModulePure moh80(&sender);
    ASSERT_EQ(moh80.getDeviceInfo(hDev, &ctx, COSAPI_DEVINFO_FPCAPACITY, &info), COSRet::OK);
    EXPECT_EQ(info.ulMaxFPCount, 1000u);
    EXPECT_EQ(moh80.clearCOS(hDev, &ctx), COSRet::OK);
    EXPECT_EQ(moh80.initdevice(hDev, &ctx, nullptr, 0), COSRet::OK);
    unsigned long len = 0;
    EXPECT_EQ(moh80.signWithSM2(hDev, &ctx, frame, 1, nullptr, &len), COSRet::NOT_SUPPORTED);
    const unsigned char key[16] = {1};
    EXPECT_EQ(moh80.setCommCryptKey(hDev, &ctx, key, sizeof(key)), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(moh80.toLoader(hDev, &ctx, 0ul, 0ul, 1u), COSRet::OK);
    // Only getDeviceInfo, clearCOS and toLoader reach the module, in that order. initdevice,
    // signWithSM2 and setCommCryptKey send nothing.
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0xA1, 0xFE, 0xFD}));
}

}  // namespace
