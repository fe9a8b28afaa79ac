// Short APDU: Lc and Le in one byte each.
#pragma once

#include "COSAPI/commands/CmdSet_Apdu.h"

class CmdSet_UKey : public CmdSet_Apdu {
public:
    CmdSet_UKey();
    ~CmdSet_UKey() override;
};
