// Extended APDU without the 00 marker: Lc and Le in two bytes, high byte first.
#pragma once

#include "COSAPI/commands/CmdSet_Apdu.h"

class CmdSet_UKeyEx2 : public CmdSet_Apdu {
public:
    CmdSet_UKeyEx2();
    ~CmdSet_UKeyEx2() override;
};
