// Encrypted-block firmware loader of the HID lock modules: the loader
// commands go unwrapped through the HID key sender (lock block, no trailing
// read, no crypt block), each answered by its status word. The version query
// is the extended little-endian APDU E0 04 00 00 with expected length 0. The
// raw pass-through sends sendCommand and type 2 as byte streams, type 1 as a
// prepared module frame.
#pragma once

#include <cstddef>

#include "COSAPI/commands/BaseAPIEx_HIDKey.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/device/DevAPI_BlockLoader.h"
#include "COSAPI/device/DevAPI_PassThrough.h"

struct HIDLoaderExchange {
    using Sender = BaseAPIEx_HIDKey;

    // The command as a byte stream; the reply's last two bytes are its status word.
    static uint32_t send(Sender* sender, void* device, const _cosDeviceContext* context, const unsigned char* command,
                         size_t length);
    static uint32_t version(Sender* sender, void* device, const _cosDeviceContext* context, _COSAPI_DevInfo* info);
};

extern template class DevAPI_BlockLoader<HIDLoaderExchange>;

class DevAPI_HIDLockCommonLoader
    : public DevAPI_WithPassThrough<DevAPI_BlockLoader<HIDLoaderExchange>, CmdSet_SModuleBin, ProtocalParam_RZ418,
                                    false, CmdSet_BinStream> {
public:
    explicit DevAPI_HIDLockCommonLoader(BaseAPIEx_HIDKey* sender) : DevAPI_WithPassThrough(sender) {}
};
