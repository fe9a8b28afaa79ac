// Parameter block of the SPI key sender: the headers of the tagged frames
// (TaggedFrame.h), and how a reply is hunted for: the pause before each
// one-byte read while no header byte has matched, the width of the length
// field after the header and the budget of the hunt. A plain record that each
// caller builds with its defaults for one exchange.
#pragma once

#include <cstdint>

#include "COSAPI/commands/TaggedFrame.h"

struct ProtocalParam_SPIKey : TaggedHeaders {
    uint64_t m_pollIntervalMs = 100;
    uint64_t m_lengthWidth = 2;
    // Budget of the header hunt; 0 takes the default.
    uint64_t m_timeoutMs = kDefaultTimeoutMs;

    static constexpr uint64_t kDefaultTimeoutMs = 10000;
};
