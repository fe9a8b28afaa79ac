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

enum class Family { Pure, Module, RecordLoader, BlockLoader };

struct MaskCase {
    Family family;
    unsigned int flags;
    uint32_t ret;
    std::vector<uint8_t> commands;  // module commands, in order
};

class DevInfoMaskTest : public devtest::SimModuleTest, public ::testing::WithParamInterface<MaskCase> {
protected:
    std::unique_ptr<DevAPI> Make(Family f) {
        switch (f) {
        case Family::Pure: return std::make_unique<DevAPI_SerialMOCFPModulePure>(&sender);
        case Family::Module: return std::make_unique<DevAPI_SerialMOCFPModule>(&sender, 20);
        case Family::RecordLoader: return std::make_unique<DevAPI_SerialFPLoader>(&sender);
        case Family::BlockLoader: return std::make_unique<DevAPI_SerialFP2Loader>(&sender);
        }
        return nullptr;
    }
};

TEST_P(DevInfoMaskTest, AnswerAndCommands) {
    const MaskCase& c = GetParam();
    loader.SetActive(true);
    std::unique_ptr<DevAPI> api = Make(c.family);
    _COSAPI_DevInfo info{};
    EXPECT_EQ(api->getDeviceInfo(hDev, &ctx, c.flags, &info), c.ret);
    // A command the module answers marks the end of what was sent.
    DevAPI_SerialMOCFPModule probe(&sender, 20);
    _COSAPI_DevInfo probed{};
    ASSERT_EQ(probe.getDeviceInfo(hDev, &ctx, COSAPI_DEVINFO_ENROLLTIMES, &probed), 0u);
    std::vector<uint8_t> sent = Commands();
    ASSERT_FALSE(sent.empty());
    sent.pop_back();
    EXPECT_EQ(sent, c.commands);
}

constexpr unsigned int kAllModule = 0x169818;
const std::vector<uint8_t> kNone;

INSTANTIATE_TEST_SUITE_P(
    Families, DevInfoMaskTest,
    ::testing::Values(
        // Match-on-chip module: set 0x169818.
        MaskCase{Family::Module, 0, 0, kNone}, MaskCase{Family::Module, COSAPI_DEVINFO_SERIALNUMBER, 0, {0xA1}},
        MaskCase{Family::Module,
                 COSAPI_DEVINFO_COSVERSION | COSAPI_DEVINFO_FPCAPACITY | COSAPI_DEVINFO_FPSTARTINDEX,
                 0,
                 {0xA1}},
        MaskCase{Family::Module, COSAPI_DEVINFO_ENROLLTIMES, 0, {0xB7}},
        MaskCase{Family::Module, COSAPI_DEVINFO_ENROLLPHASETIMES, 0, {0xB7}},
        MaskCase{Family::Module, COSAPI_DEVINFO_PRODUCTID, 0, kNone},
        MaskCase{Family::Module, COSAPI_DEVINFO_MODULEVERSION, 0, {0xA9}},
        MaskCase{Family::Module, kAllModule, 0, {0xA1, 0xB7, 0xA9}},
        MaskCase{Family::Module, COSAPI_DEVINFO_COSTYPE, COSRet::NOT_SUPPORTED, kNone},
        MaskCase{Family::Module, kAllModule | COSAPI_DEVINFO_MODULEDATA, COSRet::NOT_SUPPORTED, kNone},
        MaskCase{Family::Module, COSAPI_DEVINFO_EXTINFO, COSRet::NOT_SUPPORTED, kNone},
        MaskCase{Family::Module, COSAPI_DEVINFO_DEVICETEXT, COSRet::NOT_SUPPORTED, kNone},
        MaskCase{Family::Module, 0x80000000u, COSRet::NOT_SUPPORTED, kNone},
        // Pure class: no set; the request is refused whatever it asks.
        MaskCase{Family::Pure, 0, COSRet::NOT_SUPPORTED, kNone},
        MaskCase{Family::Pure, COSAPI_DEVINFO_SERIALNUMBER, COSRet::NOT_SUPPORTED, kNone},
        // Record-stream loader: COS version only.
        MaskCase{Family::RecordLoader, 0, 0, kNone},
        MaskCase{Family::RecordLoader, COSAPI_DEVINFO_COSVERSION, 0, {0xEE}},
        MaskCase{Family::RecordLoader, COSAPI_DEVINFO_COSVERSION | COSAPI_DEVINFO_SERIALNUMBER, COSRet::NOT_SUPPORTED,
                 kNone},
        // Encrypted-block loader: module version only.
        MaskCase{Family::BlockLoader, 0, 0, kNone},
        MaskCase{Family::BlockLoader, COSAPI_DEVINFO_MODULEVERSION, 0, {0xEE}},
        MaskCase{Family::BlockLoader, COSAPI_DEVINFO_COSVERSION, COSRet::NOT_SUPPORTED, kNone}));

}  // namespace
