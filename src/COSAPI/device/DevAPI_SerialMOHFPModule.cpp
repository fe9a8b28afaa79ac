#include "COSAPI/device/DevAPI_SerialMOHFPModule.h"

#include "COSAPI/device/SerialFPModuleDefaults.h"

namespace {

// What the match-on-host modules report without asking.
constexpr uint32_t kCapacity = 1000;
constexpr uint32_t kStartIndex = 0;
constexpr uint8_t kEnrollTimes = 16;
constexpr uint8_t kMOH80PhaseTimes = 16;
constexpr uint8_t kMOHPhaseTimes = 15;

}  // namespace

// The plain exchange and the caller's context for every command; the key is
// not installed on a module that takes no wrapped key.
const SerialModuleProfile DevAPI_SerialMOH80FPModulePure::kProfile = {
    SERIALMODULE_DEVINFO | SERIALMODULE_CLEAR | SERIALMODULE_TOLOADER,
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
    SerialFPModuleDefaults::kClearGuardMOH80,
    true,
};

const SerialModuleProfile DevAPI_SerialMOH80FPModule::kProfile = {
    SERIALMODULE_DEVINFO | SERIALMODULE_CLEAR | SERIALMODULE_TOLOADER | SERIALMODULE_INIT | SERIALMODULE_SIGN |
        SERIALMODULE_SETKEY | SERIALMODULE_IMPORTKEY,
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
    SerialFPModuleDefaults::kClearGuardMOH80,
    true,
};

const SerialModuleProfile DevAPI_SerialMOHFPModulePure::kProfile = {
    0, true, 0, 0, 0, 0, false, 0, 0, 0, 0, false, SerialFPModuleDefaults::kClearGuard, false,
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
    SerialFPModuleDefaults::kClearGuard,
    false,
};
