// Binary command of the text-line loader, sent as hex text.
#pragma once

#include "COSAPI/commands/CmdSet_Bytes.h"

class CmdSet_VNRBinCmd : public CmdSet_Bytes {
public:
    CmdSet_VNRBinCmd();
    ~CmdSet_VNRBinCmd() override;

    uint16_t m_sw = 0;  // status word of a reply
};
