// Device management of the Tulm secure disks (COS types 13, 14, 15) over the
// connection's BaseAPIEx_Tulm: at connection the host proves itself with the
// marker block under a key made from a disk random, then opens the disk's
// vendor mode (closed again at disconnection). Version and serial number,
// the disk information record, format. The vendor-mode writes, the Ostrel
// commands and the disk information read go under the sender's key block.
#pragma once

#include <cstdint>

#include "COSAPI/device/DevAPI_SectorDisk.h"

// The disk information record.
struct _Tulm_DiskInfo {
    uint16_t usValue1;  // reply bytes 0-1, low byte first
    uint16_t usValue2;  // reply bytes 2-3, low byte first
    char szText1[9];    // reply bytes 4-11
    char szText2[17];   // reply bytes 12-27
    char szText3[21];   // reply bytes 28-47
};

namespace TulmDiskBlock {
constexpr unsigned char kRandomRead[16] = {0x3C, 0x06, 0x01, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0};
constexpr unsigned char kDeviceAuth[16] = {0x3B, 0x07, 0x01, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0};
constexpr unsigned char kDiskInfoRead[16] = {0x3C, 0x05, 0x01, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0};
}  // namespace TulmDiskBlock

class DevAPI_TulmDisk : public DevAPI_SectorDisk<BaseAPIEx_Tulm> {
public:
    static constexpr unsigned int kSupported = COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_COSVERSION;
    static constexpr uint8_t kCmdVersion = 0x7F;
    static constexpr uint8_t kCmdSerial = 0x7E;
    static constexpr uint64_t kRandomAt = 2;
    static constexpr uint64_t kRandomLen = 32;
    // A device-authentication key fills the AES-256 key and fits the key block.
    static constexpr uint64_t kMinKeyLen = 32;
    static constexpr uint64_t kMaxKeyLen = 128;
    static constexpr uint64_t kDiskInfoLen = 48;

    explicit DevAPI_TulmDisk(BaseAPIEx_Tulm* sender);
    ~DevAPI_TulmDisk() override;

    uint32_t getSupportedDevInfo(unsigned int* mask) override;
    // The version (Ostrel 0x7F), then the serial number (Ostrel 0x7E, at most
    // 32 bytes); a failing step ends the call.
    uint32_t getDeviceInfo(void* device, void* context, unsigned int flags, _COSAPI_DevInfo* info) override;
    // Ostrel 0x55; the arguments are not read.
    uint32_t formatDevice(void* device, void* context, unsigned char kind, const unsigned char* data,
                          unsigned long length) override;
    // The sender's lock; a disk random, reversed, as the key of devAuth (any
    // failure of it DEV_AUTH_FAIL); then the vendor mode.
    uint32_t initdevice(void* device, void* context, const unsigned char* name, unsigned long length) override;

    // Reads the disk random (always), then hands out its 32 bytes by the
    // two-call rule (*length below 32: BUFFER_TOO_SMALL).
    [[nodiscard]] uint32_t genRandom(void* device, void* context, unsigned char* out, unsigned long* length);
    // The marker block written under a key block holding key (32 to 128 bytes,
    // else ARGUMENTBAD); no reply is read.
    [[nodiscard]] uint32_t devAuth(void* device, void* context, const unsigned char* key, unsigned long keyLen);
    [[nodiscard]] uint32_t getDiskInfo(void* device, void* context, _Tulm_DiskInfo* record);

    // The version word of a version text: from the first "-v", the characters
    // 2, 4 and 5 after it less '0' in bytes 0, 2 and 3, byte 1 zero. A text
    // without "-v", or ending before the fifth character after it,
    // RECEIVE_DATA_INVALID.
    [[nodiscard]] static uint32_t parseVersion(const unsigned char* text, uint64_t length, unsigned char (&word)[4]);
    // The record from a decrypted disk information reply (48 bytes at least,
    // else RECEIVE_DATA_INVALID, the record untouched).
    [[nodiscard]] static uint32_t parseDiskInfo(const unsigned char* reply, uint64_t length, _Tulm_DiskInfo* record);
};
