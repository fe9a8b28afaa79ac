// Disk interface of a connection: sectors, the lock state of a protected
// partition and the partition table. Every operation takes the device handle
// and the caller's device context (a _cosDeviceContext, or null) first and
// answers a COS return code; the defaults answer NOT_SUPPORTED. A connection
// holds one object of it or none and deletes it through the virtual
// destructor.
#pragma once

#include <cstdint>

// One partition (LUN).
struct _COSAPI_LunInfo {
    uint32_t ulFlags;
    uint32_t ulLunWord;  // first word of the device's partition record
    uint32_t ulLunType;
    uint64_t ullStartSector;
    uint64_t ullSectorCount;
    uint64_t ullSectorSize;
};

// One partition record of the Tulm disk.
struct _TulmUSBDevLunInfo {
    uint32_t ulStartSector;
    uint32_t ulSectorCount;
    uint32_t ulLunType;
    unsigned char abLunData[16];  // as the device sent them
};

// Up to four partitions of the Tulm disk and their number.
struct _TulmUSBDevLunInfoAll {
    uint64_t ulLunCount;
    _TulmUSBDevLunInfo aLunInfo[4];
};

class DiskAPI {
public:
    DiskAPI() = default;
    virtual ~DiskAPI();

    DiskAPI(const DiskAPI&) = delete;
    DiskAPI& operator=(const DiskAPI&) = delete;

    // count sectors from start; the buffer holds count x the sector size.
    virtual uint32_t readBlockData(void* hDev, void* ctx, uint64_t start, unsigned char* buffer, uint64_t count);
    virtual uint32_t writeBlockData(void* hDev, void* ctx, uint64_t start, const unsigned char* data, uint64_t count);
    virtual uint32_t getSectorSize(void* hDev, void* ctx, uint64_t* size);
    virtual uint32_t lockDisk(void* hDev, void* ctx, uint64_t lun);
    virtual uint32_t unlockDisk(void* hDev, void* ctx, uint64_t lun);
    // Null records ask for the count; a count below the partitions' answers
    // BUFFER_TOO_SMALL with the count written back.
    virtual uint32_t getPartitionInfo(void* hDev, void* ctx, _COSAPI_LunInfo* records, uint64_t* count);
    virtual uint32_t setPartitionInfo(void* hDev, void* ctx, const _COSAPI_LunInfo* records, uint64_t count);
    virtual uint32_t getLockStatus(void* hDev, void* ctx, uint64_t lun, uint8_t* status);
    virtual uint32_t formatDisk(void* hDev, void* ctx, uint64_t arg);
};
