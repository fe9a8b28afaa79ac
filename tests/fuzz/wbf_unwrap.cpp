// Fuzz target: the USB packet framer's unwrap of every reply kind, plain and
// under a key block. Input: a selector byte (kind in the low nibble, bit 4 a
// key block, bit 5 a reply buffer of 1 byte), then the received bytes.
#include <cstddef>
#include <cstdint>

#include "COSAPI/commands/CmdProtocal_WBFKey.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_LockModule.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/ProtocalParam_WBFKey.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static CmdProtocal_WBFKey framer;
    static const qvfuzz::KeyBlock keys(CMDCRYPT_ALG_SM4, qvfuzz::kSm4Key, qvfuzz::Bytes(16, 0x5A));
    ProtocalParam_WBFKey param;
    qvfuzz::UnwrapSelected(
        framer, qvfuzz::AsParam(&param), keys, {0x10, 0x20, 0}, data, size,
        qvfuzz::NewReply<CmdSet_UKeyEx, CmdSet_BinStream, CmdSet_SModuleBin, CmdSet_SModule, CmdSet_PureBinStream,
                         CmdSet_UKeyEx2, CmdSet_UartUKeyEx, CmdSet_LockModule, CmdSet_LockModuleBin>(data[0] & 0x0F));
    return 0;
}
