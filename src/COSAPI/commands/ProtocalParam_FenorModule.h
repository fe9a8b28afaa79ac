// Parameter block of the mass-storage fingerprint module sender: a plain
// record. Callers pass it zeroed or with a read length; the sender sets the
// direction on its own copy.
#pragma once

#include <cstdint>

struct ProtocalParam_FenorModule {
    uint8_t m_hasReadLen = 0;  // nonzero: m_readLen is the length a read asks for
    uint64_t m_readLen = 0;
    uint8_t m_write = 0;  // nonzero: the write form, else the read form
};
