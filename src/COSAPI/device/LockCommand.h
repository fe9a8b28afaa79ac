// One lock-module command package (type command, address FF FF FF FF, a
// command byte and data), written once for the lock modules on every sender.
#pragma once

#include <cstdint>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdSet_LockModule.h"
#include "COSAPI/commands/RecvParser_LockModule.h"

// The package of cmd with a copy of the data, and a copy of the caller's
// context that carries timeoutMs (0: the caller's own time-out).
[[nodiscard]] uint32_t LockCommand_Prepare(void* context, uint64_t timeoutMs, uint8_t cmd, const unsigned char* data,
                                           uint64_t length, _cosDeviceContext* local, CmdSet_LockModule* request);

// The package exchanged by exchange(const _cosDeviceContext*, const
// CmdSet_LockModule& request, CmdSet_LockModule* ack), the family's way:
// answers the exchange's failure, else the acknowledge's confirmation code
// mapped. The reply, when given, receives the acknowledge.
template <class Exchange>
[[nodiscard]] uint32_t LockCommand_Send(void* context, uint64_t timeoutMs, uint8_t cmd, const unsigned char* data,
                                        uint64_t length, CmdSet_LockModule* reply, Exchange&& exchange) {
    _cosDeviceContext local;
    CmdSet_LockModule request;
    uint32_t ret = LockCommand_Prepare(context, timeoutMs, cmd, data, length, &local, &request);
    if (ret != COSRet::OK) {
        return ret;
    }
    CmdSet_LockModule own;
    CmdSet_LockModule* ack = reply != nullptr ? reply : &own;
    ret = exchange(static_cast<const _cosDeviceContext*>(&local), static_cast<const CmdSet_LockModule&>(request), ack);
    if (ret != COSRet::OK) {
        return ret;
    }
    return RecvParser_LockModule::receiveData2COSRet(ack->m_cmd);
}
