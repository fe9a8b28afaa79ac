/*
 * Fills a range CDB from a base CDB, a first sector and a count.
 */
#include "COSAPI/commands/SectorExchange.h"

uint32_t Sector_RangeCdb(const unsigned char (&base)[SECTOR_CDB_LEN], uint64_t first, uint64_t count,
                         unsigned char (&cdb)[SECTOR_CDB_LEN]) {
    constexpr uint64_t kFieldMax = 0xFFFFFFFFull;
    // A first sector of 0xFFFFFFF0 allows a count up to 0x10. The subtraction cannot wrap, because
    // first is at most 0xFFFFFFFF here.
    if (first > kFieldMax || count > kFieldMax || count > kFieldMax + 1 - first) return COSRet::ARGUMENTBAD;
    memcpy(cdb, base, SECTOR_CDB_LEN);
    for (int i = 0; i < 4; ++i) {
        cdb[3 + i] = static_cast<unsigned char>(first >> (8 * i));
        cdb[7 + i] = static_cast<unsigned char>(count >> (8 * i));
    }
    return COSRet::OK;
}
