// Shared part of the serial lock modules' device management: lock command
// packages through the lock-module sender, the switch to the loader with the
// family's guard code, and the raw pass-through (type 1 a prepared lock
// packet, whose sum the framer appends; type 2 a byte stream).
#pragma once

#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/BaseAPIEx_SerialLockFPModule.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/RecvParser_LockModule.h"
#include "COSAPI/device/DevAPI.h"
#include "COSAPI/device/DevAPI_PassThrough.h"

class CmdSet_LockModule;

class DevAPI_SerialLockBase
    : public DevAPI_WithPassThrough<FamilyAPI<DevAPI, BaseAPIEx_SerialLockFPModule, RecvParser_LockModule>,
                                    CmdSet_LockModuleBin, ProtocalParam_SerialLockFPModule> {
public:
    static constexpr uint8_t kCmdToLoader = 0xFE;
    static constexpr uint64_t kToLoaderTimeoutMs = 1000;

    ~DevAPI_SerialLockBase() override;

    // Command FE with the family's guard code.
    uint32_t fpModuleToLoader(void* device, void* context);

protected:
    DevAPI_SerialLockBase(BaseAPIEx_SerialLockFPModule* sender, const unsigned char (&guard)[4]);

    // Mode 1 only.
    uint32_t onToLoader(void* device, void* context, unsigned int mode) override;

    // One command package (type 1, address FF FF FF FF, cmd and a copy of the
    // data) through the sender's exchange, on a copy of the caller's context
    // that carries timeoutMs (0: none of its own); answers the exchange's
    // failure, else the acknowledge's confirmation code mapped. The reply,
    // when given, receives the acknowledge.
    uint32_t lockCommand(void* device, void* context, uint64_t timeoutMs, uint8_t cmd, const unsigned char* data,
                         uint64_t length, CmdSet_LockModule* reply = nullptr);

private:
    const unsigned char (&m_guard)[4];
};
