// Exchange policy of the USB (WBF) module families (SModuleExchange.h): the
// packet sender's sendCommand (up to 4 attempts while the read fails with
// COMMUNICATE_FAIL) with a parameter block of its defaults, the USB
// time-outs, and what the USB fingerprint object offers beyond the shared
// bodies: the BIOS index table, the index bitmap of any length, the
// comparison on the module, image types 0 to 2.
#pragma once

#include <cstdint>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/commands/ProtocalParam_WBFKey.h"
#include "COSAPI/fingerprint/SModuleExchange.h"

class BaseAPIEx_WBFKey;
class CmdCryptParam;
class CmdSet_SModule;
class RecvParser_SModule;

struct WBFModuleExchange {
    using Sender = BaseAPIEx_WBFKey;
    using Param = ProtocalParam_WBFKey;

    static constexpr uint64_t kIndexTableMin = 0;
    static constexpr bool kBiosTable = true;
    static constexpr bool kDeviceCompare = true;
    static constexpr uint8_t kMaxImageType = 2;

    // Time-out of each read of the step's exchange; 0 keeps the caller's context.
    static uint64_t timeoutMs(ModuleStep step);
    // One command of the fingerprint and self-test objects under the block in
    // force, and its mapped status (the parser object is not consulted).
    [[nodiscard]] static uint32_t send(Sender* sender, const RecvParser_SModule* parser, void* hDev, void* ctx,
                                       ModuleStep step, uint8_t command, const unsigned char* data, uint64_t length,
                                       CmdSet_SModule* reply);

    // One command of the device objects under crypt (null: plain); the
    // module's status stays in the reply.
    [[nodiscard]] static uint32_t exchange(Sender* sender, void* hDev, const _cosDeviceContext* ctx,
                                           const CmdCryptParam* crypt, const CmdSet_SModule* command,
                                           CmdSet_SModule* reply);
    // The command written, no reply read.
    [[nodiscard]] static uint32_t write(Sender* sender, void* hDev, const _cosDeviceContext* ctx,
                                        const CmdCryptParam* crypt, const CmdSet_SModule* command);
};
