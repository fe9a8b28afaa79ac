/*
 * Gives CmdSet_Bytes the kind name CMDSET_LOCKMODULEBIN and adds nothing else.
 */
#include "COSAPI/commands/CmdSet_LockModuleBin.h"

CmdSet_LockModuleBin::CmdSet_LockModuleBin() : CmdSet_Bytes("CMDSET_LOCKMODULEBIN") {}

CmdSet_LockModuleBin::~CmdSet_LockModuleBin() = default;
