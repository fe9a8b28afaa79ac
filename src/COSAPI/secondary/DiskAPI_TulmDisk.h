// Disk object of the Tulm disks (COS types 13, 14, 15), under the sender's
// key block: lock and unlock by their row (no pause, no trailer), and the
// partition sector in the Tulm form: byte 7 the count, from byte 8 records
// of 28 bytes (start sector, sector count, type word as u32 most significant
// byte first, then 16 bytes kept as they are).
#pragma once

#include "COSAPI/secondary/DiskAPI_SectorDisk.h"

class DiskAPI_TulmDisk : public DiskAPI_SectorDisk<BaseAPIEx_Tulm> {
public:
    static constexpr uint64_t kMaxListed = 4;

    explicit DiskAPI_TulmDisk(BaseAPIEx_Tulm* sender);
    ~DiskAPI_TulmDisk() override;

    // Up to four partitions, converted: flags 0x1E, the type 1, 2, 4 or 8
    // when the type word's low four bits are exactly that (else 0), sector
    // size 512; the caller's first word is kept. A null list only counts.
    uint32_t getPartitionInfo(void* hDev, void* ctx, _COSAPI_LunInfo* records, uint64_t* count) override;
    // The disk's own records, with the count rules of the interface.
    [[nodiscard]] uint32_t getPartitionInfo(void* hDev, void* ctx, _TulmUSBDevLunInfo* records, uint64_t* count);
    // Up to four records into all; more answer BUFFER_TOO_SMALL with the true
    // count in ulLunCount.
    [[nodiscard]] uint32_t getAllPartitionInfo(void* hDev, void* ctx, _TulmUSBDevLunInfoAll* all);
};
