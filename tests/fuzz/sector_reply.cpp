// Sector framers of the secure and fingerprint disks: unwrap of every reply
// kind by both framers. The first byte picks the reply kind (bits 0-2), the
// raw flag (bit 3), whether the reply's CRC is put right (bit 4), whether the
// reply goes encrypted under key A (bit 5), a reply without a buffer (bit 6)
// and a reply buffer offering 16 bytes (bit 7); the rest is the reply.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/alg_cipher.h"
#include "COSAPI/commands/CmdCryptParam.h"
#include "COSAPI/commands/CmdProtocal_Tulm.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_Ostrel.h"
#include "COSAPI/commands/CmdSet_UKeyBin.h"
#include "COSAPI/commands/ProtocalParam_Tulm.h"
#include "COSAPI/commands/RecvParser_Ostrel.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char kKeyA[] = "MOVRATGLUNBEPKIZCHOWDYQS4815739J";

std::unique_ptr<CmdSet> NewReply(int kind) {
    switch (kind % 5) {
    case 0: return std::make_unique<CmdSet_Ostrel>();
    case 1: return std::make_unique<CmdSet_UKey>();
    case 2: return std::make_unique<CmdSet_UKeyEx>();
    case 3: return std::make_unique<CmdSet_BinStream>();
    default: return std::make_unique<CmdSet_UKeyBin>();
    }
}

// The CRC where the reply's LEN puts it, when it fits.
void SealCrc(Bytes& in) {
    if (in.size() < 8) return;
    const size_t len = (static_cast<size_t>(in[6]) << 8) | in[7];
    if (8 + len + 2 > in.size()) return;
    const uint16_t crc = CmdProtocal::crc16_calc(in.data(), 8 + len);
    in[8 + len] = static_cast<uint8_t>(crc >> 8);
    in[9 + len] = static_cast<uint8_t>(crc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    Bytes in(data + 1, data + size);
    if ((mode & 0x10) != 0) SealCrc(in);

    CmdCryptParam key;
    const CmdCryptParam* crypt = nullptr;
    if ((mode & 0x20) != 0) {
        key.setSymmKey(CMDCRYPT_ALG_AES256, CMDCRYPT_MODE_ECB, reinterpret_cast<const unsigned char*>(kKeyA), 32,
                       nullptr, 0);
        crypt = &key;
        // Whole blocks go encrypted, so that the framer decrypts the plain reply.
        if (!in.empty() && in.size() % 16 == 0) {
            Bytes cipher(in.size());
            uint64_t n = cipher.size();
            if (CommUtil_aes256_ecb(key.m_key, CMDCRYPT_BUFFER_SIZE, in.data(), in.size(), cipher.data(), &n, 0, 1) ==
                0)
                in = cipher;
        }
    }

    ProtocalParam_Tulm param{};
    const unsigned char cdb[16] = {0x3C, 0x01, 0x05};
    param.m_cdb = cdb;
    param.m_cdbLen = sizeof(cdb);
    param.m_raw = (mode & 0x08) != 0 ? 1 : 0;
    const unsigned char none = 0;

    CmdProtocal_Tulm tulm;
    CmdProtocal_ReriVuda reriVuda;
    for (CmdProtocal* framer : {static_cast<CmdProtocal*>(&tulm), static_cast<CmdProtocal*>(&reriVuda)}) {
        std::unique_ptr<CmdSet> reply = NewReply(mode & 0x07);
        if ((mode & 0x40) == 0) reply->resetInData();
        if ((mode & 0x80) != 0 && reply->m_inData != nullptr) reply->m_inDataLen = 16;
        const uint32_t ret = framer->unwrapCmd(crypt, reinterpret_cast<ProtocalParam*>(&param),
                                               in.empty() ? &none : in.data(), in.size(), reply.get());
        if (ret == 0 && reply->getName() == CmdKind::Ostrel) {
            const CmdSet_Ostrel* r = static_cast<const CmdSet_Ostrel*>(reply.get());
            RecvParser_Ostrel::receiveData2COSRet(r->m_cmd, r->m_status);
        }
    }
    return 0;
}
