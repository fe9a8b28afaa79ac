/*
 * Extended APDU command without the 00 marker, with two-byte lengths on CmdSet_Apdu.
 */
#include "COSAPI/commands/CmdSet_UKeyEx2.h"

CmdSet_UKeyEx2::CmdSet_UKeyEx2() : CmdSet_Apdu("CMDSET_UKEYEX2", ENCODING_EXTENDED_NOMARKER) {}

CmdSet_UKeyEx2::~CmdSet_UKeyEx2() = default;
