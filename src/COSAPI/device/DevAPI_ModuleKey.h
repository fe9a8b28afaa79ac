// Device management of the key module: the COS version (80 3A), the serial
// number (80 39) and the module's version text (FE 77), each an extended
// APDU expecting the maximum, served in that order.
#pragma once

#include "COSAPI/commands/BaseAPIEx_HIDKey.h"
#include "COSAPI/commands/RecvParser_SKF.h"
#include "COSAPI/device/DevAPI_Device.h"
#include "COSAPI/device/DevAPI_KeyFamily.h"

class DevAPI_ModuleKey
    : public DevAPI_WithInfoSteps<DevAPI_ModuleKey, DevAPI_Device<BaseAPIEx_HIDKey, RecvParser_SKF>> {
public:
    static constexpr uint64_t kMaxSerialNumberReplyLen = 32;
    static constexpr uint64_t kSerialNumberLen = 8;

    explicit DevAPI_ModuleKey(BaseAPIEx_HIDKey* sender);
    ~DevAPI_ModuleKey() override;

private:
    // Replies under 4 bytes, under 8 or over 32 bytes, over 127 bytes:
    // RECEIVE_DATA_INVALID, the field untouched.
    uint32_t readCOSVersion(void* device, void* context, _COSAPI_DevInfo* info);
    uint32_t readSerialNumber(void* device, void* context, _COSAPI_DevInfo* info);
    uint32_t readModuleVersion(void* device, void* context, _COSAPI_DevInfo* info);
    // One query; its reply's data in reply.
    uint32_t query(void* device, void* context, uint8_t cla, uint8_t ins, CmdSet_UKeyEx* reply);

public:
    static constexpr DevAPI_InfoStep<DevAPI_ModuleKey> kInfoSteps[] = {
        {COSAPI_DEVINFO_COSVERSION, &DevAPI_ModuleKey::readCOSVersion},
        {COSAPI_DEVINFO_SERIALNUMBER, &DevAPI_ModuleKey::readSerialNumber},
        {COSAPI_DEVINFO_MODULEVERSION, &DevAPI_ModuleKey::readModuleVersion},
    };
};
