// Sender of the 4201 boot ROM: writes one "R" frame; a reply is its 4-byte
// header, then as many bytes as the header announces.
#pragma once

#include "COSAPI/commands/BaseAPIEx_SerialPlain.h"
#include "COSAPI/commands/ProtocalParam_SerialPlain.h"

class BaseAPIEx_Serial4201 : public BaseAPIEx_SerialPlain<ProtocalParam_Serial4201> {
public:
    BaseAPIEx_Serial4201();
    ~BaseAPIEx_Serial4201() override;

protected:
    uint32_t readReply(void* hDev, _deviceContext* dc, const CmdSet& reply, unsigned char* buf,
                       uint64_t* length) override;
};
