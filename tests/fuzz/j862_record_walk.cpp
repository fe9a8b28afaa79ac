// Fuzz target: the walk over the records of a J862 update image, as the
// loader resumes and sends them.
#include <cstddef>
#include <cstdint>

#include "COSAPI/device/DevAPI_SerialJ862Loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint64_t offset = 0;
    volatile uint64_t sum = 0;
    while (offset < size) {
        DevAPI_SerialJ862Loader::Record record;
        if (DevAPI_SerialJ862Loader::readRecord(data, size, offset, &record) != 0) break;
        // Every byte the loader would send lies inside the image.
        sum += record.code;
        for (uint64_t i = 0; i < record.dataLength; ++i) sum += record.data[i];
        if (record.next <= offset) __builtin_trap();
        offset = record.next;
    }
    return 0;
}
