/*
 * Short APDU command: CmdSet_Apdu with one-byte Lc and Le.
 */
#include "COSAPI/commands/CmdSet_UKey.h"

CmdSet_UKey::CmdSet_UKey() : CmdSet_Apdu("CMDSET_UKEY", ENCODING_SHORT) {}

CmdSet_UKey::~CmdSet_UKey() = default;
