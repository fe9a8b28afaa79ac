/*
 * Partition listing of the Tulm disks; lock and unlock come from kTulmDisk under the sender's own
 * key block. The Tulm-form getPartitionInfo reads the partition sector and parses its 28-byte
 * records. getAllPartitionInfo fills a four-record block through it. The interface's
 * getPartitionInfo converts that block into the common records.
 */
#include "COSAPI/secondary/DiskAPI_TulmDisk.h"

#include "COSAPI/COSCommon.h"

DiskAPI_TulmDisk::DiskAPI_TulmDisk(BaseAPIEx_Tulm* sender)
    : DiskAPI_SectorDisk(sender, Sector_OwnKey(sender), &SectorDiskRows::kTulmDisk) {}

DiskAPI_TulmDisk::~DiskAPI_TulmDisk() = default;

uint32_t DiskAPI_TulmDisk::getPartitionInfo(void* hDev, void* ctx, _TulmUSBDevLunInfo* records, uint64_t* count) {
    uint32_t ret = checkReady(count);
    if (ret != COSRet::OK) return ret;
    CmdSet_Ostrel reply;
    ret = readSector(hDev, ctx, m_key, DiskBlock::kTulmPartitionRead, &reply);
    if (ret != COSRet::OK) return ret;
    return DiskSector_ReadTulmPartitions(reply.m_inData, reply.m_inDataLen, records, count);
}

uint32_t DiskAPI_TulmDisk::getAllPartitionInfo(void* hDev, void* ctx, _TulmUSBDevLunInfoAll* all) {
    const uint32_t ret = checkReady(all);
    if (ret != COSRet::OK) return ret;
    // The capacity is set first, so a disk listing five partitions answers BUFFER_TOO_SMALL with 5
    // written back.
    all->ulLunCount = kMaxListed;
    return getPartitionInfo(hDev, ctx, all->aLunInfo, &all->ulLunCount);
}

uint32_t DiskAPI_TulmDisk::getPartitionInfo(void* hDev, void* ctx, _COSAPI_LunInfo* records, uint64_t* count) {
    uint32_t ret = checkReady(count);
    if (ret != COSRet::OK) return ret;
    // A null list asks the Tulm parser for the count alone, skipping the four-record block.
    if (records == nullptr) return getPartitionInfo(hDev, ctx, static_cast<_TulmUSBDevLunInfo*>(nullptr), count);
    _TulmUSBDevLunInfoAll all = {};
    ret = getAllPartitionInfo(hDev, ctx, &all);
    // The true count reaches the caller before the error is returned.
    if (ret == COSRet::BUFFER_TOO_SMALL) *count = all.ulLunCount;
    if (ret != COSRet::OK) return ret;
    const uint64_t n = all.ulLunCount;
    if (n > *count) {
        *count = n;
        return COSRet::BUFFER_TOO_SMALL;
    }
    for (uint64_t i = 0; i < n; ++i) {
        const _TulmUSBDevLunInfo& from = all.aLunInfo[i];
        const uint32_t type = from.ulLunType & 0x0F;
        records[i].ulFlags = 0x1E;
        // Only the low four bits count: 0x14 gives 4, while 0x13 gives 3 and so 0.
        records[i].ulLunType = (type == 1 || type == 2 || type == 4 || type == 8) ? type : 0;
        records[i].ullStartSector = from.ulStartSector;
        records[i].ullSectorCount = from.ulSectorCount;
        records[i].ullSectorSize = SECTOR_LEN;
    }
    *count = n;
    return COSRet::OK;
}
