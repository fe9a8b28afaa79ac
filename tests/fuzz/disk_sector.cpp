// Sectors the sector disks answer to their disk objects: the partition
// sector of 24-byte records, the Tulm disk's partition sector of 28-byte
// records and the lock-status sector. The first byte picks the parser (bits
// 0-1) and the caller's capacity (bits 2-7, 0 to 63 records; 63 stands for
// no list); the rest is the sector as received.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "COSAPI/secondary/DiskAPI_SectorDisk.h"

namespace {

constexpr uint64_t kNoList = 63;

template <class Record, class Parse>
void Records(const uint8_t* in, size_t size, uint64_t capacity, uint64_t recordLen, Parse parse) {
    // One record more than the capacity, so that a capacity of 0 is still a list.
    std::vector<Record> records(capacity + 1);
    uint64_t count = capacity;
    const uint32_t ret = parse(in, size, capacity == kNoList ? nullptr : records.data(), &count);
    if (ret == 0 && capacity != kNoList && count > capacity) abort();
    // Whatever was accepted lies within the bytes received.
    if ((ret == 0 || ret == 0x80000008) && 8 + count * recordLen > size) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const uint8_t* in = data + 1;
    const size_t n = size - 1;
    const uint64_t capacity = mode >> 2;
    switch (mode & 0x03) {
    case 0: Records<_COSAPI_LunInfo>(in, n, capacity, 24, DiskSector_ReadPartitions); break;
    case 1: Records<_TulmUSBDevLunInfo>(in, n, capacity, 28, DiskSector_ReadTulmPartitions); break;
    default: {
        uint16_t state = 0;
        if (DiskSector_ReadLockState(in, n, &state) == 0 && n < 2) abort();
        break;
    }
    }
    return 0;
}
