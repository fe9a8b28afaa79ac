/*
 * Gives CmdSet_Bytes the kind name CMDSET_BINSTREAM and adds nothing else.
 */
#include "COSAPI/commands/CmdSet_BinStream.h"

CmdSet_BinStream::CmdSet_BinStream() : CmdSet_Bytes("CMDSET_BINSTREAM") {}

CmdSet_BinStream::~CmdSet_BinStream() = default;
