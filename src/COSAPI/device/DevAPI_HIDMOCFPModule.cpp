#include "COSAPI/device/DevAPI_HIDMOCFPModule.h"

#include "COSAPI/device/DevAPI_ModuleFamily_impl.h"
#include "COSAPI/device/HIDFPModuleDefaults.h"

template class DevAPI_ModuleFamily<HIDModuleExchange>;

namespace {

constexpr unsigned int kMask = kModuleDevInfo | COSAPI_DEVINFO_MODULEVERSION;
static_assert(kMask == 0x169818u, "device information of the HID match-on-chip modules");

constexpr ModuleCommandUse kActive = {0, true};
constexpr ModuleCommandUse kPlain = {0, false};

}  // namespace

// Only the named lock at connect and the pass-through.
const ModuleDeviceRow DevAPI_HIDMOCFPModulePure::kRow = ModulePassThroughRow(MODULEDEV_LOCK);

// What the module reports comes from the module; key block in force on 0xA1,
// 0xB7, 0xA7, 0xA9, 0xB2, 0xB4, 0xFE; the module answers the switch to the
// loader before it jumps.
const ModuleDeviceRow DevAPI_HIDMOCFPModule::kRow = {
    MODULEDEV_LOCK | MODULEDEV_INIT | MODULEDEV_FORMAT | MODULEDEV_SIGN | MODULEDEV_KEYS | MODULEDEV_CLEAR |
        MODULEDEV_TOLOADER,
    kMask,
    {true, 0, 0, true, 0, 0, false},
    kActive,  // device information
    kActive,  // format
    kActive,  // signing
    kPlain,   // IV at connect
    kPlain,   // session key
    kPlain,   // key import
    kPlain,   // switch to the loader
    kActive,  // erase of the user firmware
    kPlain,   // LED (not offered)
    false,
    10,
    ModuleGuardOf(HIDFPModuleDefaults::kClearGuard),
};
