// Every operation of the smart-key interface, in its order, called with
// null pointers, zero numbers and no device: the table that the interface
// tests walk (the answers before anything is sent).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "COSAPI/skf/SKFAPI.h"

namespace qvtest {

struct SKFOpCall {
    const char* name;
    uint32_t (*call)(SKFAPI& api);
};

// 128 rows in the interface's order.
const std::vector<SKFOpCall>& SKFOpCalls();

// What an operation of the table answers when the object cannot talk to the
// device (deviceCode: BASEAPI_INVALID without a sender, 0x8000005A without
// the reply-parser object): the helpers their own answer to the table's arguments, the SM9 operations
// NOT_SUPPORTED, every other operation deviceCode.
uint32_t SKFUnreadyAnswer(const std::string& name, uint32_t deviceCode);

}  // namespace qvtest
