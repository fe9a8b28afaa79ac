// Exchange policy of the USB (WBF) module families (SModuleExchange.h): the
// packet sender's sendCommand (up to 4 attempts while the read fails with
// COMMUNICATE_FAIL) with a parameter block of its defaults, the USB
// time-outs, and what the USB fingerprint object offers beyond the shared
// bodies: the BIOS index table, the index bitmap of any length, the
// comparison on the module, image types 0 to 2.
#pragma once

#include <cstdint>

#include "COSAPI/commands/ProtocalParam_WBFKey.h"
#include "COSAPI/fingerprint/SModuleExchange.h"

class BaseAPIEx_WBFKey;

struct WBFModuleExchange : ModuleExchange<WBFModuleExchange, BaseAPIEx_WBFKey, ProtocalParam_WBFKey> {
    static constexpr uint64_t kIndexTableMin = 0;
    static constexpr bool kBiosTable = true;
    static constexpr bool kDeviceCompare = true;
    static constexpr uint8_t kMaxImageType = 2;

    // Time-out of each read of the step's exchange; 0 keeps the caller's context.
    static uint64_t timeoutMs(ModuleStep step);
};
