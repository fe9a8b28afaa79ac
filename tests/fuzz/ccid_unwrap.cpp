// Fuzz target: the CCID key framer's unwrap of every reply kind. Input: a
// selector byte (kind in the low two bits, bit 2 a reply buffer of 1 byte,
// bit 3 no parameter block), then the received bytes.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "COSAPI/commands/CmdProtocal_CCIDKey.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/ProtocalParam_CCIDKey.h"

namespace {

std::unique_ptr<CmdSet> ReplyOfKind(unsigned kind) {
    switch (kind % 3) {
    case 0: return std::unique_ptr<CmdSet>(new CmdSet_BinStream());
    case 1: return std::unique_ptr<CmdSet>(new CmdSet_UKeyEx());
    default: return std::unique_ptr<CmdSet>(new CmdSet_UKey());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static CmdProtocal_CCIDKey framer;
    const uint8_t selector = data[0];
    std::unique_ptr<CmdSet> reply = ReplyOfKind(selector & 0x03);
    if (reply->resetInData() != 0) return 0;
    if (selector & 0x04) reply->m_inDataLen = 1;
    ProtocalParam_CCIDKey param;
    (void)framer.unwrapCmd(nullptr, (selector & 0x08) ? nullptr : &param, data + 1, size - 1, reply.get());
    // The same bytes counted only (a reply without a buffer).
    std::unique_ptr<CmdSet> bare = ReplyOfKind(selector & 0x03);
    (void)framer.unwrapCmd(nullptr, &param, data + 1, size - 1, bare.get());
    return 0;
}
