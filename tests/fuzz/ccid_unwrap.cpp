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
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static CmdProtocal_CCIDKey framer;
    const auto newReply = &qvfuzz::NewReply<CmdSet_BinStream, CmdSet_UKeyEx, CmdSet_UKey>;
    const uint8_t selector = data[0];
    std::unique_ptr<CmdSet> reply = newReply(selector & 0x03);
    if (!qvfuzz::PrepareReply(*reply, selector, {0, 0x04, 0})) return 0;
    ProtocalParam_CCIDKey param;
    (void)framer.unwrapCmd(nullptr, (selector & 0x08) ? nullptr : &param, data + 1, size - 1, reply.get());
    // The same bytes counted only (a reply without a buffer).
    std::unique_ptr<CmdSet> bare = newReply(selector & 0x03);
    (void)framer.unwrapCmd(nullptr, &param, data + 1, size - 1, bare.get());
    return 0;
}
