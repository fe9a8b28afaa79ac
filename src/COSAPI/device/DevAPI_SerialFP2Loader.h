// Encrypted-block firmware loader of the serial fingerprint modules, with the
// module frame pass-through.
#pragma once

#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/device/DevAPI_PassThrough.h"
#include "COSAPI/device/DevAPI_SerialBlockLoader.h"

// Declares that this instantiation is provided elsewhere, so files including this header don't
// instantiate the block loader themselves.
extern template class DevAPI_BlockLoader<SerialLoaderExchange<BaseAPIEx_SerialFPModule, ProtocalParam_SerialFPModule>>;

// Adds only pass-through to the block loader, with CmdSet_SModuleBin commands under the serial
// fingerprint module protocol.
class DevAPI_SerialFP2Loader
    : public DevAPI_WithPassThrough<DevAPI_SerialBlockLoader<BaseAPIEx_SerialFPModule, ProtocalParam_SerialFPModule>,
                                    CmdSet_SModuleBin, ProtocalParam_SerialFPModule> {
public:
    explicit DevAPI_SerialFP2Loader(BaseAPIEx_SerialFPModule* sender) : DevAPI_WithPassThrough(sender) {}
};
