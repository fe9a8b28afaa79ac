// Vendor disk command: command byte, parameter bytes and data, all kept.
#pragma once

#include "COSAPI/commands/CmdSet.h"

class CmdSet_UZQ : public CmdSet {
public:
    CmdSet_UZQ();
    ~CmdSet_UZQ() override;

    // A data length without data is refused; the parameter length is checked
    // by the framer.
    uint32_t compose(uint8_t cmd, const unsigned char* param, uint64_t paramLen, const unsigned char* data,
                     uint64_t dataLen);

    uint8_t m_cmd = 0;
    const unsigned char* m_param = nullptr;
    uint64_t m_paramLen = 0;
    const unsigned char* m_data = nullptr;
    uint64_t m_dataLen = 0;
};
