/*
 * Extended APDU command with the 00 marker, set apart from CmdSet_UKeyEx only by its kind name.
 */
#include "COSAPI/commands/CmdSet_UartUKeyEx.h"

CmdSet_UartUKeyEx::CmdSet_UartUKeyEx() : CmdSet_Apdu("CMDSET_UARTUKEYEX", ENCODING_EXTENDED) {}

CmdSet_UartUKeyEx::~CmdSet_UartUKeyEx() = default;
