// Fuzz target: the HID key framer's unwrap of every reply kind, plain and
// under a key block. Input: a selector byte (kind in the low nibble, bit 4 a
// key block, bit 5 a reply buffer of 1 byte, bit 6 no reply buffer), then the
// received bytes.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "COSAPI/commands/CmdCryptParam.h"
#include "COSAPI/commands/CmdProtocal_HIDKey.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_Reader.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/ProtocalParam_HIDKey.h"

namespace {

std::unique_ptr<CmdSet> ReplyOfKind(unsigned kind) {
    switch (kind % 8) {
    case 0: return std::unique_ptr<CmdSet>(new CmdSet_UKey());
    case 1: return std::unique_ptr<CmdSet>(new CmdSet_UKeyEx());
    case 2: return std::unique_ptr<CmdSet>(new CmdSet_UKeyEx_LittleEndian());
    case 3: return std::unique_ptr<CmdSet>(new CmdSet_SModule());
    case 4: return std::unique_ptr<CmdSet>(new CmdSet_Reader());
    case 5: return std::unique_ptr<CmdSet>(new CmdSet_BinStream());
    case 6: return std::unique_ptr<CmdSet>(new CmdSet_SModuleBin());
    default: return std::unique_ptr<CmdSet>(new CmdSet_LockModuleBin());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static CmdProtocal_HIDKey framer;
    static CmdCryptParam crypt;
    static bool keyed = false;
    if (!keyed) {
        const unsigned char key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                       0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
        const unsigned char iv[16] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A,
                                      0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
        (void)crypt.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, key, sizeof(key), iv, sizeof(iv));
        keyed = true;
    }
    const uint8_t selector = data[0];
    std::unique_ptr<CmdSet> reply = ReplyOfKind(selector & 0x0F);
    if ((selector & 0x40) == 0) {
        if (reply->resetInData() != 0) return 0;
        if (selector & 0x20) reply->m_inDataLen = 1;
    }
    ProtocalParam_HIDKey param;
    (void)framer.unwrapCmd((selector & 0x10) ? &crypt : nullptr, &param, data + 1, size - 1, reply.get());
    return 0;
}
