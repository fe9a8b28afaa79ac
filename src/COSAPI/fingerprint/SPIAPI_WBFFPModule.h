// SPI bridge of the USB-to-SPI fingerprint bridge: each operation is one
// bridge command through the bridge's sender (reset and chip select written
// alone; write, read and the interrupt level answered by a status byte and
// data, the status mapped by RecvParser_Simplest).
#pragma once

#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/BaseAPIEx_USBMockSPI.h"
#include "COSAPI/commands/RecvParser_Simplest.h"
#include "COSAPI/fingerprint/SPIAPI.h"

class CmdSet_Simplest;

class SPIAPI_WBFFPModule : public FamilyAPI<SPIAPI, BaseAPIEx_USBMockSPI, RecvParser_Simplest> {
public:
    static constexpr uint8_t kResetLow = 0x91;
    static constexpr uint8_t kResetHigh = 0x92;
    static constexpr uint8_t kSelectLow = 0x93;
    static constexpr uint8_t kSelectHigh = 0x94;
    static constexpr uint8_t kWrite = 0xA1;
    static constexpr uint8_t kRead = 0xA2;
    static constexpr uint8_t kIntLevel = 0xA3;

    explicit SPIAPI_WBFFPModule(BaseAPIEx_USBMockSPI* sender);
    ~SPIAPI_WBFFPModule() override;

    uint32_t sensorSetReset(void* hDev, void* ctx, uint8_t level) override;
    uint32_t setCS(void* hDev, void* ctx, uint8_t level) override;
    uint32_t spiWrite(void* hDev, void* ctx, const unsigned char* data, uint64_t length) override;
    // The read is made also with a null buffer (the count received is then
    // the answer); a reply longer than *length is BUFFER_TOO_SMALL.
    uint32_t spiRead(void* hDev, void* ctx, unsigned char* data, uint64_t* length) override;
    // The first data byte of the answer (none: RECEIVE_DATA_INVALID).
    uint32_t getIntLevel(void* hDev, void* ctx, uint8_t* level) override;

private:
    // Writes cmd alone; nothing is read.
    uint32_t writeOnly(void* hDev, void* ctx, uint8_t cmd);
    // Writes request, reads the answer into reply and maps its status.
    uint32_t exchange(void* hDev, void* ctx, const CmdSet_Simplest& request, CmdSet_Simplest* reply);
};
