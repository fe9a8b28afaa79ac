// Disk objects of the fingerprint disks (COS types 177, 22, 29, 30) and of the
// MVRQ disk (17, 59): sector size 512, lock and unlock by their rows, lock
// state, the partition sector. The fingerprint disks read and write under
// the sender's key block when built with true, plain with false; type 3
// locks and unlocks under the sender's key block always, and type 2 also
// writes the partition sector.
#pragma once

#include "COSAPI/secondary/DiskAPI_SectorDisk.h"

class DiskAPI_FPDiskBase : public DiskAPI_SectorDisk<BaseAPIEx_Tulm> {
public:
    DiskAPI_FPDiskBase(BaseAPIEx_TulmQX* sender, bool encrypted)
        : DiskAPI_FPDiskBase(sender, encrypted, &SectorDiskRows::kFPDisk) {}

protected:
    DiskAPI_FPDiskBase(BaseAPIEx_TulmQX* sender, bool encrypted, const SectorDiskRow* row)
        : DiskAPI_SectorDisk(sender, encrypted ? Sector_OwnKey(sender) : nullptr, row) {}
};

class DiskAPI_FPDiskType1 : public DiskAPI_FPDiskBase {
public:
    using DiskAPI_FPDiskBase::DiskAPI_FPDiskBase;
};

class DiskAPI_FPDiskType2 : public DiskAPI_FPDiskBase {
public:
    static constexpr uint64_t kMaxPartitions = 20;

    DiskAPI_FPDiskType2(BaseAPIEx_TulmQX* sender, bool encrypted) : DiskAPI_FPDiskBase(sender, encrypted) {}

    // Writes the partition sector under the sender's key block: the count,
    // then each record's first word, type word, start sector and sector
    // count. More than 20 records are IN_DATA_INVALID, nothing sent.
    uint32_t setPartitionInfo(void* hDev, void* ctx, const _COSAPI_LunInfo* records, uint64_t count) override;
};

class DiskAPI_FPDiskType3 : public DiskAPI_FPDiskBase {
public:
    DiskAPI_FPDiskType3(BaseAPIEx_TulmQX* sender, bool encrypted)
        : DiskAPI_FPDiskBase(sender, encrypted, &SectorDiskRows::kFPDiskType3) {}
};

// The MVRQ disk: under the sender's key block; two partitions.
class DiskAPI_FPDiskMVRQ : public DiskAPI_SectorDisk<BaseAPIEx_Tulm> {
public:
    explicit DiskAPI_FPDiskMVRQ(BaseAPIEx_Tulm* sender)
        : DiskAPI_SectorDisk(sender, Sector_OwnKey(sender), &SectorDiskRows::kFPDiskMVRQ) {}
};
