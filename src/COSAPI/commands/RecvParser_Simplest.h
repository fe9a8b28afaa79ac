// Maps the status byte of a USB-to-SPI bridge reply to a COS code.
#pragma once

#include <cstdint>

class RecvParser_Simplest {
public:
    static uint32_t receiveData2COSRet(uint8_t status);
};
