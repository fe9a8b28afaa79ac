// Device management of a fingerprint disk that runs its test firmware (COS
// type 26): no device information; clearCOS reboots the disk through a
// vendor block of the disk's own vendor-block sender.
#pragma once

#include <memory>

#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/BaseAPIEx_SimpleDisk.h"
#include "COSAPI/commands/BaseAPIEx_Tulm.h"
#include "COSAPI/commands/RecvParser_Ostrel.h"
#include "COSAPI/device/DevAPI.h"

class DevAPI_FPDiskTestCOS : public FamilyAPI<DevAPI, BaseAPIEx_Tulm, RecvParser_Ostrel> {
public:
    static constexpr uint8_t kCmdReboot = 0xC1;

    explicit DevAPI_FPDiskTestCOS(BaseAPIEx_TulmQX* sender);
    ~DevAPI_FPDiskTestCOS() override;

    // Nothing: mask 0, and every request NOT_SUPPORTED.
    uint32_t getSupportedDevInfo(unsigned int* mask) override;
    uint32_t getDeviceInfo(void* device, void* context, unsigned int flags, _COSAPI_DevInfo* info) override;
    // The sender's lock; nothing is sent.
    uint32_t initdevice(void* device, void* context, const unsigned char* name, unsigned long length) override;

    // Vendor block FC C1 00 00 01 00; no reply is read.
    [[nodiscard]] uint32_t reboot(void* device, void* context);

protected:
    uint32_t onClearCOS(void* device, void* context) override;

private:
    std::unique_ptr<BaseAPIEx_SimpleDisk> m_simpleDisk;
};
