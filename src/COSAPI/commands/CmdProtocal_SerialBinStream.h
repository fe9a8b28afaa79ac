// Framer of the serial lines that carry a byte stream as it is: the command's
// bytes go out unchanged and the received bytes come back unchanged.
#pragma once

#include "COSAPI/commands/CmdProtocal.h"

class CmdProtocal_SerialBinStream : public CmdProtocalKinds<CmdProtocal_SerialBinStream> {
public:
    CmdProtocal_SerialBinStream();
    ~CmdProtocal_SerialBinStream() override;

private:
    static const Kind kKinds[];

    WrapFn wrapCmd_BinStream;
    UnwrapFn unwrapCmd_BinStream;
};

// Plain serial pass-through: the byte stream alone.
class CmdProtocal_SerialSimple : public CmdProtocal_SerialBinStream {};
