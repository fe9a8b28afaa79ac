/*
 * Lists the two kinds this framer serves, extended APDUs and byte streams, with wrap and unwrap
 * steps inherited from TaggedSteps.
 */
#include "COSAPI/commands/CmdProtocal_SPIKey.h"

using F = CmdProtocal_SPIKey;
const F::Kind F::kKinds[] = {
    {CmdKind::UKeyEx, &F::wrapCmd_UKeyEx, &F::unwrapCmd_UKeyEx},
    {CmdKind::BinStream, &F::wrapCmd_BinStream, &F::unwrapCmd_BinStream},
};

CmdProtocal_SPIKey::CmdProtocal_SPIKey() : CmdProtocalKinds(kKinds) {}

CmdProtocal_SPIKey::~CmdProtocal_SPIKey() = default;
