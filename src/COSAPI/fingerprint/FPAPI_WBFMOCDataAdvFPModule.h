// Threaded USB identity-record module: the USB identity-record family with
// the worker component on the packet sender's link, no pause before a start,
// 128 ms after each worker write.
#pragma once

#include "COSAPI/fingerprint/FPAPI_MOCAdvModule.h"
#include "COSAPI/fingerprint/FPAPI_WBFMOCDataFPModule.h"

extern template class FPAPI_MOCAdvModule<FPAPI_WBFMOCDataFPModule, SModuleWBFLink>;

class FPAPI_WBFMOCDataAdvFPModule : public FPAPI_MOCAdvModule<FPAPI_WBFMOCDataFPModule, SModuleWBFLink> {
public:
    explicit FPAPI_WBFMOCDataAdvFPModule(BaseAPIEx_WBFKey* sender);

    static constexpr SModuleWorkerTiming kTiming = {0, 0, 128};
};
