// Card reader behind the CCID transport: the warm and cold resets are
// requests of the device I/O layer (request codes 6 and 7, no send data), the
// answer to reset landing in the caller's buffer; the reader's power and APDU
// operations are not offered (NOT_SUPPORTED). The slot is not used. The
// object holds the connection's sender and never consults a reply parser.
#pragma once

#include <cstdint>

#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/BaseAPIEx_CCIDKey.h"
#include "COSAPI/commands/RecvParser_SKF.h"
#include "COSAPI/secondary/ReaderAPI.h"

class ReaderAPI_CCIDCommon : public FamilyAPI<ReaderAPI, BaseAPIEx_CCIDKey, RecvParser_SKF> {
public:
    // Request codes of the transport's resets.
    static constexpr uint32_t kWarmResetRequest = 6;
    static constexpr uint32_t kColdResetRequest = 7;

    explicit ReaderAPI_CCIDCommon(BaseAPIEx_CCIDKey* sender);
    ~ReaderAPI_CCIDCommon() override;

    uint32_t powerOn(void* device, void* context, uint64_t slot, unsigned char* answer, uint64_t* length) override;
    uint32_t powerOff(void* device, void* context, uint64_t slot) override;
    uint32_t sendAPDU(void* device, void* context, uint64_t slot, const unsigned char* apdu, uint64_t apduLength,
                      unsigned char* reply, uint64_t* length) override;
    // A null length, or a nonzero length without a buffer: ARGUMENTBAD, no request.
    uint32_t warmReset(void* device, void* context, uint64_t slot, unsigned char* answer, uint64_t* length) override;
    uint32_t coldReset(void* device, void* context, uint64_t slot, unsigned char* answer, uint64_t* length) override;

private:
    uint32_t reset(void* device, void* context, uint32_t request, unsigned char* answer, uint64_t* length);
};
