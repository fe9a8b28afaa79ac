// Disk objects that carry no raw sectors:
//   DiskAPI_OstrelDisk<Sender>: the extended Ostrel disks (COS types 250,
//     251) lock their disk by 2D 00 00.
//   DiskAPI_FPDiskVimba: the HID lock module (183) locks its disk by the
//     module-frame packet AD.
//   DiskAPI_ApduDisk<Sender>: the APDU disks (mass-storage and magic-header
//     smart keys), addressed in bytes: capacity (80 F1), read (80 F2), write
//     (80 F3), format (80 F4 with the format guard). Offsets and lengths
//     travel in 32 bits: larger ones are ARGUMENTBAD; a read reply shorter
//     than asked is RECEIVE_DATA_INVALID.
#pragma once

#include <cstdint>

#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/BaseAPIEx_HIDKey.h"
#include "COSAPI/commands/OstrelExExchange.h"
#include "COSAPI/commands/RecvParser_SKF.h"
#include "COSAPI/secondary/DiskAPI.h"

template <class Sender>
class DiskAPI_OstrelDisk : public FamilyAPI<DiskAPI, Sender, RecvParser_OstrelEx> {
public:
    static constexpr uint8_t kCmdLock = 0x2D;

    explicit DiskAPI_OstrelDisk(Sender* sender) : FamilyAPI<DiskAPI, Sender, RecvParser_OstrelEx>(sender) {}

    // The lun is not used.
    uint32_t lockDisk(void* hDev, void* ctx, uint64_t) override {
        const uint32_t ret = this->checkReady();
        if (ret != COSRet::OK) return ret;
        CmdSet_OstrelEx reply;
        return OstrelEx_Command(this->m_sender, hDev, ctx, kCmdLock, 0x00, 0x00, nullptr, 0, &reply);
    }
};

class DiskAPI_CommMassExOstrel : public DiskAPI_OstrelDisk<BaseAPIEx_CommMassEx> {
public:
    using DiskAPI_OstrelDisk::DiskAPI_OstrelDisk;
};

class DiskAPI_DiskQX206Ostrel : public DiskAPI_OstrelDisk<BaseAPIEx_DiskQX206> {
public:
    using DiskAPI_OstrelDisk::DiskAPI_OstrelDisk;
};

class DiskAPI_FPDiskVimba : public FamilyAPI<DiskAPI, BaseAPIEx_HIDKey, RecvParser_SKF> {
public:
    static const unsigned char kLockPacket[11];  // EF 01 FF FF 00 00 00 01 AD 00 00

    explicit DiskAPI_FPDiskVimba(BaseAPIEx_HIDKey* sender);
    ~DiskAPI_FPDiskVimba() override;

    // The lun is not used.
    uint32_t lockDisk(void* hDev, void* ctx, uint64_t lun) override;
};

template <class Sender>
class DiskAPI_ApduDisk : public FamilyAPI<DiskAPI, Sender, RecvParser_SKF> {
public:
    static constexpr uint8_t kClass = 0x80;
    static constexpr uint8_t kInsCapacity = 0xF1;
    static constexpr uint8_t kInsRead = 0xF2;
    static constexpr uint8_t kInsWrite = 0xF3;
    static constexpr uint8_t kInsFormat = 0xF4;
    static constexpr uint64_t kCapacityLen = 4;
    static constexpr uint64_t kAddressLen = 8;  // offset and length, 32 bits each
    static constexpr uint32_t kLunType = 8;

    explicit DiskAPI_ApduDisk(Sender* sender) : FamilyAPI<DiskAPI, Sender, RecvParser_SKF>(sender) {}
    ~DiskAPI_ApduDisk() override;

    uint32_t readBlockData(void* hDev, void* ctx, uint64_t offset, unsigned char* buffer, uint64_t length) override;
    uint32_t writeBlockData(void* hDev, void* ctx, uint64_t offset, const unsigned char* data,
                            uint64_t length) override;
    // Bytes: 1.
    uint32_t getSectorSize(void* hDev, void* ctx, uint64_t* size) override;
    // One partition over the whole disk.
    uint32_t getPartitionInfo(void* hDev, void* ctx, _COSAPI_LunInfo* records, uint64_t* count) override;
    // The argument is not used.
    uint32_t formatDisk(void* hDev, void* ctx, uint64_t arg) override;
};

class DiskAPI_CommMassExSKF : public DiskAPI_ApduDisk<BaseAPIEx_CommMassEx> {
public:
    using DiskAPI_ApduDisk::DiskAPI_ApduDisk;
};

class DiskAPI_DiskQX206 : public DiskAPI_ApduDisk<BaseAPIEx_DiskQX206> {
public:
    using DiskAPI_ApduDisk::DiskAPI_ApduDisk;
};

extern template class DiskAPI_ApduDisk<BaseAPIEx_CommMassEx>;
extern template class DiskAPI_ApduDisk<BaseAPIEx_DiskQX206>;
