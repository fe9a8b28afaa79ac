#include "COSAPI/device/DevAPI_FenorModule.h"

#include "COSAPI/device/DevAPI_ModuleFamily_impl.h"

template class DevAPI_ModuleFamily<FenorModuleExchange>;

namespace {

constexpr unsigned int kMask = kModuleDevInfo;
static_assert(kMask == 0x161818u, "device information of the mass-storage fingerprint module");

constexpr ModuleCommandUse kActive = {0, true};
constexpr ModuleCommandUse kPlain = {0, false};

}  // namespace

// Only the pass-through.
const ModuleDeviceRow DevAPI_FenorModulePure::kRow = ModulePassThroughRow(0);

// What the module reports comes from the module; key block in force on 0xA1,
// 0xB7, 0xA7, 0xB2, 0xB4; the switch to the loader is only written.
const ModuleDeviceRow DevAPI_FenorModule::kRow = {
    MODULEDEV_INIT | MODULEDEV_FORMAT | MODULEDEV_SIGN | MODULEDEV_KEYS | MODULEDEV_TOLOADER | MODULEDEV_TOLOADER_WRITE,
    kMask,
    {true, 0, 0, true, 0, 0, false},
    kActive,  // device information
    kActive,  // format
    kActive,  // signing
    kPlain,   // IV at connect
    kPlain,   // session key
    kPlain,   // key import
    kPlain,   // switch to the loader
    kPlain,   // erase of the user firmware (not offered)
    kPlain,   // LED (not offered)
    false,
};
