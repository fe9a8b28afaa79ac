// Card-reader command: command, slot and parameter bytes and data; as a reply
// the status word and the reply data.
#pragma once

#include "COSAPI/commands/CmdSet.h"

class CmdSet_Reader : public CmdSet {
public:
    CmdSet_Reader();
    ~CmdSet_Reader() override;

    // Data and length both given or both absent; the data is kept, not copied.
    uint32_t compose(uint8_t cmd, uint8_t slot, uint8_t param, const unsigned char* data, uint64_t length);

    uint8_t m_cmd = 0;
    uint8_t m_slot = 0;
    uint8_t m_param = 0;
    const unsigned char* m_data = nullptr;
    uint64_t m_dataLen = 0;
    uint16_t m_sw = 0;  // status word of a reply
};
