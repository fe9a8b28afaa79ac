// Parameter block of the vendor-block disk sender: a plain record.
#pragma once

#include <cstdint>

struct ProtocalParam_SimpleDisk {
    uint64_t m_expectedLen = 0;  // bytes a read asks for
};
