// Shared part of the fingerprint disks' device-management families
// (DevAPI_FPDiskBase and its types, DevAPI_FPDiskMVRQ) over the connection's
// BaseAPIEx_TulmQX: device information, format, the boot ROM switch, the
// challenge, host authentication and ISO sectors.
#pragma once

#include <memory>

#include "COSAPI/commands/BaseAPIEx_SimpleDisk.h"
#include "COSAPI/device/DevAPI_SectorDisk.h"

class DevAPI_FPDiskCommon : public DevAPI_SectorDisk<BaseAPIEx_Tulm> {
public:
    // Serial number, version, module version, extension data and device text.
    static constexpr unsigned int kSupported = COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_COSVERSION |
                                               COSAPI_DEVINFO_MODULEVERSION | COSAPI_DEVINFO_EXTINFO |
                                               COSAPI_DEVINFO_DEVICETEXT;
    static constexpr uint8_t kCmdModuleVersion = 0x7F;
    static constexpr uint8_t kCmdExtInfo = 0x7E;
    static constexpr uint8_t kCmdFormat = 0x55;
    static constexpr uint64_t kMaxExtInfo = 32;

    ~DevAPI_FPDiskCommon() override;

    uint32_t getSupportedDevInfo(unsigned int* mask) override;
    // The requested fields in the order serial number, version and device text
    // (one read), module version, extension data; a failing step ends the call.
    uint32_t getDeviceInfo(void* device, void* context, unsigned int flags, _COSAPI_DevInfo* info) override;
    // Ostrel 0x55 under the command key; the arguments are not read.
    uint32_t formatDevice(void* device, void* context, unsigned char kind, const unsigned char* data,
                          unsigned long length) override;
    uint32_t getChallenge(void* device, void* context, unsigned char* out, unsigned long* length) override;

    // 0 when the sender and the reply parser are there; sends nothing.
    [[nodiscard]] uint32_t handshake();

protected:
    DevAPI_FPDiskCommon(BaseAPIEx_TulmQX* sender, const CmdCryptParam* commandKey, unsigned int supported);

    uint32_t onClearCOS(void* device, void* context) override;
    uint32_t onExternalAuth(void* device, void* context, unsigned long keyIndex) override;
    uint32_t onWriteISO(void* device, void* context, const DevAPI_ISOWriteArgs& args) override;
    uint32_t onReadISO(void* device, void* context, const DevAPI_ISOReadArgs& args) override;

    // Opens the vendor mode; on success waits m_openPauseMs before answering.
    [[nodiscard]] uint32_t openVendorMode(void* device, void* context);

    const unsigned int m_supported;
    // Pause after the vendor mode is opened at connection.
    int m_openPauseMs = 0;
    // Vendor-block sender of the disk; no operation sends through it.
    std::unique_ptr<BaseAPIEx_SimpleDisk> m_simpleDisk;
};
