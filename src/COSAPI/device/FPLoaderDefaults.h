// Built-in constants of the encrypted-block firmware loaders, from which the
// 3DES block key is built at run time. Each may be replaced at build time by
// defining the macro (a comma-separated byte list).
#pragma once

// 24-byte 3DES key whose last 8 bytes repeat its first 8.
#ifndef QV_FPLOADER_KEY_KEY
#define QV_FPLOADER_KEY_KEY                                                                                            \
    0x42, 0x0C, 0xC4, 0xA0, 0x2E, 0x7F, 0x24, 0x17, 0x02, 0x2B, 0x81, 0xCE, 0x3E, 0xD3, 0xB6, 0xB8, 0x42, 0x0C, 0xC4,  \
        0xA0, 0x2E, 0x7F, 0x24, 0x17
#endif

// 16-byte value that decrypts to the first 16 bytes of the block key.
#ifndef QV_FPLOADER_KEY_VALUE
#define QV_FPLOADER_KEY_VALUE                                                                                          \
    0x7B, 0xDF, 0xFF, 0x2A, 0x86, 0x64, 0xAE, 0xB2, 0xA9, 0x2C, 0x85, 0xA6, 0x7E, 0xB8, 0x4A, 0x3A
#endif

namespace FPLoaderDefaults {
constexpr unsigned char kKeyKey[] = {QV_FPLOADER_KEY_KEY};
constexpr unsigned char kKeyValue[] = {QV_FPLOADER_KEY_VALUE};
static_assert(sizeof(kKeyKey) == 24, "key of the block key is 24 bytes");
static_assert(sizeof(kKeyValue) == 16, "value of the block key is 16 bytes");
}  // namespace FPLoaderDefaults
