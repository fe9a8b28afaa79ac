// Built-in constants of the serial lock module. Each may be replaced at build
// time by defining the macro (a comma-separated byte list).
#pragma once

// Guard code sent with the lock module's switch to its loader (4 bytes); the
// second version takes the module family's guard (SerialFPModuleDefaults.h).
#ifndef QV_SERIALLOCK_TOLOADER_GUARD
#define QV_SERIALLOCK_TOLOADER_GUARD 0x5C, 0xA7, 0x1E, 0x93
#endif

namespace SerialLockFPModuleDefaults {
constexpr unsigned char kToLoaderGuard[] = {QV_SERIALLOCK_TOLOADER_GUARD};
static_assert(sizeof(kToLoaderGuard) == 4, "to-loader guard code is 4 bytes");
}  // namespace SerialLockFPModuleDefaults
