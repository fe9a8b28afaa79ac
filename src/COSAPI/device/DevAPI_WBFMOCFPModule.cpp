#include "COSAPI/device/DevAPI_WBFMOCFPModule.h"

#include "COSAPI/device/DevAPI_ModuleFamily_impl.h"

template class DevAPI_ModuleFamily<WBFModuleExchange>;

namespace {

constexpr unsigned int kMask = kModuleDevInfo | COSAPI_DEVINFO_MODULEVERSION | COSAPI_DEVINFO_MODULEDATA;
static_assert(kMask == 0x369818u, "device information of the match-on-chip modules");

// Both classes: what the module reports comes from the module; the
// commands' contexts and key blocks.
constexpr ModuleDeviceRow kMatchOnChip = {
    0,
    kMask,
    {true, 0, 0, true, 0, 0, false},
    {2000, true},   // device information
    {3000, true},   // format
    {2000, true},   // signing
    {2000, false},  // IV at connect
    {3000, false},  // session key
    {2000, false},  // key import
    {2000, false},  // switch to the loader, versions 1 and 2
    {2000, true},   // erase of the user firmware
    {2000, true},   // LED
    true,           // the module leaves the bus as it jumps
};

constexpr ModuleDeviceRow withOps(ModuleDeviceRow row, unsigned int ops) {
    row.ops = ops;
    return row;
}

constexpr unsigned int kPureOps = MODULEDEV_CLEAR | MODULEDEV_TOLOADER | MODULEDEV_TOLOADER_V23 | MODULEDEV_LED_SUSPEND;

}  // namespace

const ModuleDeviceRow DevAPI_WBFMOCFPModulePure::kRow = withOps(kMatchOnChip, kPureOps);
const ModuleDeviceRow DevAPI_WBFMOCFPModule::kRow =
    withOps(kMatchOnChip, kPureOps | MODULEDEV_FORMAT | MODULEDEV_SIGN | MODULEDEV_INIT | MODULEDEV_KEYS);
