// Framer of the USB packet families (fingerprint modules and their loaders,
// smart keys on USB and on a UART bridge, the USB lock module). Most kinds
// travel in a tagged frame (TaggedFrame.h):
//   header (by default "KWOD" C0) | LEN (2, high first) | payload (LEN bytes)
// whose payload is an APDU, a byte stream or a module frame (EF 01 FF FF ...,
// SM4-CBC encrypted under a given key block). Lock packets go as the serial
// lock framer builds them, and pure streams as they are. The headers come
// from the parameter block; the framer keeps no state.
#pragma once

#include "COSAPI/commands/CmdProtocal.h"
#include "COSAPI/commands/CmdProtocal_SerialLockFPModule.h"
#include "COSAPI/commands/ProtocalParam_WBFKey.h"
#include "COSAPI/commands/TaggedFrame.h"

class CmdProtocal_WBFKey : public CmdProtocalKinds<CmdProtocal_WBFKey>, private TaggedSteps<ProtocalParam_WBFKey> {
public:
    CmdProtocal_WBFKey();
    ~CmdProtocal_WBFKey() override;

private:
    static const Kind kKinds[];

    WrapFn wrapCmd_SModuleBin, wrapCmd_SModule, wrapCmd_PureBinStream, wrapCmd_UartUKeyEx, wrapCmd_LockModule;

    UnwrapFn unwrapCmd_SModuleBin, unwrapCmd_SModule, unwrapCmd_PureBinStream, unwrapCmd_UartUKeyEx,
        unwrapCmd_LockModule;

    // The payload of a tagged packet under the block param: ARGUMENTBAD
    // without a usable block or input, else the packet's check.
    static uint32_t openTagged(ProtocalParam* param, const unsigned char* in, uint64_t inLen,
                               const unsigned char** frame, uint64_t* length);

    // The lock packets of both lock kinds, built and checked by the serial
    // lock framer itself.
    CmdProtocal_SerialLockFPModule m_lockPackets;
};
