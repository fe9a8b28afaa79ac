// Device management of the HID lock module: short APDUs through the HID key
// sender with the lock block (no trailing read), each answered by its status
// word: the module version (80 FB), the switch to the loader with the lock
// modules' guard code (80 FE, 1000 ms), the erase of the user firmware
// (80 1A), and the raw pass-through: sendCommand a prepared APDU, type 1 a
// prepared module frame, type 2 a byte stream, type 4 a prepared lock packet.
#pragma once

#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/BaseAPIEx_HIDKey.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_UKeyBin.h"
#include "COSAPI/commands/RecvParser_SKF.h"
#include "COSAPI/device/DevAPI.h"
#include "COSAPI/device/DevAPI_LockModuleOps.h"
#include "COSAPI/device/DevAPI_PassThrough.h"

class CmdSet_Apdu;

class DevAPI_HIDLockFPModule
    : public DevAPI_LockModuleOps<
          DevAPI_HIDLockFPModule,
          DevAPI_WithPassThrough<FamilyAPI<DevAPI, BaseAPIEx_HIDKey, RecvParser_SKF>, CmdSet_SModuleBin,
                                 ProtocalParam_RZ418, false, CmdSet_UKeyBin, CmdSet_LockModuleBin>> {
public:
    static constexpr uint8_t kClass = 0x80;
    static constexpr uint8_t kInsVersion = 0xFB;
    static constexpr uint8_t kInsToLoader = 0xFE;
    static constexpr uint8_t kInsClearCOS = 0x1A;

    explicit DevAPI_HIDLockFPModule(BaseAPIEx_HIDKey* sender);
    ~DevAPI_HIDLockFPModule() override;

    // The module version only.
    uint32_t getSupportedDevInfo(unsigned int* mask) override;
    uint32_t getDeviceInfo(void* device, void* context, unsigned int flags, _COSAPI_DevInfo* info) override;

    // 80 FE 00 00 04 and the guard code, on a copy of the context with a 1000 ms time-out.
    uint32_t fpModuleToLoader(void* device, void* context);
    // 80 1A 00 00 00 on a copy of the context.
    uint32_t clearUserCOS(void* device, void* context);

private:
    // One APDU with the sender's block in force; the status word mapped.
    uint32_t exchange(void* device, const _cosDeviceContext* context, const CmdSet_Apdu& cmd, CmdSet_Apdu& reply);
};
