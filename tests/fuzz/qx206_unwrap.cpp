// Magic-header disk framer: unwrap of every answer kind. The first byte picks
// the reply kind (bits 0-1: APDU, stream, extended Ostrel), whether the
// extended Ostrel CRC is put right (bit 2), a reply without a buffer (bit 3)
// and a reply buffer offering 16 bytes (bit 4); the rest is the packet.
#include <cstdint>

#include "COSAPI/commands/CmdProtocal_DiskQX206.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_OstrelEx.h"
#include "COSAPI/commands/ProtocalParam_DiskQX206.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    ProtocalParam_DiskQX206 param;
    CmdProtocal_DiskQX206 framer;
    const qvfuzz::Bytes in = qvfuzz::UnwrapMassAnswer(
        framer, &param, &qvfuzz::NewReply<CmdSet_UKeyEx, CmdSet_BinStream, CmdSet_OstrelEx, CmdSet_OstrelEx>, data,
        size);
    const unsigned char none = 0;
    uint64_t rest = 0;
    (void)framer.getLenAfterHeader(in.empty() ? &none : in.data(), in.size(), &rest);
    return 0;
}
