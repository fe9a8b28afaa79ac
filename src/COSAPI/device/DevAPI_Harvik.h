// Device management of the Harvik USB devices: raw pass-through only, the
// caller's bytes unframed on the wire (sendCommand, and sendCommandEx type 2).
// The family maps no status: no operation consults the reply parser.
#pragma once

#include "COSAPI/commands/BaseAPIEx_WBFKey.h"
#include "COSAPI/commands/RecvParser_SKF.h"
#include "COSAPI/device/DevAPI_Device.h"
#include "COSAPI/device/DevAPI_KeyFamily.h"
#include "COSAPI/device/DevAPI_PassThrough.h"

class DevAPI_Harvik : public DevAPI_WithoutInfo<DevAPI_WithType2Only<DevAPI_Device<BaseAPIEx_WBFKey, RecvParser_SKF>>> {
public:
    explicit DevAPI_Harvik(BaseAPIEx_WBFKey* sender);
    ~DevAPI_Harvik() override;

protected:
    uint32_t onSendCommand(void* device, void* context, const DevAPI_PassThroughArgs& args) override;
};
