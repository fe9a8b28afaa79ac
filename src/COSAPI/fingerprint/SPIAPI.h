// SPI bridge interface: raw access to a fingerprint sensor behind a USB bridge
// that plays the SPI master: the sensor's reset and chip-select lines, SPI
// writes and reads, and the level of its interrupt line. Every operation takes
// the device handle and the caller's device context first and answers a COS
// return code; there are no defaults. A connection holds one object of it or
// none and deletes it through the virtual destructor.
#pragma once

#include <cstdint>

class SPIAPI {
public:
    SPIAPI() = default;
    virtual ~SPIAPI();

    SPIAPI(const SPIAPI&) = delete;
    SPIAPI& operator=(const SPIAPI&) = delete;

    // Reset line high for a nonzero level, low for 0.
    virtual uint32_t sensorSetReset(void* hDev, void* ctx, uint8_t level) = 0;
    // Chip select high for a nonzero level, low for 0.
    virtual uint32_t setCS(void* hDev, void* ctx, uint8_t level) = 0;
    // Writes the bytes over SPI (none: data null and length 0).
    virtual uint32_t spiWrite(void* hDev, void* ctx, const unsigned char* data, uint64_t length) = 0;
    // Reads *length bytes over SPI; *length becomes the count received (a
    // null buffer receives nothing).
    virtual uint32_t spiRead(void* hDev, void* ctx, unsigned char* data, uint64_t* length) = 0;
    // The level of the sensor's interrupt line.
    virtual uint32_t getIntLevel(void* hDev, void* ctx, uint8_t* level) = 0;
};
