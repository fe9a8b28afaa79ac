/*
 * Parses the status and partition sectors of the sector disks and implements their disk
 * operations. Each operation reads or writes one whole SECTOR_LEN sector through the sector
 * sender, using a command block from DiskBlock. The SectorDiskRow given at construction decides
 * which operations work, which selectors name each lun's lock state, whether the sender's own key
 * block replaces m_key, whether a trailer is written and how long to pause after a control write.
 * A null row falls back to the NOT_SUPPORTED defaults.
 */
#include "COSAPI/secondary/DiskAPI_SectorDisk.h"

#include <cstring>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdProtocal_Tulm.h"

namespace {

constexpr uint64_t kCountAt = 7;
constexpr uint64_t kRecordLen = 24;
constexpr uint64_t kTulmRecordLen = 28;
constexpr uint8_t kControlMark = 0xFE;

// Two little-endian 32-bit words, low word first, read in separate statements so their order is
// fixed: 01 00 00 00 02 00 00 00 gives 0x0000000200000001.
uint64_t le64(ByteReader& reader) {
    const uint64_t low = reader.le32();
    return low | static_cast<uint64_t>(reader.le32()) << 32;
}

// Records of recordLen bytes from byte 8, their count at byte 7; they must
// lie within the bytes received. A null list only counts; a short one is
// refused with the count written back.
template <class Record, class Fill>
uint32_t readRecords(const unsigned char* sector, uint64_t length, uint64_t recordLen, Record* records, uint64_t* count,
                     Fill fill) {
    if (count == nullptr) return COSRet::ARGUMENTBAD;
    ByteReader reader(sector, length);
    reader.skip(kCountAt);
    const uint64_t n = reader.u8();
    // need checks that all n records fit before any is read; for example, 3 records of 24 bytes
    // must lie within bytes 8 to 79 of those received.
    reader.need(n * recordLen);
    if (!reader.ok()) return reader.status();
    if (records != nullptr && n > *count) {
        *count = n;
        return COSRet::BUFFER_TOO_SMALL;
    }
    // A list with room for n or more fills exactly n records and leaves the rest as they were.
    if (records != nullptr) {
        for (uint64_t i = 0; i < n; ++i) fill(reader, records[i]);
    }
    *count = n;
    // The reader's status after the fills is returned, and *count has already been written to n at
    // that point.
    return reader.status();
}

}  // namespace

uint32_t DiskSector_ReadLockState(const unsigned char* sector, uint64_t length, uint16_t* state) {
    if (state == nullptr) return COSRet::ARGUMENTBAD;
    ByteReader reader(sector, length);
    // The state is the first two bytes, read big-endian, so 12 34 gives 0x1234.
    const uint16_t pair = reader.be16();
    if (!reader.ok()) return reader.status();
    *state = pair;
    return COSRet::OK;
}

uint32_t DiskSector_ReadPartitions(const unsigned char* sector, uint64_t length, _COSAPI_LunInfo* records,
                                   uint64_t* count) {
    return readRecords(sector, length, kRecordLen, records, count, [](ByteReader& reader, _COSAPI_LunInfo& r) {
        // Flags are the constant 0x1F and the sector size is SECTOR_LEN for every record; neither
        // is read from the sector.
        r.ulFlags = 0x1F;
        r.ulLunWord = reader.le32();
        r.ulLunType = reader.le32();
        r.ullStartSector = le64(reader);
        r.ullSectorCount = le64(reader);
        r.ullSectorSize = SECTOR_LEN;
    });
}

uint32_t DiskSector_ReadTulmPartitions(const unsigned char* sector, uint64_t length, _TulmUSBDevLunInfo* records,
                                       uint64_t* count) {
    // Tulm records are 28 bytes: three big-endian words, then 16 bytes copied as received.
    return readRecords(sector, length, kTulmRecordLen, records, count, [](ByteReader& reader, _TulmUSBDevLunInfo& r) {
        r.ulStartSector = reader.be32();
        r.ulSectorCount = reader.be32();
        r.ulLunType = reader.be32();
        reader.copy(r.abLunData, sizeof(r.abLunData));
    });
}

template <class Sender>
uint32_t DiskAPI_SectorDisk<Sender>::readSector(void* hDev, void* ctx, const CmdCryptParam* key,
                                                const unsigned char* cdb, CmdSet_Ostrel* reply) {
    return Sector_RawRead(this->m_sender, hDev, ctx, key, nullptr, cdb, SECTOR_LEN, reply);
}

template <class Sender>
uint32_t DiskAPI_SectorDisk<Sender>::writeSector(void* hDev, void* ctx, const CmdCryptParam* key,
                                                 const unsigned char* cdb, const unsigned char* sector) {
    return Sector_RawWrite(this->m_sender, hDev, ctx, key, nullptr, cdb, sector, SECTOR_LEN, SECTOR_LEN);
}

template <class Sender>
uint32_t DiskAPI_SectorDisk<Sender>::readLockState(void* hDev, void* ctx, const CmdCryptParam* key, uint8_t selector,
                                                   uint16_t* state) {
    unsigned char cdb[SECTOR_CDB_LEN];
    // The status-read block is copied so the selector can be patched without touching the shared
    // DiskBlock template.
    memcpy(cdb, DiskBlock::kStatusRead, sizeof(cdb));
    cdb[DiskBlock::kSelectorAt] = selector;
    CmdSet_Ostrel reply;
    const uint32_t ret = readSector(hDev, ctx, key, cdb, &reply);
    if (ret != COSRet::OK) return ret;
    return DiskSector_ReadLockState(reply.m_inData, reply.m_inDataLen, state);
}

template <class Sender>
uint32_t DiskAPI_SectorDisk<Sender>::writeControl(void* hDev, void* ctx, const CmdCryptParam* key, uint8_t action) {
    // The control block holds the mark at byte 0 and the action at byte 1, zeros elsewhere, and
    // the trailer where the row asks for one.
    unsigned char block[SECTOR_LEN] = {kControlMark, action};
    if (m_row->trailer)
        memcpy(block + CmdProtocal_Tulm::kTrailerAt, CmdProtocal_Tulm::kTrailer, sizeof(CmdProtocal_Tulm::kTrailer));
    const uint32_t ret = writeSector(hDev, ctx, key, DiskBlock::kControlWrite, block);
    // The pause runs only after a successful write and its result is discarded, so the write's own
    // result is returned.
    if (ret == COSRet::OK && m_row->pauseMs > 0) (void)m_sleep(m_row->pauseMs);
    return ret;
}

template <class Sender>
uint32_t DiskAPI_SectorDisk<Sender>::getSectorSize(void* hDev, void* ctx, uint64_t* size) {
    if (m_row == nullptr || !m_row->sectorSize) return DiskAPI::getSectorSize(hDev, ctx, size);
    const uint32_t ret = this->checkReady(size);
    if (ret != COSRet::OK) return ret;
    *size = SECTOR_LEN;
    return COSRet::OK;
}

template <class Sender>
uint32_t DiskAPI_SectorDisk<Sender>::lockDisk(void* hDev, void* ctx, uint64_t lun) {
    if (m_row == nullptr) return DiskAPI::lockDisk(hDev, ctx, lun);
    uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    // A senderKey row uses the sender's own key block even when the object was built plain.
    const CmdCryptParam* key = m_row->senderKey ? Sector_OwnKey(this->m_sender) : m_key;
    // Selectors are tried in order up to the first 0. The first lun found lockable is locked and
    // the rest are not read. If none is lockable, the answer is DISK_ALREADY_LOCKED.
    for (uint8_t selector : m_row->lockSelectors) {
        if (selector == 0) break;
        uint16_t state = 0;
        ret = readLockState(hDev, ctx, key, selector, &state);
        if (ret != COSRet::OK) return ret;
        // LockUnlessLocked locks on any state other than kLocked, unknown ones included; the other
        // rule locks only on exactly kUnlocked.
        const bool lock = m_row->rule == SectorDiskRow::LockUnlessLocked ? state != kLocked : state == kUnlocked;
        if (lock) return writeControl(hDev, ctx, key, SectorDiskRows::kLock);
    }
    return COSRet::DISK_ALREADY_LOCKED;
}

template <class Sender>
uint32_t DiskAPI_SectorDisk<Sender>::unlockDisk(void* hDev, void* ctx, uint64_t lun) {
    if (m_row == nullptr) return DiskAPI::unlockDisk(hDev, ctx, lun);
    uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    SectorDiskRow::Step step = {0, 0};
    // With unlockAnyLun every lun uses the first step. Otherwise lun 1 or 2 picks its step, and
    // any other lun keeps the zero step, which is refused as ARGUMENTBAD.
    if (m_row->unlockAnyLun || lun == 1) step = m_row->unlock[0];
    else if (lun == 2) step = m_row->unlock[1];
    if (step.selector == 0) return COSRet::ARGUMENTBAD;
    const CmdCryptParam* key = m_row->senderKey ? Sector_OwnKey(this->m_sender) : m_key;
    uint16_t state = 0;
    ret = readLockState(hDev, ctx, key, step.selector, &state);
    if (ret != COSRet::OK) return ret;
    // Any state other than kUnlocked, unknown ones included, still gets the unlock action written.
    if (state == kUnlocked) return COSRet::DISK_ALREADY_UNLOCKED;
    return writeControl(hDev, ctx, key, step.action);
}

template <class Sender>
uint32_t DiskAPI_SectorDisk<Sender>::getLockStatus(void* hDev, void* ctx, uint64_t lun, uint8_t* status) {
    if (m_row == nullptr || (m_row->statusSelector[0] == 0 && m_row->statusSelector[1] == 0))
        return DiskAPI::getLockStatus(hDev, ctx, lun, status);
    uint32_t ret = this->checkReady(status);
    if (ret != COSRet::OK) return ret;
    // Only luns 1 and 2 map to selectors; a row with 0 for one of them refuses that lun.
    const uint8_t selector = lun == 1 ? m_row->statusSelector[0] : lun == 2 ? m_row->statusSelector[1] : 0;
    if (selector == 0) return COSRet::ARGUMENTBAD;
    uint16_t state = 0;
    // Unlike lock and unlock, the status read always uses m_key, even on senderKey rows. Any state
    // but kUnlocked reports 1.
    ret = readLockState(hDev, ctx, m_key, selector, &state);
    if (ret != COSRet::OK) return ret;
    *status = state == kUnlocked ? 0 : 1;
    return COSRet::OK;
}

template <class Sender>
uint32_t DiskAPI_SectorDisk<Sender>::getPartitionInfo(void* hDev, void* ctx, _COSAPI_LunInfo* records,
                                                      uint64_t* count) {
    uint32_t ret = this->checkReady(count);
    if (ret != COSRet::OK) return ret;
    CmdSet_Ostrel reply;
    ret = readSector(hDev, ctx, m_key, DiskBlock::kPartitionRead, &reply);
    if (ret != COSRet::OK) return ret;
    return DiskSector_ReadPartitions(reply.m_inData, reply.m_inDataLen, records, count);
}

// Explicit instantiations for the two senders, matching the header's extern declarations.
template class DiskAPI_SectorDisk<BaseAPIEx_Tulm>;
template class DiskAPI_SectorDisk<BaseAPIEx_ReriVuda>;
