// Device management of the fingerprint disks (COS types 177, 22, 29, 30):
// the disk's vendor mode is opened at connection and closed at
// disconnection. Built with true, the vendor-mode, boot ROM, authentication
// and Ostrel exchanges go under the sender's key block; with false, plain.
#pragma once

#include "COSAPI/device/DevAPI_FPDiskCommon.h"

class DevAPI_FPDiskBase : public DevAPI_FPDiskCommon {
public:
    static constexpr int kOpenPauseMs = 1100;

    DevAPI_FPDiskBase(BaseAPIEx_TulmQX* sender, bool encrypted);
    ~DevAPI_FPDiskBase() override;

    // The sender's lock, then the vendor mode.
    uint32_t initdevice(void* device, void* context, const unsigned char* name, unsigned long length) override;
    // Ostrel 0x55 under the command key.
    uint32_t shuffle(void* device, void* context) override;

protected:
    DevAPI_FPDiskBase(BaseAPIEx_TulmQX* sender, bool encrypted, unsigned int supported);
};

class DevAPI_FPDiskType1 : public DevAPI_FPDiskBase {
public:
    using DevAPI_FPDiskBase::DevAPI_FPDiskBase;
};

class DevAPI_FPDiskType2 : public DevAPI_FPDiskBase {
public:
    using DevAPI_FPDiskBase::DevAPI_FPDiskBase;
};

// Without the device text.
class DevAPI_FPDiskType3 : public DevAPI_FPDiskBase {
public:
    DevAPI_FPDiskType3(BaseAPIEx_TulmQX* sender, bool encrypted)
        : DevAPI_FPDiskBase(sender, encrypted, kSupported & ~COSAPI_DEVINFO_DEVICETEXT) {}
};
