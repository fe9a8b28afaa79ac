// Device management of the serial match-on-chip fingerprint module: the loader
// jump and the raw pass-through.
#pragma once

#include "COSAPI/device/DevAPI.h"

class BaseAPIEx_SerialFPModule;

class DevAPI_SerialMOCFPModulePure : public DevAPI {
public:
    explicit DevAPI_SerialMOCFPModulePure(BaseAPIEx_SerialFPModule* sender);
    ~DevAPI_SerialMOCFPModulePure() override;

    uint32_t getSupportedDevInfo(unsigned int* mask) override;
    uint32_t getDeviceInfo(void* device, void* context, unsigned int flags, _COSAPI_DevInfo* info) override;
    uint32_t toLoader(void* device, void* context, ...) override;
    uint32_t sendCommand(void* device, void* context, ...) override;
    uint32_t sendCommandEx(void* device, void* context, unsigned int type, ...) override;

    uint32_t fpModuleToLoader(void* device, void* context);
    uint32_t sendCommand(void* device, void* context, const unsigned char* command, unsigned long length,
                         unsigned char* reply, unsigned long* replyLength);
    uint32_t sendCommandEx(void* device, void* context, _COSAPI_CMDSET_TYPE type, const unsigned char* command,
                           unsigned long length, unsigned char* reply, unsigned long* replyLength);

    // Raw pass-through over a serial module sender, shared with the loaders of
    // the same sender: type 1 a prepared module frame, type 2 a byte stream.
    static uint32_t passThrough(BaseAPIEx_SerialFPModule* sender, void* device, void* context, _COSAPI_CMDSET_TYPE type,
                                const unsigned char* command, unsigned long length, unsigned char* reply,
                                unsigned long* replyLength);

protected:
    BaseAPIEx_SerialFPModule* m_pBaseAPI;
};
