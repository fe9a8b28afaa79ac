// The name entry a fingerprint disk answers to a name read: a length byte,
// then 32 name bytes. The first byte is the caller's buffer size; the rest
// is the reply as received.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "COSAPI/fingerprint/FPAPI_SectorDisk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<char> name(data[0]);
    uint64_t length = name.size();
    const uint32_t ret = FPAPI_SectorDisk::readNameEntry(data + 1, size - 1, name.data(), &length);
    if (ret != 0) return 0;
    // A name and its zero, inside the buffer and inside the entry.
    if (length == 0 || length > name.size() || length > 33 || length > size - 1 || name[length - 1] != '\0') abort();
    return 0;
}
