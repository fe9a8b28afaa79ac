// Fuzz target: the line walk of hex-text firmware images. Input: a selector
// byte (bit 0: the search stops at a NUL), then the image; every line is
// read until the end of the image or a refusal.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "COSAPI/device/HexLineImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The image in a buffer of its own size, so a read past it is seen.
    std::unique_ptr<unsigned char[]> image(new unsigned char[size - 1 > 0 ? size - 1 : 1]);
    for (size_t i = 1; i < size; ++i) image[i - 1] = data[i];
    std::unique_ptr<HexLineImage> lines(new HexLineImage(image.get(), size - 1, (data[0] & 1) != 0));
    for (size_t guard = 0; guard <= size; ++guard) {
        const unsigned char* bytes = nullptr;
        unsigned long count = 0;
        if (lines->next(&bytes, &count) != 0 || count == 0) break;
        volatile unsigned sum = 0;
        for (unsigned long i = 0; i < count; ++i) sum += bytes[i];
        (void)sum;
    }
    return 0;
}
