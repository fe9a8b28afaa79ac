// Parameter block of the USB packet sender: the header written at the start
// of every tagged frame, the header expected at the start of every tagged
// reply, and a delay slept after each successful write. A plain record that
// each caller builds with its defaults for one exchange.
#pragma once

#include <cstdint>
#include <cstring>

struct ProtocalParam_WBFKey {
    static constexpr uint64_t kHeaderCapacity = 16;
    // The tag "KWOD" and the type byte of a frame complete in itself.
    static constexpr unsigned char kDefaultHeader[5] = {'K', 'W', 'O', 'D', 0xC0};

    ProtocalParam_WBFKey() {
        memcpy(m_sendHeader, kDefaultHeader, sizeof(kDefaultHeader));
        memcpy(m_recvHeader, kDefaultHeader, sizeof(kDefaultHeader));
    }

    unsigned char m_sendHeader[kHeaderCapacity] = {};
    uint64_t m_sendHeaderLen = sizeof(kDefaultHeader);
    unsigned char m_recvHeader[kHeaderCapacity] = {};
    uint64_t m_recvHeaderLen = sizeof(kDefaultHeader);
    // Milliseconds slept after each successful write, under the send lock;
    // 0 or less sleeps nothing.
    int64_t m_writeDelayMs = 0;
};
