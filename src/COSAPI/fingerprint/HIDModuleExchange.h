// Exchange policy of the HID module families (SModuleExchange.h): the HID
// key sender's sendCommand (one attempt) with a parameter block of its
// defaults. Every command goes on the caller's context but images, which get
// a copy with 60,000 ms; the block's own time-out, which the sender uses when
// the context sets none, is 900 ms for the verification poll, 1,000 ms for
// the abort and 0 elsewhere. The sender has no lone write (write answers
// NOT_SUPPORTED). The HID fingerprint object has no BIOS table and no
// comparison on the module, a 32-byte index-table minimum and image types 0
// to 2.
#pragma once

#include <cstdint>

#include "COSAPI/commands/ProtocalParam_HIDKey.h"
#include "COSAPI/fingerprint/SModuleExchange.h"

class BaseAPIEx_HIDKey;

struct HIDModuleExchange : ModuleExchange<HIDModuleExchange, BaseAPIEx_HIDKey, ProtocalParam_HIDKey> {
    static constexpr uint64_t kIndexTableMin = 32;
    static constexpr bool kBiosTable = false;
    static constexpr bool kDeviceCompare = false;
    static constexpr uint8_t kMaxImageType = 2;

    // Time-out of each read of the step's exchange; 0 keeps the caller's context.
    static uint64_t timeoutMs(ModuleStep step);
    // The parameter block's time-out of the step.
    static uint64_t blockTimeoutMs(ModuleStep step);
    static void prepare(ModuleStep step, uint8_t, Param* param) { param->m_timeoutMs = blockTimeoutMs(step); }
};
