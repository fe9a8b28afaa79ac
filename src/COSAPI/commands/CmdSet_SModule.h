// Fingerprint-module command: command byte and data; as a reply the module's
// status byte and the reply data.
#pragma once

#include "COSAPI/commands/CmdSet.h"

class CmdSet_SModule : public CmdSet {
public:
    CmdSet_SModule();
    ~CmdSet_SModule() override;

    // Data and length both given or both absent; the data is kept, not copied.
    uint32_t compose(uint8_t cmd, const unsigned char* data, uint64_t length);

    uint8_t m_cmd = 0;
    const unsigned char* m_data = nullptr;
    uint64_t m_dataLen = 0;
    uint8_t m_status = 0;  // status byte of a reply
};
