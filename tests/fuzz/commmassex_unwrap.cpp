// Mass-storage CDB framer: unwrap of every answer kind. The first byte picks
// the reply kind (bits 0-1), whether the extended Ostrel CRC is put right
// (bit 2), a reply without a buffer (bit 3) and a reply buffer offering 16
// bytes (bit 4); the rest is the answer of L bytes.
#include <cstdint>

#include "COSAPI/commands/CmdProtocal_CommMassEx.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_OstrelEx.h"
#include "COSAPI/commands/ProtocalParam_CommMassEx.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    ProtocalParam_CommMassEx param;
    CmdProtocal_CommMassEx framer;
    (void)qvfuzz::UnwrapMassAnswer(framer, qvfuzz::AsParam(&param),
                                   &qvfuzz::NewReply<CmdSet_OstrelEx, CmdSet_UKey, CmdSet_UKeyEx, CmdSet_BinStream>,
                                   data, size);
    return 0;
}
