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

// SM2 public key (X then Y, 64 bytes) under which the match-on-sensor module's
// signature of the connect-time challenge must verify.
#ifndef QV_WBFFP_DEVAUTH_PUBKEY
#define QV_WBFFP_DEVAUTH_PUBKEY                                                                                        \
    0xFC, 0x4D, 0xAD, 0x96, 0x36, 0x43, 0x0A, 0x75, 0x13, 0x85, 0xFE, 0x8F, 0x0F, 0x3B, 0x4C, 0xC4, 0x22, 0x07, 0x56,  \
        0x2A, 0xFA, 0xC1, 0x9E, 0x84, 0x70, 0xF4, 0x59, 0x58, 0xE6, 0xF4, 0x64, 0x25, 0xD2, 0x5D, 0xF2, 0xD5, 0x37,    \
        0x72, 0x1F, 0x41, 0xDF, 0x33, 0xB6, 0xA2, 0xEA, 0x06, 0x14, 0x2C, 0xFF, 0xB0, 0xE9, 0x39, 0xD6, 0x58, 0x3E,    \
        0xDB, 0x61, 0xB8, 0x0C, 0x96, 0xE8, 0xD1, 0xED, 0x76
#endif

namespace WBFFPModuleDefaults {
constexpr unsigned char kToLoaderGuardV2[] = {QV_WBFFP_TOLOADER_GUARD_V2};
constexpr unsigned char kToLoaderGuardV3[] = {QV_WBFFP_TOLOADER_GUARD_V3};
static_assert(sizeof(kToLoaderGuardV2) == 4, "to-loader guard code is 4 bytes");
static_assert(sizeof(kToLoaderGuardV3) == 4, "to-loader guard code is 4 bytes");
constexpr unsigned char kDevAuthPublicKey[] = {QV_WBFFP_DEVAUTH_PUBKEY};
static_assert(sizeof(kDevAuthPublicKey) == 64, "device-authentication public key is 64 bytes");
}  // namespace WBFFPModuleDefaults
