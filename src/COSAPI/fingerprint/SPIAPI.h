// SPI bridge interface.
// A connection holds one object of it or none and deletes it through the
// virtual destructor; the families add their operations.
#pragma once

class SPIAPI {
public:
    SPIAPI() = default;
    virtual ~SPIAPI();

    SPIAPI(const SPIAPI&) = delete;
    SPIAPI& operator=(const SPIAPI&) = delete;
};
