// The reply parsers: every status byte, command and status pair and status
// word maps to a code through the parsers' tables.
#include <cstddef>
#include <cstdint>

#include "COSAPI/commands/RecvParser_LockModule.h"
#include "COSAPI/commands/RecvParser_Ostrel.h"
#include "COSAPI/commands/RecvParser_OstrelEx.h"
#include "COSAPI/commands/RecvParser_SKF.h"
#include "COSAPI/commands/RecvParser_SModule.h"
#include "COSAPI/commands/RecvParser_Simplest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        const uint8_t a = data[i];
        const uint8_t b = i + 1 < size ? data[i + 1] : 0;
        volatile uint32_t sink = 0;
        sink ^= RecvParser_SModule::receiveData2COSRet(a);
        sink ^= RecvParser_LockModule::receiveData2COSRet(a);
        sink ^= RecvParser_Simplest::receiveData2COSRet(a);
        sink ^= RecvParser_Ostrel::receiveData2COSRet(a, b);
        sink ^= RecvParser_OstrelEx::receiveData2COSRet(a, b);
        sink ^= RecvParser_SKF::receiveData2COSRet(static_cast<uint16_t>((a << 8) | b));
        sink ^= RecvParser_SKF::fpState2COSRet(a);
        (void)sink;
    }
    return 0;
}
