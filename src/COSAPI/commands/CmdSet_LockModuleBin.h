// Pre-built lock-module packet without its sum; the framer appends or checks it.
#pragma once

#include "COSAPI/commands/CmdSet_Bytes.h"

class CmdSet_LockModuleBin : public CmdSet_Bytes {
public:
    CmdSet_LockModuleBin();
    ~CmdSet_LockModuleBin() override;
};
