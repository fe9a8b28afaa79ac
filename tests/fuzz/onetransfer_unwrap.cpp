// Fuzz target: the unwrap steps of the mass-storage fingerprint module
// framer, the Bluetooth module framer and the CCore TF-card framer. Input: a
// selector byte (framer and kind in bits 0-2, bit 3 a crypt block, bit 4 a
// reply buffer of 1 byte, bit 5 no reply buffer), then the received bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "COSAPI/commands/CmdProtocal_Bluetooth.h"
#include "COSAPI/commands/CmdProtocal_FenorModule.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "fuzz_support.h"

namespace {

struct Target {
    CmdProtocal* framer;
    std::unique_ptr<CmdSet> reply;
};

Target TargetOf(unsigned selector) {
    static CmdProtocal_FenorModule fenor;
    static CmdProtocal_Bluetooth bluetooth;
    static CmdProtocal_CCore ccore;
    switch (selector % 8) {
    case 0: return {&fenor, std::unique_ptr<CmdSet>(new CmdSet_SModule())};
    case 1: return {&fenor, std::unique_ptr<CmdSet>(new CmdSet_SModuleBin())};
    case 2: return {&bluetooth, std::unique_ptr<CmdSet>(new CmdSet_SModule())};
    case 3: return {&bluetooth, std::unique_ptr<CmdSet>(new CmdSet_SModuleBin())};
    case 4: return {&bluetooth, std::unique_ptr<CmdSet>(new CmdSet_BinStream())};
    case 5: return {&ccore, std::unique_ptr<CmdSet>(new CmdSet_UKeyEx())};
    case 6: return {&ccore, std::unique_ptr<CmdSet>(new CmdSet_BinStream())};
    default: return {&fenor, std::unique_ptr<CmdSet>(new CmdSet_BinStream())};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const qvfuzz::KeyBlock keys(CMDCRYPT_ALG_SM4, qvfuzz::kSm4Key, qvfuzz::kSm4Iv);
    Target t = TargetOf(data[0] & 0x07);
    qvfuzz::UnwrapSelected(*t.framer, nullptr, keys, {0x08, 0x10, 0x20}, data, size, std::move(t.reply));
    return 0;
}
