// Parameter block of the serial lock-module sender: a plain record that
// callers pass zeroed; the framer reads nothing from it.
#pragma once

#include <cstdint>

struct ProtocalParam_SerialLockFPModule {
    uint64_t m_reserved = 0;
};
