// Per-command control block; only the secure-disk senders read it.
#pragma once

#include <cstdint>

struct CmdControlParam {
    uint8_t m_wait = 0;  // nonzero: read again while the device answers busy
};
