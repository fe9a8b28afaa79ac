/*
 * Text loader command on CmdSet_Bytes, with a status word for the reply.
 */
#include "COSAPI/commands/CmdSet_VNRTextCmd.h"

CmdSet_VNRTextCmd::CmdSet_VNRTextCmd() : CmdSet_Bytes("CMDSET_VNRTEXTCMD") {}

CmdSet_VNRTextCmd::~CmdSet_VNRTextCmd() = default;
