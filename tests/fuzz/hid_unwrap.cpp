// Fuzz target: the HID key framer's unwrap of every reply kind, plain and
// under a key block. Input: a selector byte (kind in the low nibble, bit 4 a
// key block, bit 5 a reply buffer of 1 byte, bit 6 no reply buffer), then the
// received bytes.
#include <cstddef>
#include <cstdint>

#include "COSAPI/commands/CmdProtocal_HIDKey.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_Reader.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/ProtocalParam_HIDKey.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static CmdProtocal_HIDKey framer;
    static const qvfuzz::KeyBlock keys(CMDCRYPT_ALG_SM4, qvfuzz::kSm4Key, qvfuzz::Bytes(16, 0x5A));
    ProtocalParam_HIDKey param;
    qvfuzz::UnwrapSelected(
        framer, &param, keys, {0x10, 0x20, 0x40}, data, size,
        qvfuzz::NewReply<CmdSet_UKey, CmdSet_UKeyEx, CmdSet_UKeyEx_LittleEndian, CmdSet_SModule, CmdSet_Reader,
                         CmdSet_BinStream, CmdSet_SModuleBin, CmdSet_LockModuleBin>(data[0] & 0x0F));
    return 0;
}
