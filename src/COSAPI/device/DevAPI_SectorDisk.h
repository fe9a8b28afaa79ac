// Shared part of the device-management families of the sector disks (the
// fingerprint disks and the secure disks), over the connection's sector
// sender (BaseAPIEx_Tulm and its kinds, BaseAPIEx_ReriVuda):
// - the vendor block exchange: the family's own 16-byte CDB, the payload raw
//   (encrypted under a key block when one is handed), a read delivered as the
//   disk sends it;
// - the Ostrel command exchange: a command in the sender's sector, the reply
//   mapped by RecvParser_Ostrel;
// - vendor mode, boot ROM, serial number, version and challenge reads, host
//   authentication, ISO sectors and the serial-number block.
// The command key is the key block of the exchanges that the family sends
// under it (vendor mode, boot ROM, authentication, Ostrel commands); null
// sends them plain.
#pragma once

#include <cstdint>

#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/BaseAPIEx_Tulm.h"
#include "COSAPI/commands/CmdSet_Ostrel.h"
#include "COSAPI/commands/RecvParser_Ostrel.h"
#include "COSAPI/commands/SectorExchange.h"
#include "COSAPI/device/DevAPI.h"

// Vendor CDBs; the bytes not listed are zero.
namespace SectorDiskBlock {
constexpr unsigned char kVendorMode[16] = {0x3B, 0x03, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x4F, 0};
constexpr unsigned char kBootRom[16] = {0x3B, 0x01};
constexpr unsigned char kExternalAuth[16] = {0x3B, 0x07, 0x01};  // byte 3: the key index
constexpr unsigned char kIsoWrite[16] = {0x3B, 0x05};            // bytes 3-6 first sector, 7-10 count
constexpr unsigned char kSerialWrite[16] = {0x3B, 0x04};
constexpr unsigned char kSerialRead[16] = {0x3C, 0x03};
constexpr unsigned char kVersionRead[16] = {0x3C, 0x05, 0x01};
constexpr unsigned char kChallengeRead[16] = {0x3C, 0x06, 0x01};
constexpr unsigned char kIsoRead[16] = {0x3C, 0x02};  // bytes 3-6 first sector, 7-10 count
}  // namespace SectorDiskBlock

template <class Sender>
class DevAPI_SectorDisk : public FamilyAPI<DevAPI, Sender, RecvParser_Ostrel> {
public:
    using Param = typename Sender::ParamType;

    static constexpr uint64_t kChallengeAt = 32;
    static constexpr uint64_t kChallengeLen = 32;
    static constexpr uint64_t kAuthDataLen = 64;
    static constexpr unsigned long kMaxSerialLen = 255;
    static constexpr uint8_t kCmdFormat = 0x55;

    using DevAPI::externalAuth;

    // Closes the vendor mode when it is open (its result is not read), then the device.
    uint32_t uninitdevice(void* device, void* context) override;

    // Vendor mode open (AA 55) and close (55 AA) under the command key; the
    // flag follows each write that succeeds.
    [[nodiscard]] uint32_t connectThirdParty(void* device, void* context);
    [[nodiscard]] uint32_t disconnectThirdParty(void* device, void* context);
    // The switch to the boot ROM, under the command key.
    [[nodiscard]] uint32_t diskToLoader(void* device, void* context);
    // The challenge read: *length bytes from reply byte 32 on (fewer there:
    // RECEIVE_DATA_INVALID); *length is not changed.
    [[nodiscard]] uint32_t readChallenge(void* device, void* context, unsigned char* out, unsigned long* length);
    // Authentication data: R ‖ AES-256-ECB under host key k of challenge ⊕ R,
    // R 32 bytes from the library's random source. Keys 0 and 1 only.
    [[nodiscard]] uint32_t generateAuthData(unsigned long keyIndex, const unsigned char* challenge,
                                            uint64_t challengeLen, unsigned char* out, uint64_t* outLen);
    // The authentication block write with key index k, data zero-filled to a sector.
    [[nodiscard]] uint32_t innerExternalAuth(void* device, void* context, unsigned long keyIndex,
                                             const unsigned char* data, uint64_t length);
    // Challenge (through the object's getChallenge), data, write. The disk's
    // verdict is not read back.
    [[nodiscard]] uint32_t externalAuth(void* device, void* context, unsigned long keyIndex);
    // ISO sectors, plain: a write at a sector-aligned offset, zero-filled to its
    // last sector; a read of the sectors holding *length bytes from the
    // offset's sector, copied to the buffer when one is given.
    [[nodiscard]] uint32_t isoWrite(void* device, void* context, const DevAPI_ISOWriteArgs& args);
    [[nodiscard]] uint32_t isoRead(void* device, void* context, const DevAPI_ISOReadArgs& args);
    // The serial-number block, plain: length byte, serial, zeros, F6 28 55 AA.
    [[nodiscard]] uint32_t writeSerialBlock(void* device, void* context, const unsigned char* serial,
                                            unsigned long length);

protected:
    DevAPI_SectorDisk(Sender* sender, const CmdCryptParam* commandKey)
        : FamilyAPI<DevAPI, Sender, RecvParser_Ostrel>(sender), m_commandKey(commandKey) {}

    // Device-information steps: the serial number (length byte, then the
    // serial; above 31 BUFFER_TOO_SMALL), and the version word with the
    // device text (low bytes of 24 UTF-16LE characters) from one read.
    [[nodiscard]] uint32_t readSerialNumber(void* device, void* context, _COSAPI_DevInfo* info);
    [[nodiscard]] uint32_t readVersion(void* device, void* context, _COSAPI_DevInfo* info);

    // The vendor-mode write, open or close; the flag follows a write that succeeds.
    [[nodiscard]] uint32_t writeVendorMode(void* device, void* context, bool open);
    // One vendor block write of length bytes of payload, zero-filled to padTo.
    [[nodiscard]] uint32_t vendorWrite(void* device, void* context, const CmdCryptParam* key, const unsigned char* cdb,
                                       const unsigned char* payload, uint64_t length, uint64_t padTo);
    // One vendor block read of expected bytes into reply.
    [[nodiscard]] uint32_t vendorRead(void* device, void* context, const unsigned char* cdb, uint64_t expected,
                                      CmdSet_Ostrel* reply);
    // One Ostrel command, its reply read again while the disk is busy, the
    // reply's command and status bytes mapped.
    [[nodiscard]] uint32_t ostrelCommand(void* device, void* context, const CmdCryptParam* key, uint8_t cmd,
                                         const unsigned char* data, uint64_t length, CmdSet_Ostrel* reply);
    // Ostrel 0x55 (format) under the command key.
    [[nodiscard]] uint32_t formatByCommand(void* device, void* context);

    const CmdCryptParam* m_commandKey;
    bool m_vendorMode = false;
};

// The disks that authenticate the host (the fingerprint disks, the secure
// disks): the device information of their set of bits (serial number,
// version and device text from one read, module version, extension data; a
// failing step ends the call), the challenge, host authentication, the boot
// ROM switch and the ISO sectors.
template <class Sender>
class DevAPI_HostAuthDisk : public DevAPI_SectorDisk<Sender> {
public:
    static constexpr uint8_t kCmdModuleVersion = 0x7F;
    static constexpr uint8_t kCmdExtInfo = 0x7E;
    static constexpr uint64_t kMaxExtInfo = 32;

    uint32_t getSupportedDevInfo(unsigned int* mask) override;
    uint32_t getDeviceInfo(void* device, void* context, unsigned int flags, _COSAPI_DevInfo* info) override;
    uint32_t getChallenge(void* device, void* context, unsigned char* out, unsigned long* length) override;

protected:
    DevAPI_HostAuthDisk(Sender* sender, const CmdCryptParam* commandKey, unsigned int supported)
        : DevAPI_SectorDisk<Sender>(sender, commandKey), m_supported(supported) {}

    uint32_t onClearCOS(void* device, void* context) override;
    uint32_t onExternalAuth(void* device, void* context, unsigned long keyIndex) override;
    uint32_t onWriteISO(void* device, void* context, const DevAPI_ISOWriteArgs& args) override;
    uint32_t onReadISO(void* device, void* context, const DevAPI_ISOReadArgs& args) override;

    const unsigned int m_supported;
};

extern template class DevAPI_SectorDisk<BaseAPIEx_Tulm>;
extern template class DevAPI_SectorDisk<BaseAPIEx_ReriVuda>;
extern template class DevAPI_HostAuthDisk<BaseAPIEx_Tulm>;
extern template class DevAPI_HostAuthDisk<BaseAPIEx_ReriVuda>;
