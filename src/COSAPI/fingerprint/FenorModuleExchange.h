// Exchange policy of the mass-storage fingerprint module (SModuleExchange.h):
// the bridge sender's sendCommand (one attempt) with a zeroed parameter
// block. Every command goes on the caller's context but images (a copy with
// 60,000 ms) and the two state polls (2,000 ms), which repeat while the
// module asks for the command again, 11 exchanges at most; the chunks of the
// chunked capture are read with 3,500 bytes. The module's feature record
// gates nothing: list verification, the self-check and the session key are
// always offered. No BIOS table, no comparison on the module, a 32-byte
// index-table minimum, image types 0 to 3.
#pragma once

#include <cstdint>

#include "COSAPI/commands/ProtocalParam_FenorModule.h"
#include "COSAPI/fingerprint/SModuleExchange.h"

class BaseAPIEx_FenorModule;

struct FenorModuleExchange : ModuleExchange<FenorModuleExchange, BaseAPIEx_FenorModule, ProtocalParam_FenorModule> {
    static constexpr uint64_t kIndexTableMin = 32;
    static constexpr bool kBiosTable = false;
    static constexpr bool kDeviceCompare = false;
    static constexpr uint8_t kMaxImageType = 3;
    static constexpr bool kFeatureGates = false;

    // Exchanges of a state poll while the module answers DEV_RESEND_COMMAND,
    // and the pause between them.
    static constexpr int kStatePollExchanges = 11;
    static constexpr int kStatePollPauseMs = 10;
    // Read length of each exchange of a chunk of the chunked capture.
    static constexpr uint64_t kChunkReadLen = 3500;

    // Time-out of each read of the step's exchange; 0 keeps the caller's context.
    static uint64_t timeoutMs(ModuleStep step);
    // The chunk reads of the chunked capture carry their read length.
    static void prepare(ModuleStep step, uint8_t command, Param* param);
};
