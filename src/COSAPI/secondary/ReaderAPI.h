// Smart-card reader interface: power a slot on or off, exchange APDUs with
// the card, reset it warm or cold. Each operation takes the device handle and
// the caller's device context (a _cosDeviceContext, or null) first and
// answers a COS return code; answers (to reset, the card's reply) go out by
// the two-call rule. A connection holds one object of it or none and deletes
// it through the virtual destructor.
#pragma once

#include <cstdint>

class ReaderAPI {
public:
    ReaderAPI() = default;
    virtual ~ReaderAPI();

    ReaderAPI(const ReaderAPI&) = delete;
    ReaderAPI& operator=(const ReaderAPI&) = delete;

    virtual uint32_t powerOn(void* device, void* context, uint64_t slot, unsigned char* answer, uint64_t* length) = 0;
    virtual uint32_t powerOff(void* device, void* context, uint64_t slot) = 0;
    virtual uint32_t sendAPDU(void* device, void* context, uint64_t slot, const unsigned char* apdu,
                              uint64_t apduLength, unsigned char* reply, uint64_t* length) = 0;
    virtual uint32_t warmReset(void* device, void* context, uint64_t slot, unsigned char* answer, uint64_t* length) = 0;
    virtual uint32_t coldReset(void* device, void* context, uint64_t slot, unsigned char* answer, uint64_t* length) = 0;
};
