// Fingerprint operations of the serial match-on-chip module over the serial
// module sender: the retrying exchange, the reference time-outs.
#pragma once

#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/fingerprint/FPAPI_MOCModule.h"
#include "COSAPI/fingerprint/SModuleExchange.h"

extern template class FPAPI_MOCModule<SerialModuleExchange>;

class FPAPI_SerialMOCFPModule : public FPAPI_MOCModule<SerialModuleExchange> {
public:
    explicit FPAPI_SerialMOCFPModule(BaseAPIEx_SerialFPModule* sender) : FPAPI_MOCModule(sender) {}
};
