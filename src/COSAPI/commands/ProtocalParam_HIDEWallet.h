// Report parameters of the HID e-wallet sender for one exchange: the prefix
// that opens every output report and the one every input report must begin
// with, the index of the byte by which the device refuses a channel, the
// time-out of every transfer (whatever the caller's context says), the report
// size in both directions and the trailing read (one more report read and
// dropped after a whole reply).
#pragma once

#include <cstdint>

#include "COSAPI/commands/ProtocalParam.h"

class ProtocalParam_HIDEWallet : public ProtocalParam {
public:
    static constexpr uint64_t kPrefixCapacity = 16;

    // Prefixes "KWOD", channel index 4, time-out 0, 64-byte reports, trailing read on.
    ProtocalParam_HIDEWallet();
    ~ProtocalParam_HIDEWallet() override;

    unsigned char m_sendPrefix[kPrefixCapacity] = {'K', 'W', 'O', 'D'};
    uint64_t m_sendPrefixLen = 4;
    unsigned char m_recvPrefix[kPrefixCapacity] = {'K', 'W', 'O', 'D'};
    uint64_t m_recvPrefixLen = 4;
    uint64_t m_channelIndex = 4;
    uint64_t m_timeoutMs = 0;
    uint64_t m_reportSize = 64;
    uint8_t m_trailingRead = 1;
};
