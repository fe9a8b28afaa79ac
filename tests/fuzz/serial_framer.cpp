// Serial module framer: unwrap of every reply kind, with and without a reply
// buffer and a key block. The first byte picks how the rest becomes the
// received bytes: as they are, with the CRC put right, or as the body of a
// good plain or encrypted frame.
#include <memory>

#include "COSAPI/commands/CmdCryptParam.h"
#include "COSAPI/commands/CmdProtocal_SerialFPModule.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/CmdSet_UKeyBin.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/RecvParser_SModule.h"
#include "fuzz_support.h"
#include "module_frame_codec.h"

using qvfuzz::Bytes;

namespace {

// The CRC of the body that the length field announces, after the body and
// in the last two bytes.
void SealCrc(Bytes& in) {
    if (in.size() < 10) return;
    const size_t bodyLen = (static_cast<size_t>(in[6]) << 8) | in[7];
    if (8 + bodyLen + 2 > in.size()) return;
    const uint16_t crc = qvtest::Crc16Kermit(in.data() + 8, bodyLen);
    for (size_t at : {8 + bodyLen, in.size() - 2}) {
        in[at] = static_cast<uint8_t>(crc >> 8);
        in[at + 1] = static_cast<uint8_t>(crc);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::Input input(data, size);
    const uint8_t mode = input.byte();
    Bytes in = input.rest();
    switch (mode & 0x03) {
    case 0: break;
    case 1: SealCrc(in); break;
    case 2: in = qvfuzz::EncodeReply(qvfuzz::ReplyKind::Framed, in); break;
    case 3: in = qvfuzz::EncodeReply(qvfuzz::ReplyKind::Encrypted, in); break;
    }

    CmdCryptParam crypt;
    crypt.allocKeyBuffers();
    // A key block of test key and IV, one with a short key, or none.
    const uint8_t keyKind = (mode >> 2) & 0x03;
    const size_t keyLen = keyKind == 2 ? 8 : 16;
    crypt.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, qvfuzz::kSm4Key.data(), keyLen, qvfuzz::kSm4Iv.data(), 16);
    const CmdCryptParam* block = keyKind == 0 ? nullptr : &crypt;
    const bool withBuffer = (mode & 0x10) == 0;

    CmdProtocal_SerialFPModule framer;
    std::unique_ptr<CmdSet> replies[] = {std::make_unique<CmdSet_SModule>(), std::make_unique<CmdSet_BinStream>(),
                                         std::make_unique<CmdSet_SModuleBin>(), std::make_unique<CmdSet_UKeyEx>(),
                                         std::make_unique<CmdSet_UKeyBin>()};
    for (auto& reply : replies) {
        if (withBuffer) reply->resetInData();
        const uint32_t ret = framer.unwrapCmd(block, nullptr, in.data(), in.size(), reply.get());
        if (ret == 0 && reply->getName() == "CMDSET_SMODULE")
            RecvParser_SModule::receiveData2COSRet(static_cast<CmdSet_SModule*>(reply.get())->m_status);
    }
    return 0;
}
