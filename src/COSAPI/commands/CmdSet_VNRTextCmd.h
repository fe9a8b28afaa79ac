// Text command of the text-line loader.
#pragma once

#include "COSAPI/commands/CmdSet_Bytes.h"

class CmdSet_VNRTextCmd : public CmdSet_Bytes {
public:
    CmdSet_VNRTextCmd();
    ~CmdSet_VNRTextCmd() override;

    uint16_t m_sw = 0;  // status word of a reply
};
