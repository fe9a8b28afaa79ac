/*
 * Binary loader command on CmdSet_Bytes, with a status word for the reply.
 */
#include "COSAPI/commands/CmdSet_VNRBinCmd.h"

CmdSet_VNRBinCmd::CmdSet_VNRBinCmd() : CmdSet_Bytes("CMDSET_VNRBINCMD") {}

CmdSet_VNRBinCmd::~CmdSet_VNRBinCmd() = default;
