/*
 * Sector reads and writes of the secure disks, from the object's base sector on. rangeCdb adds the
 * base to the caller's start and lets Sector_RangeCdb fill the CDB. readBlockData and
 * writeBlockData check the per-call sector limit, size the transfer as count times 512 bytes, and
 * make one raw exchange with no key block.
 */
#include "COSAPI/secondary/DiskAPI_SecureDisk.h"

#include <cstring>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdControlParam.h"

DiskAPI_SecureDisk::DiskAPI_SecureDisk(BaseAPIEx_ReriVuda* sender, uint64_t baseSector)
    : DiskAPI_SectorDisk(sender, Sector_OwnKey(sender), nullptr), m_baseSector(baseSector) {}

DiskAPI_SecureDisk::~DiskAPI_SecureDisk() = default;

uint32_t DiskAPI_SecureDisk::rangeCdb(const unsigned char (&base)[SECTOR_CDB_LEN], uint64_t start, uint64_t count,
                                      unsigned char (&cdb)[SECTOR_CDB_LEN]) const {
    // Refuses a start whose sum with the base would wrap past 64 bits. Otherwise start 5 is sector
    // 0x80005 on DiskAPI_ReriVuda and stays 5 on DiskAPI_Safe2Disk.
    if (start > UINT64_MAX - m_baseSector) return COSRet::ARGUMENTBAD;
    return Sector_RangeCdb(base, start + m_baseSector, count, cdb);
}

uint32_t DiskAPI_SecureDisk::readBlockData(void* hDev, void* ctx, uint64_t start, unsigned char* buffer,
                                           uint64_t count) {
    uint32_t ret = checkReady();
    if (ret != COSRet::OK) return ret;
    unsigned char cdb[SECTOR_CDB_LEN];
    ret = rangeCdb(DiskBlock::kSectorRead, start, count, cdb);
    if (ret != COSRet::OK) return ret;
    // More does not fit the sender's receive buffer.
    if (count > SECTOR_MAX_READ_SECTORS) return COSRet::BUFFER_TOO_SMALL;
    // The limit above keeps this product small: 8 sectors are 4096 bytes.
    const uint64_t length = count * m_sectorSize;
    const CmdControlParam wait{1};
    CmdSet_Ostrel reply;
    ret = Sector_RawRead(m_sender, hDev, ctx, nullptr, &wait, cdb, length, &reply);
    if (ret != COSRet::OK) return ret;
    // Every sector asked for must have come.
    if (reply.m_inData == nullptr || reply.m_inDataLen < length) return COSRet::RECEIVE_DATA_INVALID;
    // A null buffer still sends and checks the read, but copies nothing.
    if (buffer != nullptr && length > 0) memcpy(buffer, reply.m_inData, length);
    return COSRet::OK;
}

uint32_t DiskAPI_SecureDisk::writeBlockData(void* hDev, void* ctx, uint64_t start, const unsigned char* data,
                                            uint64_t count) {
    uint32_t ret = checkReady();
    if (ret != COSRet::OK) return ret;
    // Null data passes only with a zero count, which still goes through rangeCdb and the exchange.
    if (data == nullptr && count > 0) return COSRet::ARGUMENTBAD;
    unsigned char cdb[SECTOR_CDB_LEN];
    ret = rangeCdb(DiskBlock::kSectorWrite, start, count, cdb);
    if (ret != COSRet::OK) return ret;
    // More does not fit the sender's transfer buffer.
    if (count > SECTOR_MAX_WRITE_SECTORS) return COSRet::BUFFER_TOO_SMALL;
    const uint64_t length = count * m_sectorSize;
    const CmdControlParam wait{1};
    return Sector_RawWrite(m_sender, hDev, ctx, nullptr, &wait, cdb, data, length, length);
}
