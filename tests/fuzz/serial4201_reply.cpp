// Fuzz target: a reply of the 4201 boot ROM: its header's length, the parse of
// header and data, and each command's acceptance test on the data.
#include <cstddef>
#include <cstdint>

#include "COSAPI/commands/CmdProtocal_Serial4201.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/device/DevAPI_Serial4201Loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CmdProtocal_Serial4201 framer;
    uint64_t rest = 0;
    (void)framer.getLenAfterHeader(data, size, &rest);
    CmdSet_BinStream reply;
    if (reply.resetInData() == 0) (void)framer.unwrapCmd(nullptr, nullptr, data, size, &reply);

    uint64_t n = 0;
    const unsigned char* at = nullptr;
    if (DevAPI_Serial4201Loader::parse_cmd_recv(data, size, 0, &n, &at) != 0) return 0;
    const uint8_t codes[] = {0x10, 0x14, 0x20, 0x30, 0x31, 0x42, 0x45, 0x81, 0x82, 0x83, 0x84};
    const uint16_t segment = size >= 2 ? static_cast<uint16_t>(data[0] << 8 | data[1]) : 0;
    for (uint8_t code : codes) (void)DevAPI_Serial4201Loader::checkReply(code, at, n, segment);
    return 0;
}
