// Extended APDU: 00 marker, then Lc and Le in two bytes, high byte first.
#pragma once

#include "COSAPI/commands/CmdSet_Apdu.h"

class CmdSet_UKeyEx : public CmdSet_Apdu {
public:
    CmdSet_UKeyEx();
    ~CmdSet_UKeyEx() override;
};
