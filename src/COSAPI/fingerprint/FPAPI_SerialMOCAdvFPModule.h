// Threaded variant of the serial match-on-chip module: an accepted enrollment
// or verification is polled by a worker thread, and the state calls only
// collect what the worker left. Everything else is the match-on-chip family's.
#pragma once

#include "COSAPI/fingerprint/FPAPI_MOCAdvModule.h"
#include "COSAPI/fingerprint/FPAPI_SerialMOCFPModule.h"

extern template class FPAPI_MOCAdvModule<FPAPI_SerialMOCFPModule, SModuleSerialLink>;

class FPAPI_SerialMOCAdvFPModule : public FPAPI_MOCAdvModule<FPAPI_SerialMOCFPModule, SModuleSerialLink> {
public:
    explicit FPAPI_SerialMOCAdvFPModule(BaseAPIEx_SerialFPModule* sender);

    static constexpr uint32_t kPauseBeforeEnrollMs = 500;
};
