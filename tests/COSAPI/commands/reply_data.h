// The data a reply command of the command layer holds, for tests.
#pragma once

#include <cstdint>
#include <vector>

#include "COSAPI/commands/CmdSet.h"

namespace qvtest {

inline std::vector<uint8_t> ReplyData(const CmdSet& reply) {
    return std::vector<uint8_t>(reply.m_inData, reply.m_inData + reply.m_inDataLen);
}

}  // namespace qvtest
