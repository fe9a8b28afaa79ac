// Device management of the HID keys: the serial number (80 30, extended, 25
// bytes expected), writing the serial number (80 38), a random challenge
// (00 FA) and the raw pass-through of the caller's bytes as a stream, each
// with the key block's report parameters.
#pragma once

#include "COSAPI/commands/BaseAPIEx_HIDKey.h"
#include "COSAPI/commands/RecvParser_SKF.h"
#include "COSAPI/device/DevAPI_Device.h"
#include "COSAPI/device/DevAPI_KeyFamily.h"

class DevAPI_HIDKey : public DevAPI_WithInfoSteps<DevAPI_HIDKey, DevAPI_Device<BaseAPIEx_HIDKey, RecvParser_SKF>> {
public:
    // A serial-number reply holds the number at bytes 9-16.
    static constexpr uint64_t kSerialNumberAt = 9;
    static constexpr uint64_t kSerialNumberLen = 8;

    explicit DevAPI_HIDKey(BaseAPIEx_HIDKey* sender);
    ~DevAPI_HIDKey() override;

    // The key's random bytes; a reply longer than *length is BUFFER_TOO_SMALL.
    uint32_t getChallenge(void* device, void* context, unsigned char* out, unsigned long* length) override;

protected:
    // 80 38 00 00, the length in one byte and the number.
    uint32_t onWriteSN(void* device, void* context, const DevAPI_DataArgs& args) override;
    uint32_t onSendCommand(void* device, void* context, const DevAPI_PassThroughArgs& args) override;

private:
    uint32_t readSerialNumber(void* device, void* context, _COSAPI_DevInfo* info);

public:
    static constexpr DevAPI_InfoStep<DevAPI_HIDKey> kInfoSteps[] = {
        {COSAPI_DEVINFO_SERIALNUMBER, &DevAPI_HIDKey::readSerialNumber}};
};
