/*
 * Registers the pre-built module frame command on CmdSet_Bytes under its own kind name.
 */
#include "COSAPI/commands/CmdSet_SModuleBin.h"

CmdSet_SModuleBin::CmdSet_SModuleBin() : CmdSet_Bytes("CMDSET_SMODULEBIN") {}

CmdSet_SModuleBin::~CmdSet_SModuleBin() = default;
