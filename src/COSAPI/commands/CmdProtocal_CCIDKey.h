// Framer of the keys and loaders behind a CCID card reader, whose transport
// carries a command and its answer in one transfer:
//   byte stream: the bytes as they are, both ways;
//   extended and short APDUs: as the command serializes them (a parameter
//   block is required); a reply ends with the status word SW1 SW2.
// Nothing is encrypted; the framer keeps no state.
#pragma once

#include "COSAPI/commands/CmdProtocal.h"

class CmdProtocal_CCIDKey : public CmdProtocalKinds<CmdProtocal_CCIDKey> {
public:
    CmdProtocal_CCIDKey();
    ~CmdProtocal_CCIDKey() override;

private:
    static const Kind kKinds[];

    WrapFn wrapCmd_BinStream, wrapCmd_Apdu;
    UnwrapFn unwrapCmd_BinStream, unwrapCmd_Apdu;
};
