// Framer of the vendor command blocks of the fingerprint disks and their
// loader:
//   block length b (1) | FC cmd [parameters, zeros to 16 block bytes] | data
// b is 16 when the command has parameter bytes, else 2. The answer is the
// device's bytes as they come.
#pragma once

#include "COSAPI/commands/CmdProtocal.h"

class CmdProtocal_SimpleDisk : public CmdProtocalKinds<CmdProtocal_SimpleDisk> {
public:
    static constexpr unsigned char kVendorOp = 0xFC;
    static constexpr uint64_t kBlockLen = 16;
    static constexpr uint64_t kMaxParamLen = kBlockLen - 2;

    CmdProtocal_SimpleDisk();
    ~CmdProtocal_SimpleDisk() override;

private:
    static const Kind kKinds[];

    WrapFn wrapCmd_UZQ;
    UnwrapFn unwrapCmd_UZQ;
};
