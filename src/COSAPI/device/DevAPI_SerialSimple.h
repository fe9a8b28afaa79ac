// Device management of the plain serial pass-through module: the caller's
// bytes go out as they are and the reply comes back as read. sendCommand
// reads up to the whole reply buffer, sendCommandEx type 2 up to the caller's
// reply length; type 1 is NOT_SUPPORTED. The family maps no status: no
// operation consults the reply parser.
#pragma once

#include "COSAPI/commands/BaseAPIEx_SerialSimple.h"
#include "COSAPI/device/DevAPI_PassThrough.h"
#include "COSAPI/device/DevAPI_SerialLoader.h"

class DevAPI_SerialSimple : public DevAPI_WithPassThrough<DevAPI_SerialDevice<BaseAPIEx_SerialSimple>, void,
                                                          ProtocalParam_SerialSimple, true> {
public:
    explicit DevAPI_SerialSimple(BaseAPIEx_SerialSimple* sender);
    ~DevAPI_SerialSimple() override;

    // NOT_SUPPORTED; nothing is written.
    uint32_t getSupportedDevInfo(unsigned int* mask) override;
    uint32_t getDeviceInfo(void* device, void* context, unsigned int flags, _COSAPI_DevInfo* info) override;
};
