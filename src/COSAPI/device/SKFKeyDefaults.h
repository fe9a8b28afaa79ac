// Built-in constants of the smart-key device families. Each may be replaced
// at build time by defining the macro (a comma-separated byte list).
#pragma once

// Guard block sent with the erase of the user firmware (32 bytes).
#ifndef QV_SKF_CLEAR_GUARD
#define QV_SKF_CLEAR_GUARD                                                                                             \
    0xBA, 0xD8, 0xB7, 0x02, 0x49, 0xAC, 0x38, 0xBA, 0x8D, 0x66, 0x60, 0x43, 0xE4, 0x1F, 0xB4, 0x65, 0x2E, 0xB0, 0x81,  \
        0xA0, 0x8D, 0xC4, 0x9A, 0xA0, 0x76, 0x84, 0x2C, 0x04, 0xDF, 0x1F, 0xBC, 0x2D
#endif

// Guard code sent with the switch to the loader (4 bytes).
#ifndef QV_SKF_TOLOADER_GUARD
#define QV_SKF_TOLOADER_GUARD 0xFB, 0x2D, 0x60, 0x9F
#endif

namespace SKFKeyDefaults {
constexpr unsigned char kClearGuard[] = {QV_SKF_CLEAR_GUARD};
constexpr unsigned char kToLoaderGuard[] = {QV_SKF_TOLOADER_GUARD};
static_assert(sizeof(kClearGuard) == 32, "clear guard block is 32 bytes");
static_assert(sizeof(kToLoaderGuard) == 4, "to-loader guard code is 4 bytes");
}  // namespace SKFKeyDefaults
