// Encrypted-block firmware loader reached over a serial sender: every loader
// command travels as the data of module command EE through the sender's
// plain exchange. Shared by the loaders of the serial fingerprint modules and
// of the serial lock modules; each adds its pass-through.
#pragma once

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/device/DevAPI_SerialLoader.h"

template <class Sender, class Param>
class DevAPI_SerialBlockLoader : public DevAPI_SerialLoader<Sender> {
public:
    explicit DevAPI_SerialBlockLoader(Sender* sender);
    ~DevAPI_SerialBlockLoader() override;

    uint32_t getSupportedDevInfo(unsigned int* mask) override;
    uint32_t getDeviceInfo(void* device, void* context, unsigned int flags, _COSAPI_DevInfo* info) override;
    uint32_t updateFPModuleCOS(void* device, void* context, const unsigned char* image, unsigned long length,
                               COSAPI_ProgressCallback callback, void* userData) override;
};
