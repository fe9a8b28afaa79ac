// Fuzz target: the HID e-wallet framer's unwrap of every reply kind, plain and
// under a key block. Input: a selector byte (kind in the low two bits, bit 2
// a key block, bit 3 a reply buffer of 1 byte, bit 4 no reply buffer), then
// the received bytes.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "COSAPI/commands/CmdCryptParam.h"
#include "COSAPI/commands/CmdProtocal_HIDEWallet.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"

namespace {

std::unique_ptr<CmdSet> ReplyOfKind(unsigned kind) {
    switch (kind % 4) {
    case 0: return std::unique_ptr<CmdSet>(new CmdSet_UKey());
    case 1: return std::unique_ptr<CmdSet>(new CmdSet_UKeyEx());
    case 2: return std::unique_ptr<CmdSet>(new CmdSet_UKeyEx_LittleEndian());
    default: return std::unique_ptr<CmdSet>(new CmdSet_BinStream());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static CmdProtocal_HIDEWallet framer;
    static CmdCryptParam crypt;
    static bool keyed = false;
    if (!keyed) {
        unsigned char key[32];
        for (unsigned i = 0; i < sizeof(key); ++i) key[i] = static_cast<unsigned char>(0x40 + i);
        const unsigned char iv[16] = {0};
        (void)crypt.setSymmKey(CMDCRYPT_ALG_AES256, CMDCRYPT_MODE_CBC, key, sizeof(key), iv, sizeof(iv));
        keyed = true;
    }
    const uint8_t selector = data[0];
    std::unique_ptr<CmdSet> reply = ReplyOfKind(selector & 0x03);
    if (!(selector & 0x10)) {
        if (reply->resetInData() != 0) return 0;
        if (selector & 0x08) reply->m_inDataLen = 1;
    }
    (void)framer.unwrapCmd((selector & 0x04) ? &crypt : nullptr, nullptr, data + 1, size - 1, reply.get());
    return 0;
}
