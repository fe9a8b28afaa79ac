// Framer of the 4201 boot ROM: the byte stream unchanged. A reply starts with
// a 4-byte header whose bytes 2-3 (high byte first) count the bytes after it;
// the reply is delivered with its header.
#pragma once

#include "COSAPI/commands/CmdProtocal_SerialBinStream.h"

class CmdProtocal_Serial4201 : public CmdProtocal_SerialBinStream {
public:
    static constexpr uint64_t kHeaderLen = 4;

    uint32_t getHeaderLen(uint64_t* length) override;
    uint32_t getLenAfterHeader(const unsigned char* header, uint64_t headerLen, uint64_t* rest) override;
};
