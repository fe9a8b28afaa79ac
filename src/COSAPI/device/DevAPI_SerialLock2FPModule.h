// Device management of the serial lock module, second version: switch to the
// loader (the module family's guard code), the version text and the raw
// pass-through.
#pragma once

#include "COSAPI/device/DevAPI_SerialLockBase.h"

class DevAPI_SerialLock2FPModule : public DevAPI_SerialLockBase {
public:
    static constexpr uint8_t kCmdVersion = 0xFB;
    static constexpr uint64_t kInfoTimeoutMs = 1000;

    explicit DevAPI_SerialLock2FPModule(BaseAPIEx_SerialLockFPModule* sender);
    ~DevAPI_SerialLock2FPModule() override;

    // The module version only.
    uint32_t getSupportedDevInfo(unsigned int* mask) override;
    // The version text by command FB; nothing is sent without the version bit.
    uint32_t getDeviceInfo(void* device, void* context, unsigned int flags, _COSAPI_DevInfo* info) override;
};
