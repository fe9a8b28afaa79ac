// Shared part of the commands that carry a caller's byte run unchanged (a raw
// stream, a pre-built frame or packet, a text line).
#pragma once

#include "COSAPI/commands/CmdSet.h"

class CmdSet_Bytes : public CmdSet {
public:
    ~CmdSet_Bytes() override;

    // Keeps the caller's pointer; a length without data is refused.
    uint32_t compose(const unsigned char* data, uint64_t length);

    const unsigned char* m_data = nullptr;  // kept, not copied
    uint64_t m_dataLen = 0;

protected:
    explicit CmdSet_Bytes(const std::string& name);
};
