// Encrypted-block firmware loader of the serial lock modules: the transfer of
// the serial module loader over the lock-module sender.
#pragma once

#include "COSAPI/commands/BaseAPIEx_SerialLockFPModule.h"
#include "COSAPI/device/DevAPI_SerialBlockLoader.h"

extern template class DevAPI_SerialBlockLoader<BaseAPIEx_SerialLockFPModule, ProtocalParam_SerialLockFPModule>;

class DevAPI_SerialLock2Loader
    : public DevAPI_SerialBlockLoader<BaseAPIEx_SerialLockFPModule, ProtocalParam_SerialLockFPModule> {
public:
    explicit DevAPI_SerialLock2Loader(BaseAPIEx_SerialLockFPModule* sender);
    ~DevAPI_SerialLock2Loader() override;

    uint32_t sendCommand(void* device, void* context, ...) override;
    uint32_t sendCommandEx(void* device, void* context, unsigned int type, ...) override;

    // Raw pass-through: type 1 a prepared lock packet (the framer appends its
    // sum), type 2 a byte stream.
    uint32_t sendCommandEx(void* device, void* context, _COSAPI_CMDSET_TYPE type, const unsigned char* command,
                           unsigned long length, unsigned char* reply, unsigned long* replyLength);
};
