// Device management of the USB download tool: raw pass-through only.
// sendCommand sends the caller's bytes as a stream; sendCommandEx type 1 as a
// prepared module frame, type 2 as a stream.
#pragma once

#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/BaseAPIEx_WBFKey.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/RecvParser_SKF.h"
#include "COSAPI/device/DevAPI_KeyFamily.h"
#include "COSAPI/device/DevAPI_PassThrough.h"

class DevAPI_USBDownloadTool
    : public DevAPI_WithoutInfo<
          DevAPI_WithPassThrough<FamilyAPI<DevAPI, BaseAPIEx_WBFKey, RecvParser_SKF>, CmdSet_SModuleBin,
                                 ProtocalParam_WBFKey, false, CmdSet_BinStream>> {
public:
    explicit DevAPI_USBDownloadTool(BaseAPIEx_WBFKey* sender) : DevAPI_WithoutInfo(sender) {}
};
