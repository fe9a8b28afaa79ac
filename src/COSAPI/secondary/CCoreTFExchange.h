// One class-0x80 APDU of the TF-card key (PIN and key-store objects) through
// the CCore sender: composed as an extended APDU with data (none: Lc 0), the
// reply prepared, sent under the sender's block in force with an empty
// parameter block, the status word mapped (RecvParser_SKF). A row may require
// an exact reply length (IN_DATA_INVALID otherwise).
#pragma once

#include <cstdint>

#include "COSAPI/commands/CmdSet_Apdu.h"

class BaseAPIEx_CCore;

struct CCoreTFCommand {
    uint8_t ins;
    uint8_t p1;
    uint8_t p2;
    int32_t replyLen;  // exact reply length, or kAnyReply
};
constexpr int32_t kCCoreTFAnyReply = -1;

[[nodiscard]] uint32_t CCoreTF_Exchange(BaseAPIEx_CCore* sender, void* hDev, void* ctx, const CCoreTFCommand& command,
                                        const unsigned char* data, uint64_t length, CmdSet_UKeyEx* reply);

// Two-call rule on a 32-bit length: a null length ARGUMENTBAD; a null out
// gives the length; a short one BUFFER_TOO_SMALL with the length left alone.
[[nodiscard]] uint32_t CCoreTF_HandOut(const unsigned char* data, uint64_t size, unsigned char* out, uint32_t* length);
