/*
 * Builds and writes the type 2 fingerprint disk's partition sector. The sector starts zeroed,
 * holds the record count at byte 7, then 24-byte little-endian records from byte 8, and ends with
 * the Tulm trailer.
 */
#include "COSAPI/secondary/DiskAPI_FPDiskBase.h"

#include <cstring>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdProtocal_Tulm.h"

namespace {
constexpr uint64_t kCountAt = 7;

unsigned char* putLe(unsigned char* at, uint64_t value, int bytes) {
    // Least significant byte first: 0x12345678 over 4 bytes becomes 78 56 34 12; a narrower width
    // drops the high bytes.
    for (int i = 0; i < bytes; ++i) *at++ = static_cast<unsigned char>(value >> (8 * i));
    return at;
}
}  // namespace

uint32_t DiskAPI_FPDiskType2::setPartitionInfo(void* hDev, void* ctx, const _COSAPI_LunInfo* records, uint64_t count) {
    const uint32_t ret = checkReady(records);
    if (ret != COSRet::OK) return ret;
    if (count == 0) return COSRet::ARGUMENTBAD;
    // The records end before the trailer.
    if (count > kMaxPartitions) return COSRet::IN_DATA_INVALID;
    unsigned char sector[SECTOR_LEN] = {};
    // The count is at most 20 here, so the byte cast keeps it whole.
    sector[kCountAt] = static_cast<unsigned char>(count);
    unsigned char* at = sector + kCountAt + 1;
    for (uint64_t i = 0; i < count; ++i) {
        at = putLe(at, records[i].ulLunWord, 4);
        at = putLe(at, records[i].ulLunType, 4);
        at = putLe(at, records[i].ullStartSector, 8);
        at = putLe(at, records[i].ullSectorCount, 8);
    }
    memcpy(sector + CmdProtocal_Tulm::kTrailerAt, CmdProtocal_Tulm::kTrailer, sizeof(CmdProtocal_Tulm::kTrailer));
    // The sector is written under the sender's own key block even when the object was built plain.
    return writeSector(hDev, ctx, Sector_OwnKey(m_sender), DiskBlock::kPartitionWrite, sector);
}
