// Shared helpers of the serial transport tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"

namespace serialtest {

using Bytes = std::vector<uint8_t>;

// The whole context is zeroed, so every field not set here, including all serial settings, is
// zero.
inline _deviceContext Ctx(uint32_t direction, uint8_t timeoutFlag = 0, uint64_t timeoutMs = 0) {
    _deviceContext c;
    memset(&c, 0, sizeof(c));
    c.direction = direction;
    c.timeoutFlag = timeoutFlag;
    c.timeoutMs = timeoutMs;
    return c;
}

// Direction 0 with no time-out flag; only the five serial settings are filled in.
inline _deviceContext Settings(uint32_t baud, uint8_t flow, uint8_t dataBits, uint8_t parity, uint8_t stopBits) {
    _deviceContext c = Ctx(0);
    c.serial.baudRate = baud;
    c.serial.flowControl = flow;
    c.serial.dataBits = dataBits;
    c.serial.parity = parity;
    c.serial.stopBits = stopBits;
    return c;
}

// Byte i is seed + 7i + i/251, truncated to 8 bits. Seed 1 gives 1, 8, 15, and from i = 251 every
// byte is shifted by one more.
inline Bytes Pattern(size_t n, uint8_t seed = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    return b;
}

// Elapsed time is truncated to whole milliseconds.
inline int64_t MsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace serialtest
