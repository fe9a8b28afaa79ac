// Encrypted-block firmware loader of the serial fingerprint modules.
#pragma once

#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/device/DevAPI_SerialBlockLoader.h"

extern template class DevAPI_SerialBlockLoader<BaseAPIEx_SerialFPModule, ProtocalParam_SerialFPModule>;

class DevAPI_SerialFP2Loader : public DevAPI_SerialBlockLoader<BaseAPIEx_SerialFPModule, ProtocalParam_SerialFPModule> {
public:
    explicit DevAPI_SerialFP2Loader(BaseAPIEx_SerialFPModule* sender);
    ~DevAPI_SerialFP2Loader() override;

    uint32_t sendCommand(void* device, void* context, ...) override;
    uint32_t sendCommandEx(void* device, void* context, unsigned int type, ...) override;
};
