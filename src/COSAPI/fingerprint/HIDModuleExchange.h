// Exchange policy of the HID module families (SModuleExchange.h): the HID
// key sender's sendCommand (one attempt) with a parameter block of its
// defaults. Every command goes on the caller's context but images, which get
// a copy with 60,000 ms; the block's own time-out, which the sender uses when
// the context sets none, is 900 ms for the verification poll, 1,000 ms for
// the abort and 0 elsewhere. The HID fingerprint object has no BIOS table and
// no comparison on the module, a 32-byte index-table minimum and image types
// 0 to 2.
#pragma once

#include <cstdint>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/commands/ProtocalParam_HIDKey.h"
#include "COSAPI/fingerprint/SModuleExchange.h"

class BaseAPIEx_HIDKey;
class CmdCryptParam;
class CmdSet_SModule;
class RecvParser_SModule;

struct HIDModuleExchange {
    using Sender = BaseAPIEx_HIDKey;
    using Param = ProtocalParam_HIDKey;

    static constexpr uint64_t kIndexTableMin = 32;
    static constexpr bool kBiosTable = false;
    static constexpr bool kDeviceCompare = false;
    static constexpr uint8_t kMaxImageType = 2;

    // Time-out of each read of the step's exchange; 0 keeps the caller's context.
    static uint64_t timeoutMs(ModuleStep step);
    // The parameter block's time-out of the step.
    static uint64_t blockTimeoutMs(ModuleStep step);
    // One command of the fingerprint and self-test objects under the block in
    // force, and its mapped status (the parser object is not consulted).
    [[nodiscard]] static uint32_t send(Sender* sender, const RecvParser_SModule* parser, void* hDev, void* ctx,
                                       ModuleStep step, uint8_t command, const unsigned char* data, uint64_t length,
                                       CmdSet_SModule* reply);

    // One command of the device objects under crypt (null: plain), with a
    // block of the defaults; the module's status stays in the reply.
    [[nodiscard]] static uint32_t exchange(Sender* sender, void* hDev, const _cosDeviceContext* ctx,
                                           const CmdCryptParam* crypt, const CmdSet_SModule* command,
                                           CmdSet_SModule* reply);
    // The sender has no lone write: NOT_SUPPORTED.
    [[nodiscard]] static uint32_t write(Sender* sender, void* hDev, const _cosDeviceContext* ctx,
                                        const CmdCryptParam* crypt, const CmdSet_SModule* command);
};
