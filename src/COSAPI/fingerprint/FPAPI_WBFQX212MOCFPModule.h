// USB (WBF) match-on-chip module whose enrolments are bound to the host: the
// enrol request carries the host machine's serial number as a 16-byte field
// after the family's five bytes. Everything else is the family's.
#pragma once

#include <cstdint>

#include "COSAPI/fingerprint/FPAPI_WBFMOCFPModule.h"

// The host serial program, by absolute path (replaceable at build time).
#ifndef QV_DMIDECODE_PATH
#define QV_DMIDECODE_PATH "/usr/sbin/dmidecode"
#endif

class FPAPI_WBFQX212MOCFPModule : public FPAPI_WBFMOCFPModule {
public:
    explicit FPAPI_WBFQX212MOCFPModule(BaseAPIEx_WBFKey* sender) : FPAPI_WBFMOCFPModule(sender) {}

    uint32_t enrollFP(void* hDev, void* ctx, const _COSAPI_EnrollFPMessage* message) override;

    static constexpr uint64_t kEnrollTimeoutMs = 2000;
    static constexpr size_t kSerialFieldLength = 16;
    // Bound of the serial program's whole run.
    static constexpr uint64_t kSerialCommandTimeoutMs = 5000;

    // The host serial field: the first 16 bytes of the serial program's first
    // line, zero-filled; 16 zero bytes when it cannot be read.
    static void readHostSerial(unsigned char field[kSerialFieldLength]);
};
