// Framer of the USB-to-SPI bridge (CmdSet_Simplest):
//   command alone         cmd
//   with a length to read  cmd | LEN (2, high first)
//   with data              cmd | LEN (2, high first) | data
// and the answer: status byte | data (the rest). No header, checksum or
// encryption; the key and parameter blocks are not read.
#pragma once

#include "COSAPI/commands/CmdProtocal.h"

class CmdProtocal_USBMockSPI : public CmdProtocalKinds<CmdProtocal_USBMockSPI> {
public:
    // LEN has 16 bits: a longer length cannot be framed.
    static constexpr uint64_t kMaxLength = 0xFFFF;

    CmdProtocal_USBMockSPI();
    ~CmdProtocal_USBMockSPI() override;

private:
    static const Kind kKinds[];

    uint32_t wrapCmd_Simplest(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, unsigned char* out,
                              uint64_t* outLen);
    uint32_t unwrapCmd_Simplest(const CmdCryptParam* crypt, ProtocalParam* param, const unsigned char* in,
                                uint64_t inLen, CmdSet* reply);
};
