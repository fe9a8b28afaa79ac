// Sender of the vendor command blocks (CmdProtocal_SimpleDisk): separate write
// and read exchanges only. No key block, no lock.
#pragma once

#include "COSAPI/commands/BaseAPIEx.h"
#include "COSAPI/commands/CmdControlParam.h"
#include "COSAPI/commands/ProtocalParam_SimpleDisk.h"

class CmdSet;

class BaseAPIEx_SimpleDisk : public BaseAPIEx {
public:
    BaseAPIEx_SimpleDisk();
    ~BaseAPIEx_SimpleDisk() override;

    // One write of the block and the command's data; nothing is read.
    [[nodiscard]] uint32_t sendOutput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                      const CmdControlParam* ctrl, ProtocalParam_SimpleDisk* param, const CmdSet* cmd);
    // One read of at most the block's expected length, delivered into the
    // same command's reply.
    [[nodiscard]] uint32_t sendInput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                     const CmdControlParam* ctrl, ProtocalParam_SimpleDisk* param, CmdSet* cmd);
    // No combined exchange: NOT_SUPPORTED.
    [[nodiscard]] uint32_t sendCommand(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                       const CmdControlParam* ctrl, ProtocalParam_SimpleDisk* param, const CmdSet* cmd,
                                       CmdSet* reply);
};
