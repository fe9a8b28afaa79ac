/*
 * Default bodies of the disk interface: every operation answers NOT_SUPPORTED without reading its
 * arguments. A family overrides only what its device does, and callers of the rest get the same
 * refusal.
 */
#include "COSAPI/secondary/DiskAPI.h"

#include "COSAPI/COSCommon.h"

DiskAPI::~DiskAPI() = default;

uint32_t DiskAPI::readBlockData(void*, void*, uint64_t, unsigned char*, uint64_t) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DiskAPI::writeBlockData(void*, void*, uint64_t, const unsigned char*, uint64_t) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DiskAPI::getSectorSize(void*, void*, uint64_t*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DiskAPI::lockDisk(void*, void*, uint64_t) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DiskAPI::unlockDisk(void*, void*, uint64_t) {
    return COSRet::NOT_SUPPORTED;
}

// No records and no count are written here, so the caller's count comes back unchanged.
uint32_t DiskAPI::getPartitionInfo(void*, void*, _COSAPI_LunInfo*, uint64_t*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DiskAPI::setPartitionInfo(void*, void*, const _COSAPI_LunInfo*, uint64_t) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DiskAPI::getLockStatus(void*, void*, uint64_t, uint8_t*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DiskAPI::formatDisk(void*, void*, uint64_t) {
    return COSRet::NOT_SUPPORTED;
}
