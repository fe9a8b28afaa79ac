// Firmware loader of the serial fingerprint modules that takes an image
// already cut into loader records, one module command per record.
#pragma once

#include "COSAPI/device/DevAPI.h"

class BaseAPIEx_SerialFPModule;
class RecvParser_SModule;

class DevAPI_SerialFPLoader : public DevAPI {
public:
    explicit DevAPI_SerialFPLoader(BaseAPIEx_SerialFPModule* sender);
    ~DevAPI_SerialFPLoader() override;

    uint32_t getSupportedDevInfo(unsigned int* mask) override;
    uint32_t getDeviceInfo(void* device, void* context, unsigned int flags, _COSAPI_DevInfo* info) override;
    uint32_t initdevice(void* device, void* context, const unsigned char* name, unsigned long length) override;
    uint32_t downloadCOS(void* device, void* context, ...) override;
    uint32_t updateCOS(void* device, void* context, ...) override;
    uint32_t sendCommand(void* device, void* context, ...) override;
    uint32_t sendCommandEx(void* device, void* context, unsigned int type, ...) override;

    uint32_t downloadCOSFile(void* device, void* context);
    uint32_t updateFPModuleCOS(void* device, void* context, const unsigned char* image, unsigned long length,
                               COSAPI_ProgressCallback callback, void* userData);

    // Record layout: 5 header bytes, a 16-bit data length low byte first, the data.
    static constexpr unsigned long kRecordHeaderLength = 7;

    // Checks that the image is a whole number of records.
    static uint32_t checkRecordStream(const unsigned char* image, unsigned long length);

private:
    BaseAPIEx_SerialFPModule* m_pBaseAPI;
    RecvParser_SModule* m_pRecvParser;
};
