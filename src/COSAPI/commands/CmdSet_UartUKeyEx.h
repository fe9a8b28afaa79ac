// Extended APDU of the UART keys: the bytes of CmdSet_UKeyEx under its own kind
// name, by which the packet framer puts it inside a module frame.
#pragma once

#include "COSAPI/commands/CmdSet_Apdu.h"

class CmdSet_UartUKeyEx : public CmdSet_Apdu {
public:
    CmdSet_UartUKeyEx();
    ~CmdSet_UartUKeyEx() override;
};
