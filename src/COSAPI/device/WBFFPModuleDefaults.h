// Built-in constants of the USB (WBF) fingerprint-module families beside the
// serial family's (SerialFPModuleDefaults.h: the version-1 to-loader code, the
// clear guard block and the key-wrapping public key, which these families send
// too). Each may be replaced at build time by defining the macro (a
// comma-separated byte list).
#pragma once

#include "COSAPI/device/SerialFPModuleDefaults.h"

// Guard codes of the switch to the loader, versions 2 and 3 (4 bytes each).
#ifndef QV_WBFFP_TOLOADER_GUARD_V2
#define QV_WBFFP_TOLOADER_GUARD_V2 0x6E, 0x1D, 0xC7, 0x3A
#endif
#ifndef QV_WBFFP_TOLOADER_GUARD_V3
#define QV_WBFFP_TOLOADER_GUARD_V3 0x29, 0xF4, 0x58, 0xB1
#endif

namespace WBFFPModuleDefaults {
constexpr unsigned char kToLoaderGuardV2[] = {QV_WBFFP_TOLOADER_GUARD_V2};
constexpr unsigned char kToLoaderGuardV3[] = {QV_WBFFP_TOLOADER_GUARD_V3};
static_assert(sizeof(kToLoaderGuardV2) == 4, "to-loader guard code is 4 bytes");
static_assert(sizeof(kToLoaderGuardV3) == 4, "to-loader guard code is 4 bytes");
}  // namespace WBFFPModuleDefaults
