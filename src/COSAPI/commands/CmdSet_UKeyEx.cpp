/*
 * Extended APDU command: CmdSet_Apdu with the 00 marker and two-byte Lc and Le, high byte first.
 */
#include "COSAPI/commands/CmdSet_UKeyEx.h"

CmdSet_UKeyEx::CmdSet_UKeyEx() : CmdSet_Apdu("CMDSET_UKEYEX", ENCODING_EXTENDED) {}

CmdSet_UKeyEx::~CmdSet_UKeyEx() = default;
