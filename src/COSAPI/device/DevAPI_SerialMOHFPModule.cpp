#include "COSAPI/device/DevAPI_SerialMOHFPModule.h"

#include "COSAPI/device/SerialFPModuleDefaults.h"

namespace {

// What the match-on-host modules report without asking.
constexpr uint32_t kCapacity = 1000;
constexpr uint32_t kStartIndex = 0;
constexpr uint8_t kEnrollTimes = 16;
constexpr uint8_t kMOH80PhaseTimes = 16;
constexpr uint8_t kMOHPhaseTimes = 15;

// The MOH80 Pure base reads the device information, erases and switches to
// the loader; the full class adds the connect, signing and keys.
constexpr unsigned int kMOH80PureOffers = SERIALMODULE_DEVINFO | SERIALMODULE_CLEAR | SERIALMODULE_TOLOADER;
constexpr unsigned int kMOH80Offers =
    kMOH80PureOffers | SERIALMODULE_INIT | SERIALMODULE_SIGN | SERIALMODULE_SETKEY | SERIALMODULE_IMPORTKEY;

// The plain exchange and the caller's context for every command; the key is
// not installed on a module that takes no wrapped key.
constexpr SerialModuleProfile MOH80Profile(unsigned int offers) {
    return {offers,
            false,
            0,
            0,
            0,
            0,
            false,
            kCapacity,
            kStartIndex,
            kEnrollTimes,
            kMOH80PhaseTimes,
            true,
            ModuleGuardOf(SerialFPModuleDefaults::kClearGuardMOH80),
            true};
}

}  // namespace

const SerialModuleProfile DevAPI_SerialMOH80FPModulePure::kProfile = MOH80Profile(kMOH80PureOffers);
const SerialModuleProfile DevAPI_SerialMOH80FPModule::kProfile = MOH80Profile(kMOH80Offers);

const SerialModuleProfile DevAPI_SerialMOHFPModulePure::kProfile = {
    0, true, 0, 0, 0, 0, false, 0, 0, 0, 0, false, ModuleGuardOf(SerialFPModuleDefaults::kClearGuard), false,
};

// The retrying exchange with the caller's context, and an 800 ms copy for the
// line calibration that opens every connection.
const SerialModuleProfile DevAPI_SerialMOHFPModule::kProfile = {
    SERIALMODULE_DEVINFO | SERIALMODULE_INIT | SERIALMODULE_SIGN | SERIALMODULE_CLEAR | SERIALMODULE_TOLOADER |
        SERIALMODULE_WRITESN | SERIALMODULE_BAUD | SERIALMODULE_SETKEY | SERIALMODULE_CALIBRATE,
    true,
    0,
    0,
    0,
    800,
    true,
    kCapacity,
    kStartIndex,
    kEnrollTimes,
    kMOHPhaseTimes,
    false,
    ModuleGuardOf(SerialFPModuleDefaults::kClearGuard),
    false,
};
