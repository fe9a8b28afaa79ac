// Pre-built module frame without its CRC-16; the framer appends or checks it.
#pragma once

#include "COSAPI/commands/CmdSet_Bytes.h"

class CmdSet_SModuleBin : public CmdSet_Bytes {
public:
    CmdSet_SModuleBin();
    ~CmdSet_SModuleBin() override;
};
