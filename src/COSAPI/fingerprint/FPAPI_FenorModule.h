// Fingerprint operations of the mass-storage fingerprint module: the
// match-on-chip bodies with the bridge exchange (FenorModuleExchange.h). The
// module has no calibration.
#pragma once

#include "COSAPI/commands/BaseAPIEx_FenorModule.h"
#include "COSAPI/fingerprint/FPAPI_MOCModule.h"
#include "COSAPI/fingerprint/FenorModuleExchange.h"

extern template class FPAPI_MOCModule<FenorModuleExchange>;

class FPAPI_FenorModule : public FPAPI_MOCModule<FenorModuleExchange> {
public:
    explicit FPAPI_FenorModule(BaseAPIEx_FenorModule* sender) : FPAPI_MOCModule(sender) {}

    uint32_t calibrateFP(void* hDev, void* ctx) override { return FPAPI::calibrateFP(hDev, ctx); }
};
