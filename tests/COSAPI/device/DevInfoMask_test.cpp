// The device-information rule across the serial families: each family's set
// of fields, the requested flags, the answer and the commands sent.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/device/DevAPI_SerialFP2Loader.h"
#include "COSAPI/device/DevAPI_SerialFPLoader.h"
#include "COSAPI/device/DevAPI_SerialMOCFPModule.h"
#include "sim_fixture.h"

namespace {

// Selects which of the four serial device classes Make builds; each value maps to exactly one
// constructor in the switch below.
enum class MaskFamily { Pure, Module, RecordLoader, BlockLoader };

// One table row: the family, the flags passed to getDeviceInfo, the expected return code, and the
// commands the call must send, with the probe's own closing command already removed.
struct MaskCase {
    MaskFamily family;
    unsigned int flags;
    uint32_t ret;
    std::vector<uint8_t> commands;  // module commands, in order
};

class DevInfoMaskTest : public devtest::SimModuleTest, public ::testing::WithParamInterface<MaskCase> {
protected:
    // Builds a fresh device object on the fixture's shared sender, so every command lands in the
    // same log that Commands() reads. The Module family alone takes a second constructor argument.
    // nullptr is reached only for a value outside the four enumerators.
    std::unique_ptr<DevAPI> Make(MaskFamily f) {
        switch (f) {
        case MaskFamily::Pure: return std::make_unique<DevAPI_SerialMOCFPModulePure>(&sender);
        case MaskFamily::Module: return std::make_unique<DevAPI_SerialMOCFPModule>(&sender, 20);
        case MaskFamily::RecordLoader: return std::make_unique<DevAPI_SerialFPLoader>(&sender);
        case MaskFamily::BlockLoader: return std::make_unique<DevAPI_SerialFP2Loader>(&sender);
        }
        return nullptr;
    }
};

TEST_P(DevInfoMaskTest, AnswerAndCommands) {
    const MaskCase& c = GetParam();
    loader.SetActive(true);
    std::unique_ptr<DevAPI> api = Make(c.family);
    _COSAPI_DevInfo info{};
    // info starts zeroed. The row's ret is checked for every family, including the refusals.
    EXPECT_EQ(api->getDeviceInfo(hDev, &ctx, c.flags, &info), c.ret);
    // A command the module answers marks the end of what was sent.
    DevAPI_SerialMOCFPModule probe(&sender, 20);
    _COSAPI_DevInfo probed{};
    // ENROLLTIMES is a request the Module family answers with the single command 0xB7. Its command
    // is therefore always the last entry in the log.
    ASSERT_EQ(probe.getDeviceInfo(hDev, &ctx, COSAPI_DEVINFO_ENROLLTIMES, &probed), 0u);
    std::vector<uint8_t> sent = Commands();
    ASSERT_FALSE(sent.empty());
    // Drops the probe's command so that only the tested call's commands remain. Example: Module
    // with SERIALNUMBER logs {0xA1, 0xB7}, which leaves {0xA1}. The ASSERT above keeps pop_back
    // off an empty vector.
    sent.pop_back();
    EXPECT_EQ(sent, c.commands);
}

// Every field the Module family accepts. Adding any other bit, such as MODULEDATA, turns the whole
// request into NOT_SUPPORTED with nothing sent.
constexpr unsigned int kAllModule = 0x169818;
const std::vector<uint8_t> kNone;

// Every NOT_SUPPORTED row expects no command, so a refusal comes before any traffic. Fields that
// share a command send it once: COSVERSION, FPCAPACITY and FPSTARTINDEX together send a single
// 0xA1. Flags 0 succeed silently except on Pure.
INSTANTIATE_TEST_SUITE_P(
    Families, DevInfoMaskTest,
    ::testing::Values(
        // Match-on-chip module: set 0x169818.
        MaskCase{MaskFamily::Module, 0, 0, kNone}, MaskCase{MaskFamily::Module, COSAPI_DEVINFO_SERIALNUMBER, 0, {0xA1}},
        MaskCase{MaskFamily::Module,
                 COSAPI_DEVINFO_COSVERSION | COSAPI_DEVINFO_FPCAPACITY | COSAPI_DEVINFO_FPSTARTINDEX,
                 0,
                 {0xA1}},
        MaskCase{MaskFamily::Module, COSAPI_DEVINFO_ENROLLTIMES, 0, {0xB7}},
        MaskCase{MaskFamily::Module, COSAPI_DEVINFO_ENROLLPHASETIMES, 0, {0xB7}},
        MaskCase{MaskFamily::Module, COSAPI_DEVINFO_PRODUCTID, 0, kNone},
        MaskCase{MaskFamily::Module, COSAPI_DEVINFO_MODULEVERSION, 0, {0xA9}},
        MaskCase{MaskFamily::Module, kAllModule, 0, {0xA1, 0xB7, 0xA9}},
        MaskCase{MaskFamily::Module, COSAPI_DEVINFO_COSTYPE, COSRet::NOT_SUPPORTED, kNone},
        MaskCase{MaskFamily::Module, kAllModule | COSAPI_DEVINFO_MODULEDATA, COSRet::NOT_SUPPORTED, kNone},
        MaskCase{MaskFamily::Module, COSAPI_DEVINFO_EXTINFO, COSRet::NOT_SUPPORTED, kNone},
        MaskCase{MaskFamily::Module, COSAPI_DEVINFO_DEVICETEXT, COSRet::NOT_SUPPORTED, kNone},
        MaskCase{MaskFamily::Module, 0x80000000u, COSRet::NOT_SUPPORTED, kNone},
        // Pure class: no set; the request is refused whatever it asks.
        MaskCase{MaskFamily::Pure, 0, COSRet::NOT_SUPPORTED, kNone},
        MaskCase{MaskFamily::Pure, COSAPI_DEVINFO_SERIALNUMBER, COSRet::NOT_SUPPORTED, kNone},
        // Record-stream loader: COS version only.
        MaskCase{MaskFamily::RecordLoader, 0, 0, kNone},
        MaskCase{MaskFamily::RecordLoader, COSAPI_DEVINFO_COSVERSION, 0, {0xEE}},
        MaskCase{MaskFamily::RecordLoader, COSAPI_DEVINFO_COSVERSION | COSAPI_DEVINFO_SERIALNUMBER, COSRet::NOT_SUPPORTED,
                 kNone},
        // Encrypted-block loader: module version only.
        MaskCase{MaskFamily::BlockLoader, 0, 0, kNone},
        MaskCase{MaskFamily::BlockLoader, COSAPI_DEVINFO_MODULEVERSION, 0, {0xEE}},
        MaskCase{MaskFamily::BlockLoader, COSAPI_DEVINFO_COSVERSION, COSRet::NOT_SUPPORTED, kNone}));

}  // namespace
