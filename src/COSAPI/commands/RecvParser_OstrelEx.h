// Maps the class and status bytes of an extended fingerprint-disk reply to a
// COS code.
#pragma once

#include <cstdint>

class RecvParser_OstrelEx {
public:
    static uint32_t receiveData2COSRet(uint8_t cls, uint8_t status);
};
