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

    uint32_t wrapCmd_BinStream(const CmdCryptParam*, ProtocalParam*, const CmdSet* cmd, unsigned char* out,
                               uint64_t* outLen);
    uint32_t unwrapCmd_BinStream(const CmdCryptParam*, ProtocalParam*, const unsigned char* in, uint64_t inLen,
                                 CmdSet* reply);
};

// Plain serial pass-through: the byte stream alone.
class CmdProtocal_SerialSimple : public CmdProtocal_SerialBinStream {};
