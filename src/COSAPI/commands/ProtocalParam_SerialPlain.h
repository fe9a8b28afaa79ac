// Parameter blocks of the plain serial senders (boot-ROM loader, pass-through,
// text-line loader): plain records that callers pass zeroed or not at all;
// their framers read nothing from them.
#pragma once

#include <cstdint>

struct ProtocalParam_Serial4201 {
    uint64_t m_reserved = 0;
};

struct ProtocalParam_SerialSimple {
    uint64_t m_reserved = 0;
};

struct ProtocalParam_SerialVNR {
    uint64_t m_reserved = 0;
};
