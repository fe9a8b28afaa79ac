// Device management of the older HID keys (F1/F2 reports of 255 bytes): the
// serial number (80 30, short, 25 bytes expected) as 16 upper-case hex
// digits, and the raw pass-through of the caller's bytes as a stream.
#pragma once

#include "COSAPI/commands/BaseAPIEx_HIDKey.h"
#include "COSAPI/commands/RecvParser_SKF.h"
#include "COSAPI/device/DevAPI_Device.h"
#include "COSAPI/device/DevAPI_KeyFamily.h"

class DevAPI_HIDLegacyKey
    : public DevAPI_WithInfoSteps<DevAPI_HIDLegacyKey, DevAPI_Device<BaseAPIEx_HIDKey, RecvParser_SKF>> {
public:
    explicit DevAPI_HIDLegacyKey(BaseAPIEx_HIDKey* sender);
    ~DevAPI_HIDLegacyKey() override;

protected:
    uint32_t onSendCommand(void* device, void* context, const DevAPI_PassThroughArgs& args) override;

private:
    // A reply of 16 bytes or fewer is UNKOWN.
    uint32_t readSerialNumber(void* device, void* context, _COSAPI_DevInfo* info);

public:
    static constexpr DevAPI_InfoStep<DevAPI_HIDLegacyKey> kInfoSteps[] = {
        {COSAPI_DEVINFO_SERIALNUMBER, &DevAPI_HIDLegacyKey::readSerialNumber}};
};
