// Extended APDU with the 00 marker and Lc and Le low byte first.
#pragma once

#include "COSAPI/commands/CmdSet_Apdu.h"

class CmdSet_UKeyEx_LittleEndian : public CmdSet_Apdu {
public:
    CmdSet_UKeyEx_LittleEndian();
    ~CmdSet_UKeyEx_LittleEndian() override;
};
