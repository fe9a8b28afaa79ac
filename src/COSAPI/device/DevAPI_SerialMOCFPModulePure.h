// Device management of the serial match-on-chip fingerprint module: the loader
// jump and the raw pass-through (type 1 a prepared module frame, type 2 a byte
// stream).
#pragma once

#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/RecvParser_SModule.h"
#include "COSAPI/device/DevAPI.h"
#include "COSAPI/device/DevAPI_PassThrough.h"

class DevAPI_SerialMOCFPModulePure
    : public DevAPI_WithPassThrough<FamilyAPI<DevAPI, BaseAPIEx_SerialFPModule, RecvParser_SModule>, CmdSet_SModuleBin,
                                    ProtocalParam_SerialFPModule> {
public:
    explicit DevAPI_SerialMOCFPModulePure(BaseAPIEx_SerialFPModule* sender);
    ~DevAPI_SerialMOCFPModulePure() override;

    uint32_t getSupportedDevInfo(unsigned int* mask) override;
    uint32_t getDeviceInfo(void* device, void* context, unsigned int flags, _COSAPI_DevInfo* info) override;

    uint32_t fpModuleToLoader(void* device, void* context);

protected:
    // Mode 1 only.
    uint32_t onToLoader(void* device, void* context, unsigned int mode) override;
};
