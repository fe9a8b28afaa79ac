// Device management of the FIDO HID keys: the COS version (80 1B, under the
// sender's block in force), the switch to the loader (80 1E, mode 1 only) and
// the raw pass-through. A pass-through command carries its own report
// parameters in a 7-byte header:
//   0-3 report prefix (both ways) | 4 tag byte | 5-6 not read | payload
// and its answer comes back as the same bytes 0-4, the reply length (2 bytes,
// high first) and the reply. sendCommandEx takes type 2 only.
#pragma once

#include "COSAPI/commands/BaseAPIEx_HIDKey.h"
#include "COSAPI/commands/RecvParser_SKF.h"
#include "COSAPI/device/DevAPI_Device.h"
#include "COSAPI/device/DevAPI_KeyFamily.h"
#include "COSAPI/device/DevAPI_PassThrough.h"

class DevAPI_HIDFido
    : public DevAPI_WithInfoSteps<DevAPI_HIDFido,
                                  DevAPI_WithType2Only<DevAPI_Device<BaseAPIEx_HIDKey, RecvParser_SKF>>> {
public:
    static constexpr unsigned long kHeaderLen = 7;
    static constexpr uint64_t kPrefixLen = 4;
    static constexpr uint64_t kTagAt = 4;

    explicit DevAPI_HIDFido(BaseAPIEx_HIDKey* sender);
    ~DevAPI_HIDFido() override;

    // 80 1E 00 00 00; the status word's code.
    uint32_t fpModuleToLoader(void* device, void* context);

protected:
    // Mode 1 only.
    uint32_t onToLoader(void* device, void* context, unsigned int mode) override;
    uint32_t onSendCommand(void* device, void* context, const DevAPI_PassThroughArgs& args) override;

private:
    // A reply under 4 bytes is UNKOWN.
    uint32_t readCOSVersion(void* device, void* context, _COSAPI_DevInfo* info);

public:
    static constexpr DevAPI_InfoStep<DevAPI_HIDFido> kInfoSteps[] = {
        {COSAPI_DEVINFO_COSVERSION, &DevAPI_HIDFido::readCOSVersion}};
};
