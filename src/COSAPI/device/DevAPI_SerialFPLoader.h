// Firmware loader of the serial fingerprint modules that takes an image
// already cut into loader records, one module command per record; with the
// module frame pass-through.
#pragma once

#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/device/DevAPI_PassThrough.h"
#include "COSAPI/device/DevAPI_SerialLoader.h"

class DevAPI_SerialFPLoader : public DevAPI_WithPassThrough<DevAPI_SerialLoader<BaseAPIEx_SerialFPModule>,
                                                            CmdSet_SModuleBin, ProtocalParam_SerialFPModule> {
public:
    explicit DevAPI_SerialFPLoader(BaseAPIEx_SerialFPModule* sender);
    ~DevAPI_SerialFPLoader() override;

    uint32_t getSupportedDevInfo(unsigned int* mask) override;
    uint32_t getDeviceInfo(void* device, void* context, unsigned int flags, _COSAPI_DevInfo* info) override;

    uint32_t downloadCOSFile(void* device, void* context);
    uint32_t updateFPModuleCOS(void* device, void* context, const unsigned char* image, unsigned long length,
                               COSAPI_ProgressCallback callback, void* userData) override;

    // Record layout: 5 header bytes, a 16-bit data length low byte first, the data.
    static constexpr unsigned long kRecordHeaderLength = 7;

    // Checks that the image is a whole number of records.
    static uint32_t checkRecordStream(const unsigned char* image, unsigned long length);

protected:
    uint32_t onDownloadCOS(void* device, void* context, const DevAPI_ImageArgs& image) override;
};
