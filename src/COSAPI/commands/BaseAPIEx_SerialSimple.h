// Sender of the plain serial pass-through: writes the bytes as they are and
// reads up to the reply's capacity: the first byte within the call's time-out,
// then every byte that follows until the line has been quiet for kQuietGapMs.
#pragma once

#include "COSAPI/commands/BaseAPIEx_SerialPlain.h"
#include "COSAPI/commands/ProtocalParam_SerialPlain.h"

class BaseAPIEx_SerialSimple : public BaseAPIEx_SerialPlain<ProtocalParam_SerialSimple> {
public:
    // Quiet time after which a reply is taken as complete.
    static constexpr uint64_t kQuietGapMs = 100;
    // Bound of the bytes after the first: kRestBaseMs and kRestPerByteMs for
    // each byte asked (a byte at 9600 bit/s takes about 1 ms).
    static constexpr uint64_t kRestBaseMs = 5000;
    static constexpr uint64_t kRestPerByteMs = 2;

    BaseAPIEx_SerialSimple();
    ~BaseAPIEx_SerialSimple() override;

protected:
    // Up to the reply's current reply length (0: ARGUMENTBAD; more than the
    // receive buffer: BUFFER_TOO_SMALL, nothing read).
    uint32_t readReply(void* hDev, _deviceContext* dc, const CmdSet& reply, unsigned char* buf,
                       uint64_t* length) override;
};
