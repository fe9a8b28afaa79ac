// Fuzz target: a reply line of the text-line loader, unwrapped into replies
// with and without a buffer and with a small capacity.
#include <cstddef>
#include <cstdint>

#include "COSAPI/commands/CmdProtocal_SerialVNR.h"
#include "COSAPI/commands/CmdSet_Bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CmdProtocal_SerialVNR framer;
    CmdSet_VNRBinCmd full;
    if (full.resetInData() == 0) (void)framer.unwrapCmd(nullptr, nullptr, data, size, &full);
    CmdSet_VNRTextCmd bare;
    (void)framer.unwrapCmd(nullptr, nullptr, data, size, &bare);
    CmdSet_VNRTextCmd small;
    if (small.resetInData() == 0) {
        small.m_inDataLen = 2;
        (void)framer.unwrapCmd(nullptr, nullptr, data, size, &small);
    }
    return 0;
}
