// Disk objects of the sector disks, over their sector sender: every exchange
// is one raw block, a 16-byte CDB with 512-byte sectors, encrypted under a
// key block when one is handed. DiskAPI_SectorDisk holds what the families
// share: the key block fixed at construction (the sender's own, or none),
// the partition-sector read of 24-byte records, and lock, unlock and lock
// state driven by the family's row (SectorDiskRow, all rows below). A family
// without a row keeps the interface's answers for them.
// Status sector: bytes 0-1 AA 55 locked, 55 AA unlocked.
// Control block (written to lock or unlock): FE, the action code, zeros,
// F6 28 55 AA at 508 (zeros there on the Tulm disk).
// Partition sector: byte 7 the record count, then from byte 8 records of 24
// bytes: u32 first word, u32 type word, u64 start sector, u64 sector count,
// all least significant byte first. A count placing records past the bytes
// received is refused (RECEIVE_DATA_INVALID).
#pragma once

#include <cstdint>

#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/BaseAPIEx_Tulm.h"
#include "COSAPI/commands/CmdSet_Ostrel.h"
#include "COSAPI/commands/RecvParser_Ostrel.h"
#include "COSAPI/commands/SectorExchange.h"
#include "COSAPI/secondary/DiskAPI.h"

// The disks' CDBs; the bytes not listed are zero.
namespace DiskBlock {
constexpr unsigned char kStatusRead[16] = {0x3C, 0x04, 0x05, 0, 0, 0, 0,    0,
                                           0x01, 0,    0,    0, 0, 0, 0x4F, 0};  // byte 6: selector
constexpr unsigned char kControlWrite[16] = {0x3B, 0x09, 0x03, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0};
constexpr unsigned char kPartitionRead[16] = {0x3C, 0x04, 0x02};
constexpr unsigned char kTulmPartitionRead[16] = {0x3C, 0x04, 0x02, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0};
constexpr unsigned char kPartitionWrite[16] = {0x3B, 0x08};
constexpr unsigned char kSectorRead[16] = {0x3C, 0x02, 0x05};   // bytes 3-6 first sector, 7-10 count
constexpr unsigned char kSectorWrite[16] = {0x3B, 0x05, 0x05};  // bytes 3-6 first sector, 7-10 count
constexpr uint64_t kSelectorAt = 6;
}  // namespace DiskBlock

// How a family locks and unlocks its protected partition, reads its lock
// state, and whether it answers the sector size.
struct SectorDiskRow {
    enum Rule : uint8_t {
        LockUnlessLocked,   // the first selector: AA 55 refuses, any other state is locked
        LockFirstUnlocked,  // each selector in turn: the first reading 55 AA is locked
    };
    // A selector to read and the action code to write; selector 0: refused.
    struct Step {
        uint8_t selector;
        uint8_t action;
    };
    Rule rule;
    uint8_t lockSelectors[2];   // read in order; 0 ends the list
    Step unlock[2];             // lun 1, lun 2
    bool unlockAnyLun;          // every lun unlocks as lun 1
    uint8_t statusSelector[2];  // lock state of lun 1, lun 2 (0: refused); both 0: not answered
    bool senderKey;             // lock and unlock under the sender's key block, else the object's
    int pauseMs;                // after a control write that succeeded
    bool trailer;               // the control block ends F6 28 55 AA
    bool sectorSize;            // getSectorSize answers 512
};

namespace SectorDiskRows {
constexpr uint8_t kLock = 0x02;
// Fingerprint disks of COS types 177, 22, 29.
constexpr SectorDiskRow kFPDisk = {
    SectorDiskRow::LockUnlessLocked, {1, 0}, {{2, 0x01}, {0, 0}}, false, {2, 0}, false, 512, true, true};
// Fingerprint disk of COS type 30: two partitions.
constexpr SectorDiskRow kFPDiskType3 = {
    SectorDiskRow::LockUnlessLocked, {1, 0}, {{2, 0x00}, {3, 0x01}}, false, {2, 0}, true, 512, true, true};
// MVRQ disk.
constexpr SectorDiskRow kFPDiskMVRQ = {
    SectorDiskRow::LockFirstUnlocked, {1, 2}, {{1, 0x00}, {2, 0x01}}, false, {1, 2}, true, 512, true, true};
// Tulm disks.
constexpr SectorDiskRow kTulmDisk = {
    SectorDiskRow::LockUnlessLocked, {1, 0}, {{1, 0x01}, {0, 0}}, true, {0, 0}, true, 0, false, false};
}  // namespace SectorDiskRows

// Parsers of the disk's sectors (bytes as received).
// Bytes 0-1 of a status sector, first byte high (under 2: RECEIVE_DATA_INVALID).
[[nodiscard]] uint32_t DiskSector_ReadLockState(const unsigned char* sector, uint64_t length, uint16_t* state);
// The 24-byte partition records: a null list asks for the count; a count
// below the records' answers BUFFER_TOO_SMALL with the count written back.
[[nodiscard]] uint32_t DiskSector_ReadPartitions(const unsigned char* sector, uint64_t length, _COSAPI_LunInfo* records,
                                                 uint64_t* count);
// The Tulm disk's 28-byte records (three u32 most significant byte first,
// then 16 bytes), with the same count rules.
[[nodiscard]] uint32_t DiskSector_ReadTulmPartitions(const unsigned char* sector, uint64_t length,
                                                     _TulmUSBDevLunInfo* records, uint64_t* count);

template <class Sender>
class DiskAPI_SectorDisk : public FamilyAPI<DiskAPI, Sender, RecvParser_Ostrel> {
public:
    static constexpr uint16_t kLocked = 0xAA55;
    static constexpr uint16_t kUnlocked = 0x55AA;

    ~DiskAPI_SectorDisk() override = default;

    uint32_t getSectorSize(void* hDev, void* ctx, uint64_t* size) override;
    // lun is not read.
    uint32_t lockDisk(void* hDev, void* ctx, uint64_t lun) override;
    uint32_t unlockDisk(void* hDev, void* ctx, uint64_t lun) override;
    uint32_t getPartitionInfo(void* hDev, void* ctx, _COSAPI_LunInfo* records, uint64_t* count) override;
    // *status 0 when the lun's status sector reads unlocked, else 1.
    uint32_t getLockStatus(void* hDev, void* ctx, uint64_t lun, uint8_t* status) override;

protected:
    DiskAPI_SectorDisk(Sender* sender, const CmdCryptParam* key, const SectorDiskRow* row)
        : FamilyAPI<DiskAPI, Sender, RecvParser_Ostrel>(sender), m_key(key), m_row(row) {}

    // One raw block read of a sector, one raw block write of a sector.
    [[nodiscard]] uint32_t readSector(void* hDev, void* ctx, const CmdCryptParam* key, const unsigned char* cdb,
                                      CmdSet_Ostrel* reply);
    [[nodiscard]] uint32_t writeSector(void* hDev, void* ctx, const CmdCryptParam* key, const unsigned char* cdb,
                                       const unsigned char* sector);
    // Bytes 0-1 of the status sector of selector.
    [[nodiscard]] uint32_t readLockState(void* hDev, void* ctx, const CmdCryptParam* key, uint8_t selector,
                                         uint16_t* state);
    // The control block with action; the row's pause after success.
    [[nodiscard]] uint32_t writeControl(void* hDev, void* ctx, const CmdCryptParam* key, uint8_t action);

    const CmdCryptParam* const m_key;
    const SectorDiskRow* const m_row;
    // The pause after a control write.
    uint32_t (*m_sleep)(int) = CommUtil_Sleep;
};

extern template class DiskAPI_SectorDisk<BaseAPIEx_Tulm>;
extern template class DiskAPI_SectorDisk<BaseAPIEx_ReriVuda>;
