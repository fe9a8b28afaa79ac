// Framer of the fingerprint module behind a mass-storage bridge: the module
// frame (ModuleFrame) travels behind a 16-byte vendor command block.
//   write form: 10 | EF 01, 14 zero bytes | module frame
//   read form:  10 | EF 02, 14 zero bytes
// The direction comes from the parameter block (ProtocalParam_FenorModule).
// An answer is a module frame followed by whatever fills the read: its CRC is
// the two bytes right after the body.
#pragma once

#include <cstdint>

#include "COSAPI/commands/CmdProtocal.h"

class CmdProtocal_FenorModule : public CmdProtocalKinds<CmdProtocal_FenorModule> {
public:
    CmdProtocal_FenorModule();
    ~CmdProtocal_FenorModule() override;

    static constexpr uint64_t kBlockLen = 16;
    static constexpr uint64_t kReadFormLen = 1 + kBlockLen;
    static constexpr unsigned char kWriteOp = 0x01;
    static constexpr unsigned char kReadOp = 0x02;

private:
    static const Kind kKinds[];

    WrapFn wrapCmd_SModule, wrapCmd_SModuleBin;
    UnwrapFn unwrapCmd_SModule, unwrapCmd_SModuleBin;
};
