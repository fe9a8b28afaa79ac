// Maps the status byte of a fingerprint-module reply to a COS code.
#pragma once

#include <cstdint>

class RecvParser_SModule {
public:
    static uint32_t receiveData2COSRet(uint8_t status);
};
