// Magic-header disk framer: unwrap of every answer kind. The first byte picks
// the reply kind (bits 0-1: APDU, stream, extended Ostrel), whether the
// extended Ostrel CRC is put right (bit 2), a reply without a buffer (bit 3)
// and a reply buffer offering 16 bytes (bit 4); the rest is the packet.
#include <cstdint>
#include <memory>
#include <vector>

#include "COSAPI/commands/CmdProtocal_DiskQX206.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_OstrelEx.h"
#include "COSAPI/commands/ProtocalParam_DiskQX206.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::unique_ptr<CmdSet> NewReply(int kind) {
    switch (kind & 3) {
    case 0: return std::make_unique<CmdSet_UKeyEx>();
    case 1: return std::make_unique<CmdSet_BinStream>();
    default: return std::make_unique<CmdSet_OstrelEx>();
    }
}

// The extended Ostrel CRC where n puts it, when it fits.
void SealCrc(Bytes& in) {
    const size_t from = 7;
    if (in.size() < from + 8) return;
    const size_t n = (static_cast<size_t>(in[from + 6]) << 8) | in[from + 7];
    if (from + 8 + n + 2 > in.size()) return;
    const uint16_t crc = CmdProtocal::crc16_calc(in.data() + from, 8 + n);
    in[from + 8 + n] = static_cast<uint8_t>(crc >> 8);
    in[from + 9 + n] = static_cast<uint8_t>(crc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    Bytes in(data + 1, data + size);
    if ((mode & 0x04) != 0) SealCrc(in);
    ProtocalParam_DiskQX206 param;
    CmdProtocal_DiskQX206 framer;
    std::unique_ptr<CmdSet> reply = NewReply(mode);
    if ((mode & 0x08) == 0) reply->resetInData();
    if ((mode & 0x10) != 0 && reply->m_inData != nullptr) reply->m_inDataLen = 16;
    const unsigned char none = 0;
    (void)framer.unwrapCmd(nullptr, &param, in.empty() ? &none : in.data(), in.size(), reply.get());
    uint64_t rest = 0;
    (void)framer.getLenAfterHeader(in.empty() ? &none : in.data(), in.size(), &rest);
    return 0;
}
