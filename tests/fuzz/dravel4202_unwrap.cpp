// 4202 block-device answers: the framer's header hook and its unwrap of an
// answer as an APDU reply and as a byte-stream reply.
//
// Input: the command's transaction id (2 bytes), then the answer as it came.
#include <cstdint>
#include <vector>

#include "COSAPI/commands/CmdProtocal_4202Dravel.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/ProtocalParam_4202Dravel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    ProtocalParam_4202Dravel param;
    param.m_transId = static_cast<uint16_t>(data[0] << 8 | data[1]);
    const std::vector<unsigned char> answer(data + 2, data + size);
    const unsigned char* in = answer.empty() ? nullptr : answer.data();
    CmdProtocal_4202Dravel framer;
    uint64_t rest = 0;
    (void)framer.getLenAfterHeader(in, answer.size(), &rest);
    CmdSet_UKeyEx apdu;
    CmdSet_BinStream stream;
    if (apdu.resetInData() != 0 || stream.resetInData() != 0) return 0;
    (void)framer.unwrapCmd(nullptr, &param, in, answer.size(), &apdu);
    (void)framer.unwrapCmd(nullptr, &param, in, answer.size(), &stream);
    return 0;
}
