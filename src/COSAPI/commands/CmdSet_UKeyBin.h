// Pre-built APDU, copied into the command.
#pragma once

#include <vector>

#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/commands/CmdSet.h"

class CmdSet_UKeyBin : public CmdSet {
public:
    CmdSet_UKeyBin();
    ~CmdSet_UKeyBin() override;

    // Copies the bytes; a length without data is refused.
    uint32_t compose(const unsigned char* data, uint64_t length);
    // The stored bytes; a null output asks for the length only.
    virtual uint32_t serialize(unsigned char* out, uint64_t* outLen) const;

    SecretBytes m_apdu;
};
