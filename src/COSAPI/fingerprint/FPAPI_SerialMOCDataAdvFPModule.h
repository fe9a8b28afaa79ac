// Threaded serial identity-record module: the serial identity-record family
// with the worker component on the serial sender, no pause before a start and
// none between polls.
#pragma once

#include "COSAPI/fingerprint/FPAPI_MOCAdvModule.h"
#include "COSAPI/fingerprint/FPAPI_SerialMOCDataFPModule.h"

extern template class FPAPI_MOCAdvModule<FPAPI_SerialMOCDataFPModule, SModuleSerialLink>;

class FPAPI_SerialMOCDataAdvFPModule : public FPAPI_MOCAdvModule<FPAPI_SerialMOCDataFPModule, SModuleSerialLink> {
public:
    explicit FPAPI_SerialMOCDataAdvFPModule(BaseAPIEx_SerialFPModule* sender);

    static constexpr SModuleWorkerTiming kTiming = {0, 0, 0};
};
