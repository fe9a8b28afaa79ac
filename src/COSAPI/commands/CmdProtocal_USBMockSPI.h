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

    WrapFn wrapCmd_Simplest;
    UnwrapFn unwrapCmd_Simplest;
};
