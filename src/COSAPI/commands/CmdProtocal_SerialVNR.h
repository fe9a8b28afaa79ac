// Framer of the text-line loader: a command goes out as one line, "U", the
// body, a line feed; a text command's body is its bytes as they are, a binary
// command's body its bytes as upper-case hex. A reply line carries hex text
// whose last two bytes decoded are the status word (high byte first).
#pragma once

#include "COSAPI/commands/CmdProtocal.h"

class CmdProtocal_SerialVNR : public CmdProtocalKinds<CmdProtocal_SerialVNR> {
public:
    static constexpr unsigned char kLineStart = 0x55;  // "U"
    static constexpr unsigned char kLineEnd = 0x0A;
    // "U", two hex digits of the status word at least, line feed.
    static constexpr uint64_t kMinReplyLen = 6;

    CmdProtocal_SerialVNR();
    ~CmdProtocal_SerialVNR() override;

private:
    static const Kind kKinds[];

    WrapFn wrapCmd_VNRTextCmd, wrapCmd_VNRBinCmd;
    // Replies of both kinds.
    UnwrapFn unwrapCmd_VNRLine;
};
