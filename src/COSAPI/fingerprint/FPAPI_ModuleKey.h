// Fingerprint key modules with class-FE commands: the enrolled fingers are
// named by 32-byte identifiers (data records, FPRecords), verification hands
// out the identifiers of the matched fingers, enrolment templates go both
// ways, and the sensor image (type 1 only) is read in chunks. Every command
// expects its answer with Le 0 unless it carries data.
#pragma once

#include <cstdint>

#include "COSAPI/fingerprint/FPAPI_FEKey.h"

class FPAPI_ModuleKey : public FPAPI_FEKey {
public:
    static constexpr uint8_t kMatches = 0x01;  // P1 of FE 75: the matched fingers
    static constexpr uint8_t kDeleteOne = 0x01;
    static constexpr uint8_t kGetEnrollData = 0x7F;
    static constexpr uint8_t kGetEnrollModule = 0x7D;
    static constexpr uint8_t kImportData = 0x7E;
    static constexpr uint8_t kImportModule = 0x7C;
    static constexpr uint8_t kEnrollImage = 0x77;
    static constexpr uint8_t kImage = 0x79;
    static constexpr uint8_t kSensorImageType = 1;

    explicit FPAPI_ModuleKey(BaseAPIEx_HIDKey* sender);
    ~FPAPI_ModuleKey() override;

    // FE 75 00 00; at 0 FE 75 01 00, whose identifiers go to the results
    // (FPRecords::handOutIdentifiers).
    uint32_t getVerifyFPState(void* hDev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                              _COSAPI_VerifyFPResult* results, uint64_t* count) override;
    uint32_t getFPList(void* hDev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) override;
    // Null list: every finger. Otherwise exactly one index record of a slot
    // up to 254 (else ARGUMENTBAD, nothing sent): FE 73 01 (slot + 1), data slot.
    uint32_t deleteFP(void* hDev, void* ctx, const _COSAPI_FPRecord* records, uint64_t count) override;
    uint32_t getEnrollFPData(void* hDev, void* ctx, unsigned char* data, uint64_t* length) override;
    uint32_t getEnrollFPModule(void* hDev, void* ctx, unsigned char* data, uint64_t* length) override;
    // One APDU of the caller's bytes; more than 65,535 is DATA_LEN_ERROR, nothing sent.
    uint32_t importFPData(void* hDev, void* ctx, const unsigned char* data, uint64_t length) override;
    uint32_t importFPModule(void* hDev, void* ctx, const unsigned char* data, uint64_t length) override;
    uint32_t enrollImage(void* hDev, void* ctx) override;
    // A buffer that cannot hold the next chunk: BUFFER_TOO_SMALL with the
    // length reached with that chunk written back.
    uint32_t getSensorImage(void* hDev, void* ctx, uint8_t type, unsigned char* image, uint64_t* length) override;

private:
    // FE ins p1 p2 (Le 0) with its reply.
    uint32_t query(void* hDev, void* ctx, uint8_t ins, uint8_t p1, uint8_t p2, CmdSet_UKeyEx* reply);
    uint32_t readTemplate(void* hDev, void* ctx, uint8_t ins, unsigned char* data, uint64_t* length);
    uint32_t writeTemplate(void* hDev, void* ctx, uint8_t ins, const unsigned char* data, uint64_t length);

    static const Commands kCommands;
};
