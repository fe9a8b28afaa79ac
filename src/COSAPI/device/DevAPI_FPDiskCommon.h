// Shared part of the fingerprint disks' device-management families
// (DevAPI_FPDiskBase and its types, DevAPI_FPDiskMVRQ) over the connection's
// BaseAPIEx_TulmQX: the host-authenticating disk's operations, format and
// the handshake.
#pragma once

#include <memory>

#include "COSAPI/commands/BaseAPIEx_SimpleDisk.h"
#include "COSAPI/device/DevAPI_SectorDisk.h"

class DevAPI_FPDiskCommon : public DevAPI_HostAuthDisk<BaseAPIEx_Tulm> {
public:
    // Serial number, version, module version, extension data and device text.
    static constexpr unsigned int kSupported = COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_COSVERSION |
                                               COSAPI_DEVINFO_MODULEVERSION | COSAPI_DEVINFO_EXTINFO |
                                               COSAPI_DEVINFO_DEVICETEXT;

    ~DevAPI_FPDiskCommon() override;

    // Ostrel 0x55 under the command key; the arguments are not read.
    uint32_t formatDevice(void* device, void* context, unsigned char kind, const unsigned char* data,
                          unsigned long length) override;

    // 0 when the sender and the reply parser are there; sends nothing.
    [[nodiscard]] uint32_t handshake();

protected:
    DevAPI_FPDiskCommon(BaseAPIEx_TulmQX* sender, const CmdCryptParam* commandKey, unsigned int supported);

    // Opens the vendor mode; on success waits m_openPauseMs before answering.
    [[nodiscard]] uint32_t openVendorMode(void* device, void* context);

    // Pause after the vendor mode is opened at connection.
    int m_openPauseMs = 0;
    // Vendor-block sender of the disk; no operation sends through it.
    std::unique_ptr<BaseAPIEx_SimpleDisk> m_simpleDisk;
};
