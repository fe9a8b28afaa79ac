// Extended fingerprint-disk command: three command bytes and a copy of the
// data; as a reply the class and status bytes.
#pragma once

#include <vector>

#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/commands/CmdSet.h"

class CmdSet_OstrelEx : public CmdSet {
public:
    CmdSet_OstrelEx();
    ~CmdSet_OstrelEx() override;

    // Deep copy of everything but the kind name.
    CmdSet_OstrelEx& operator=(const CmdSet_OstrelEx& other);

    // Copies the data; data and length both given or both absent.
    uint32_t compose(uint8_t cmd1, uint8_t cmd2, uint8_t cmd3, const unsigned char* data, uint64_t length);

    uint8_t m_cmd1 = 0;
    uint8_t m_cmd2 = 0;
    uint8_t m_cmd3 = 0;
    SecretBytes m_dataVec;
    uint8_t m_class = 0;   // class byte of a reply
    uint8_t m_status = 0;  // status byte of a reply
};
