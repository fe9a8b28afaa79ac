// Encrypted-block firmware loader of the serial lock modules: the transfer of
// the serial module loader over the lock-module sender. Its raw pass-through
// sends type 1 as a prepared lock packet (the framer appends its sum), type 2
// as a byte stream.
#pragma once

#include "COSAPI/commands/BaseAPIEx_SerialLockFPModule.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/device/DevAPI_PassThrough.h"
#include "COSAPI/device/DevAPI_SerialBlockLoader.h"

extern template class DevAPI_BlockLoader<
    SerialLoaderExchange<BaseAPIEx_SerialLockFPModule, ProtocalParam_SerialLockFPModule>>;

class DevAPI_SerialLock2Loader
    : public DevAPI_WithPassThrough<
          DevAPI_SerialBlockLoader<BaseAPIEx_SerialLockFPModule, ProtocalParam_SerialLockFPModule>,
          CmdSet_LockModuleBin, ProtocalParam_SerialLockFPModule> {
public:
    explicit DevAPI_SerialLock2Loader(BaseAPIEx_SerialLockFPModule* sender) : DevAPI_WithPassThrough(sender) {}
};
