// Threaded variant of the USB (WBF) match-on-chip module: the workers on the
// packet sender's link, no pause before a start, 128 ms after each worker
// write. Everything else is the USB match-on-chip family's.
#pragma once

#include "COSAPI/fingerprint/FPAPI_MOCAdvModule.h"
#include "COSAPI/fingerprint/FPAPI_WBFMOCFPModule.h"

extern template class FPAPI_MOCAdvModule<FPAPI_WBFMOCFPModule, SModuleWBFLink>;

class FPAPI_WBFMOCAdvFPModule : public FPAPI_MOCAdvModule<FPAPI_WBFMOCFPModule, SModuleWBFLink> {
public:
    explicit FPAPI_WBFMOCAdvFPModule(BaseAPIEx_WBFKey* sender) : FPAPI_MOCAdvModule(sender, kTiming) {}

    static constexpr SModuleWorkerTiming kTiming = {0, 0, 128};
};
