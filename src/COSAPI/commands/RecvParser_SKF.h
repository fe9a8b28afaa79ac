// Maps an APDU status word (SW1 high) and a fingerprint state byte to COS codes.
#pragma once

#include <cstdint>

class RecvParser_SKF {
public:
    static uint32_t receiveData2COSRet(uint16_t sw);
    static uint32_t fpState2COSRet(uint8_t state);
};
