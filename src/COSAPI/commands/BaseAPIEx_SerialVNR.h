// Sender of the text-line loader: writes one line and reads the reply line one
// byte per transfer up to its line feed, the whole line within one deadline.
#pragma once

#include "COSAPI/commands/BaseAPIEx_SerialPlain.h"
#include "COSAPI/commands/ProtocalParam_SerialPlain.h"

class BaseAPIEx_SerialVNR : public BaseAPIEx_SerialPlain<ProtocalParam_SerialVNR> {
public:
    // Deadline of a reply line when the call's context sets no time-out.
    static constexpr uint64_t kLineTimeoutMs = 5000;

    BaseAPIEx_SerialVNR();
    ~BaseAPIEx_SerialVNR() override;

protected:
    // Up to and with the first line feed, within the context's time-out (else
    // kLineTimeoutMs) for the whole line: DEV_TIMEOUT after it; no line feed
    // within the receive buffer: RECEIVE_DATA_INVALID.
    uint32_t readReply(void* hDev, _deviceContext* dc, const CmdSet& reply, unsigned char* buf,
                       uint64_t* length) override;
};
