// Maps the confirmation code of a lock-module acknowledge packet to a COS code.
#pragma once

#include <cstdint>

class RecvParser_LockModule {
public:
    static uint32_t receiveData2COSRet(uint8_t code);
};
