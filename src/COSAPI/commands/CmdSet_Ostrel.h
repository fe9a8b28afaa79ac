// Fingerprint-disk command: command byte, two parameter bytes and data (kept
// or copied, by the compose used); as a reply the command and status bytes.
#pragma once

#include <vector>

#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/commands/CmdSet.h"

class CmdSet_Ostrel : public CmdSet {
public:
    CmdSet_Ostrel();
    ~CmdSet_Ostrel() override;

    // Keeps the caller's data; data and length both given or both absent.
    uint32_t compose(uint8_t cmd, const unsigned char* data, uint64_t length);
    // Copies the data into m_dataVec; data and length both given or both absent.
    uint32_t compose(uint8_t cmd, uint8_t p1, uint8_t p2, const unsigned char* data, uint64_t length);

    uint8_t m_cmd = 0;  // a reply's command byte overwrites it
    const unsigned char* m_data = nullptr;
    uint64_t m_dataLen = 0;
    uint8_t m_p1 = 0;
    uint8_t m_p2 = 0;
    SecretBytes m_dataVec;
    uint8_t m_status = 0;  // status byte of a reply
};
