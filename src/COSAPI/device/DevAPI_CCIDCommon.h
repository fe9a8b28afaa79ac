// Device management of the devices behind a CCID card reader: no device
// information (mask 0, NOT_SUPPORTED), initdevice hands the name to the
// sender's lock (which answers 0), and the raw pass-through sends the
// caller's bytes as a stream; the sender's T=0 follow-up gives the caller the
// card's whole answer, status word included.
#pragma once

#include "COSAPI/commands/BaseAPIEx_CCIDKey.h"
#include "COSAPI/commands/RecvParser_SKF.h"
#include "COSAPI/device/DevAPI_Device.h"
#include "COSAPI/device/DevAPI_KeyFamily.h"

class DevAPI_CCIDCommon : public DevAPI_WithoutInfo<DevAPI_Device<BaseAPIEx_CCIDKey, RecvParser_SKF>> {
public:
    explicit DevAPI_CCIDCommon(BaseAPIEx_CCIDKey* sender);
    ~DevAPI_CCIDCommon() override;

protected:
    uint32_t onSendCommand(void* device, void* context, const DevAPI_PassThroughArgs& args) override;
};
