// Framer of the SPI key: extended APDUs and byte streams in tagged frames
// (TaggedFrame.h), headers from the parameter block; no checksum, no
// encryption (the key block is never read). Keeps no state.
#pragma once

#include "COSAPI/commands/CmdProtocal.h"
#include "COSAPI/commands/ProtocalParam_SPIKey.h"
#include "COSAPI/commands/TaggedFrame.h"

class CmdProtocal_SPIKey : public CmdProtocalKinds<CmdProtocal_SPIKey>, private TaggedSteps<ProtocalParam_SPIKey> {
public:
    CmdProtocal_SPIKey();
    ~CmdProtocal_SPIKey() override;

private:
    static const Kind kKinds[];
};
