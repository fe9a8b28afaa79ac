// Command of the USB-to-SPI bridge: a command byte with data, with a length to
// read back, or alone; as a reply the status byte and the reply data.
#pragma once

#include "COSAPI/commands/CmdSet.h"

class CmdSet_Simplest : public CmdSet {
public:
    enum Mode : uint8_t {
        MODE_DATA = 1,      // command byte, length, data
        MODE_READ = 2,      // command byte, length to read back
        MODE_CMD_ONLY = 3,  // command byte alone
    };

    CmdSet_Simplest();
    ~CmdSet_Simplest() override;

    // Data and length both given or both absent; the data is kept, not copied.
    uint32_t compose(uint8_t cmd, const unsigned char* data, uint64_t length);
    // The length is the number of bytes to read back.
    uint32_t compose(uint8_t cmd, uint64_t length);
    uint32_t compose(uint8_t cmd);

    uint8_t m_cmd = 0;
    const unsigned char* m_data = nullptr;
    uint64_t m_dataLen = 0;
    uint8_t m_status = 0;  // status byte of a reply
    uint8_t m_mode = 0;
};
