// Raw byte stream; each framer decides what surrounds it.
#pragma once

#include "COSAPI/commands/CmdSet_Bytes.h"

class CmdSet_BinStream : public CmdSet_Bytes {
public:
    CmdSet_BinStream();
    ~CmdSet_BinStream() override;
};
