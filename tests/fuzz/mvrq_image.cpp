// Record walk of the MVRQ fingerprint disk's module image: each record an
// 8-byte header whose bytes 6-7 give the body length, then the body. The
// input is the image.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "COSAPI/commands/CmdProtocal_Tulm.h"
#include "COSAPI/device/DevAPI_FPDiskMVRQ.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint64_t> records;
    if (DevAPI_FPDiskMVRQ::imageRecords(data, size, &records) != 0) return 0;
    // A good walk covers the image exactly, a sector's worth at most per record.
    uint64_t total = 0;
    for (uint64_t r : records) {
        if (r < DevAPI_FPDiskMVRQ::kRecordHeaderLen || r > CmdProtocal_Tulm::kMaxStreamLen) abort();
        total += r;
    }
    if (total != size) abort();
    return 0;
}
