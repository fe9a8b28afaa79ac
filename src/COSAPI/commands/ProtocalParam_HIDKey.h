// Report parameters of the HID key sender for one exchange: the prefix that
// opens every output report and the one every input report must begin with,
// the tag byte (written after the send prefix of a first output report; a
// first input report counts only with it at the tag index), the time-out a
// transfer takes when the caller's context sets none, the report size in both
// directions and the trailing read (one more report read and dropped after a
// whole reply). API objects build one of the four kinds for each exchange and
// may change its fields.
#pragma once

#include <cstdint>

#include "COSAPI/commands/ProtocalParam.h"

class ProtocalParam_HIDKey : public ProtocalParam {
public:
    static constexpr uint64_t kPrefixCapacity = 16;

    // Prefixes "KWOD", tag C0 at index 4, time-out 0, 64-byte reports, trailing read on.
    ProtocalParam_HIDKey();
    ~ProtocalParam_HIDKey() override;

    unsigned char m_sendPrefix[kPrefixCapacity] = {};
    uint64_t m_sendPrefixLen = 0;
    unsigned char m_recvPrefix[kPrefixCapacity] = {};
    uint64_t m_recvPrefixLen = 0;
    uint64_t m_tagIndex = 0;
    uint8_t m_tagEnabled = 0;
    uint8_t m_tag = 0;
    uint64_t m_timeoutMs = 0;
    uint64_t m_reportSize = 0;
    uint8_t m_trailingRead = 0;

    // The values a kind starts from.
    struct Defaults {
        unsigned char sendPrefix[4];
        uint64_t sendPrefixLen;
        unsigned char recvPrefix[4];
        uint64_t recvPrefixLen;
        uint8_t tagEnabled;
        uint8_t tag;
        uint64_t tagIndex;
        uint64_t reportSize;
        uint8_t trailingRead;
    };

protected:
    explicit ProtocalParam_HIDKey(const Defaults& defaults);
};

// The SKF keys: tag D0.
class ProtocalParam_HIDSKFKey : public ProtocalParam_HIDKey {
public:
    ProtocalParam_HIDSKFKey();
};

// The HID lock module and its loader: no trailing read.
class ProtocalParam_RZ418 : public ProtocalParam_HIDKey {
public:
    ProtocalParam_RZ418();
};

// The older HID key: prefixes F1 out and F2 in, no tag, 255-byte reports.
class ProtocalParam_HIDLegacyKey : public ProtocalParam_HIDKey {
public:
    ProtocalParam_HIDLegacyKey();
};
