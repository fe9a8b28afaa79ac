// Parameter block of the USB packet sender: the header written at the start
// of every tagged frame, the header expected at the start of every tagged
// reply, and a delay slept after each successful write. A plain record that
// each caller builds with its defaults for one exchange.
#pragma once

#include <cstdint>

#include "COSAPI/commands/TaggedFrame.h"

struct ProtocalParam_WBFKey : TaggedHeaders {
    // Milliseconds slept after each successful write, under the send lock;
    // 0 or less sleeps nothing.
    int64_t m_writeDelayMs = 0;
};
