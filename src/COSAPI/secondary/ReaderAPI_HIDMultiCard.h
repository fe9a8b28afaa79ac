// Card reader of the HID multi-card devices: reader commands (CmdSet_Reader)
// 0x20 power on, 0x22 APDU, 0x24 power off for a slot, each sent with a fresh
// HID key report block and the sender's block in force, the status word
// mapped by RecvParser_SKF. Answers go out by the two-call rule (a short
// buffer is BUFFER_TOO_SMALL, the length left as given). The reader command
// carries the slot and the APDU length in one byte each: a slot or an APDU
// above 255 is ARGUMENTBAD before anything is sent. No warm or cold reset
// (NOT_SUPPORTED, nothing sent).
#pragma once

#include <cstdint>

#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/BaseAPIEx_HIDKey.h"
#include "COSAPI/commands/RecvParser_SKF.h"
#include "COSAPI/secondary/ReaderAPI.h"

class CmdSet_Reader;

class ReaderAPI_HIDMultiCard : public FamilyAPI<ReaderAPI, BaseAPIEx_HIDKey, RecvParser_SKF> {
public:
    static constexpr uint8_t kPowerOn = 0x20;
    static constexpr uint8_t kSendAPDU = 0x22;
    static constexpr uint8_t kPowerOff = 0x24;
    static constexpr uint64_t kMaxSlot = 0xFF;
    static constexpr uint64_t kMaxAPDULength = 0xFF;

    explicit ReaderAPI_HIDMultiCard(BaseAPIEx_HIDKey* sender);
    ~ReaderAPI_HIDMultiCard() override;

    uint32_t powerOn(void* device, void* context, uint64_t slot, unsigned char* answer, uint64_t* length) override;
    uint32_t powerOff(void* device, void* context, uint64_t slot) override;
    uint32_t sendAPDU(void* device, void* context, uint64_t slot, const unsigned char* apdu, uint64_t apduLength,
                      unsigned char* reply, uint64_t* length) override;
    uint32_t warmReset(void* device, void* context, uint64_t slot, unsigned char* answer, uint64_t* length) override;
    uint32_t coldReset(void* device, void* context, uint64_t slot, unsigned char* answer, uint64_t* length) override;

    // The host's byte order as the constructor found it; no operation reads it.
    uint8_t littleEndian() const { return m_littleEndian; }

private:
    // One reader command: its reply (when out is given) and the mapped status word.
    uint32_t exchange(void* device, void* context, uint8_t command, uint64_t slot, const unsigned char* data,
                      uint64_t length, unsigned char* out, uint64_t* outLength);

    uint8_t m_littleEndian;
};
