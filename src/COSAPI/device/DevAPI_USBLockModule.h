// Device management of the USB lock module: lock command packages through the
// USB packet sender (each written, then its acknowledge read), the switch to
// the loader with the lock modules' guard code (FE, 1000 ms), the erase of the
// user firmware (1A 01), and the raw pass-through: sendCommand and type 4 a
// prepared lock packet, type 2 a byte stream, type 1 refused.
#pragma once

#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/BaseAPIEx_WBFKey.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/RecvParser_LockModule.h"
#include "COSAPI/device/DevAPI.h"
#include "COSAPI/device/DevAPI_LockModuleOps.h"
#include "COSAPI/device/DevAPI_PassThrough.h"

class DevAPI_USBLockModule
    : public DevAPI_LockModuleOps<
          DevAPI_USBLockModule,
          DevAPI_WithPassThrough<FamilyAPI<DevAPI, BaseAPIEx_WBFKey, RecvParser_LockModule>, void, ProtocalParam_WBFKey,
                                 false, CmdSet_LockModuleBin, CmdSet_LockModuleBin>> {
public:
    static constexpr uint8_t kCmdToLoader = 0xFE;
    static constexpr uint8_t kCmdClearCOS = 0x1A;

    explicit DevAPI_USBLockModule(BaseAPIEx_WBFKey* sender);
    ~DevAPI_USBLockModule() override;

    // The empty set.
    uint32_t getSupportedDevInfo(unsigned int* mask) override;
    // NOT_SUPPORTED.
    uint32_t getDeviceInfo(void* device, void* context, unsigned int flags, _COSAPI_DevInfo* info) override;

    // Command FE with the guard code, on a copy of the context with a 1000 ms time-out.
    uint32_t fpModuleToLoader(void* device, void* context);
    // Command 1A with the byte 01, on a copy of the context.
    uint32_t clearUserCOS(void* device, void* context);

private:
    // The package written with sendOutput and its acknowledge read with
    // sendInput, both with the sender's block in force and default headers.
    uint32_t lockCommand(void* device, void* context, uint64_t timeoutMs, uint8_t cmd, const unsigned char* data,
                         uint64_t length);
};
