// Fuzz target: the HID e-wallet framer's unwrap of every reply kind, plain and
// under a key block. Input: a selector byte (kind in the low two bits, bit 2
// a key block, bit 3 a reply buffer of 1 byte, bit 4 no reply buffer), then
// the received bytes.
#include <cstddef>
#include <cstdint>

#include "COSAPI/commands/CmdProtocal_HIDEWallet.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "fuzz_support.h"

namespace {

qvfuzz::Bytes WalletKey() {
    qvfuzz::Bytes key(32);
    for (unsigned i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x40 + i);
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static CmdProtocal_HIDEWallet framer;
    static const qvfuzz::KeyBlock keys(CMDCRYPT_ALG_AES256, WalletKey(), qvfuzz::Bytes(16, 0));
    qvfuzz::UnwrapSelected(
        framer, nullptr, keys, {0x04, 0x08, 0x10}, data, size,
        qvfuzz::NewReply<CmdSet_UKey, CmdSet_UKeyEx, CmdSet_UKeyEx_LittleEndian, CmdSet_BinStream>(data[0] & 0x03));
    return 0;
}
