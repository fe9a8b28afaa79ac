/*
 * Registers the unframed byte-stream command on CmdSet_Bytes under its own kind name.
 */
#include "COSAPI/commands/CmdSet_PureBinStream.h"

CmdSet_PureBinStream::CmdSet_PureBinStream() : CmdSet_Bytes("CMDSET_PUREBINSTREAM") {}

CmdSet_PureBinStream::~CmdSet_PureBinStream() = default;
