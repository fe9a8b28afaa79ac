// Disk objects of the secure disks on the ReriVuda sender: the partition
// sector under the sender's key block, and plain sector reads and writes of
// 512-byte sectors from the object's base sector on, read again while the
// disk is busy. The first sector (start + base) and the count travel in
// 32-bit fields: a range that does not fit is ARGUMENTBAD. One read takes
// at most 200 sectors, one write 199 (BUFFER_TOO_SMALL before sending); a
// read answered with fewer bytes than asked is RECEIVE_DATA_INVALID.
#pragma once

#include "COSAPI/secondary/DiskAPI_SectorDisk.h"

class DiskAPI_SecureDisk : public DiskAPI_SectorDisk<BaseAPIEx_ReriVuda> {
public:
    ~DiskAPI_SecureDisk() override;

    uint32_t readBlockData(void* hDev, void* ctx, uint64_t start, unsigned char* buffer, uint64_t count) override;
    uint32_t writeBlockData(void* hDev, void* ctx, uint64_t start, const unsigned char* data, uint64_t count) override;

protected:
    DiskAPI_SecureDisk(BaseAPIEx_ReriVuda* sender, uint64_t baseSector);

    // The CDB of count sectors from start, past the base sector.
    [[nodiscard]] uint32_t rangeCdb(const unsigned char (&base)[SECTOR_CDB_LEN], uint64_t start, uint64_t count,
                                    unsigned char (&cdb)[SECTOR_CDB_LEN]) const;

    const uint64_t m_baseSector;
    const uint64_t m_sectorSize = SECTOR_LEN;
};

// Second secure disk (COS type 175): sectors from 0.
class DiskAPI_Safe2Disk : public DiskAPI_SecureDisk {
public:
    explicit DiskAPI_Safe2Disk(BaseAPIEx_ReriVuda* sender) : DiskAPI_SecureDisk(sender, 0) {}
};

// Secure disks of COS types 19 and 50: sectors from 0x80000.
class DiskAPI_ReriVuda : public DiskAPI_SecureDisk {
public:
    static constexpr uint64_t kBaseSector = 0x80000;

    explicit DiskAPI_ReriVuda(BaseAPIEx_ReriVuda* sender) : DiskAPI_SecureDisk(sender, kBaseSector) {}
};
