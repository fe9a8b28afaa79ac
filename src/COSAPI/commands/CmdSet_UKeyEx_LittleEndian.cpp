/*
 * Extended APDU command whose two-byte Lc and Le follow the 00 marker low byte first.
 */
#include "COSAPI/commands/CmdSet_UKeyEx_LittleEndian.h"

CmdSet_UKeyEx_LittleEndian::CmdSet_UKeyEx_LittleEndian()
    : CmdSet_Apdu("CMDSET_UKEYEX_LITTLEENDIAN", ENCODING_EXTENDED_LE) {}

CmdSet_UKeyEx_LittleEndian::~CmdSet_UKeyEx_LittleEndian() = default;
