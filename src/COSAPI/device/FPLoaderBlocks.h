// Image transfer of the encrypted-block firmware loaders: the image goes in
// 3DES-ECB encrypted blocks of 4096 plain bytes and closes with the SHA-256
// digest of the plain image. The loader commands are E0, instruction, two
// parameters, 00, data length (16 bits, low byte first), data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "COSAPI/device/DevInfo.h"

class FPLoaderBlocks {
public:
    static constexpr size_t kBlockSize = 4096;
    static constexpr size_t kCipherBufferSize = 4112;
    static constexpr size_t kCommandHeaderLength = 7;
    static constexpr size_t kBlockKeyLength = 24;
    static constexpr size_t kDigestLength = 32;

    // Loader version query (no data, expected length 0).
    static const unsigned char kVersionQuery[kCommandHeaderLength];

    // Builds the K1 K2 K1 block key from the built-in constants.
    static uint32_t buildBlockKey(unsigned char key[kBlockKeyLength]);

    // Sends one loader command and answers its mapped status.
    using Sender = std::function<uint32_t(const unsigned char* command, size_t length)>;

    // Sends every block and the closing command through send, reporting
    // progress before each block and 100 after the closing command. Stops at
    // the first failure.
    static uint32_t transfer(const unsigned char* image, unsigned long length, COSAPI_ProgressCallback callback,
                             void* userData, const Sender& send);
};
