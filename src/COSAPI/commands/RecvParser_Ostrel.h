// Maps the command and status bytes of a fingerprint-disk reply to a COS code.
#pragma once

#include <cstdint>

class RecvParser_Ostrel {
public:
    static uint32_t receiveData2COSRet(uint8_t cmd, uint8_t status);
};
