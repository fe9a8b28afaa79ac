// Device management of the secure disks (COS types 19, 50, 175) over the
// connection's BaseAPIEx_ReriVuda: at connection the host authenticates with
// host key 1. Serial number, challenge, host authentication, boot ROM, ISO
// sectors, the serial-number write and the pass-through of pre-built APDUs
// (type 3). The boot ROM and authentication writes go under the sender's key
// block, everything else plain.
#pragma once

#include "COSAPI/device/DevAPI_SectorDisk.h"

class DevAPI_ReriVuda : public DevAPI_HostAuthDisk<BaseAPIEx_ReriVuda> {
public:
    static constexpr unsigned long kConnectKeyIndex = 1;

    explicit DevAPI_ReriVuda(BaseAPIEx_ReriVuda* sender);
    ~DevAPI_ReriVuda() override;

    // The sender's lock, then the host authentication with key 1.
    uint32_t initdevice(void* device, void* context, const unsigned char* name, unsigned long length) override;

    using DevAPI::sendCommandEx;
    // Type 3: the caller's pre-built APDU in one sector, its reply's data
    // copied out (a null reply gives the length only). A missing sender, data
    // or reply length answers BASEAPI_INVALID before the type is looked at;
    // every other type NOT_SUPPORTED.
    uint32_t sendCommandEx(void* device, void* context, _COSAPI_CMDSET_TYPE type, const unsigned char* data,
                           unsigned long length, unsigned char* reply, unsigned long* replyLength);

protected:
    uint32_t onWriteSN(void* device, void* context, const DevAPI_DataArgs& args) override;
    uint32_t onSendCommandEx(void* device, void* context, _COSAPI_CMDSET_TYPE type,
                             const DevAPI_PassThroughArgs& args) override;
};
