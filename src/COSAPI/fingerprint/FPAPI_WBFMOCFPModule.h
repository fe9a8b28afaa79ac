// Fingerprint operations of the USB (WBF) match-on-chip module over the
// packet sender: the match-on-chip bodies with the USB time-outs, plus the
// BIOS index table (getFPListBios, readIndexTable with a selector) and the
// comparison of two slots on the module; image types 0 to 2.
#pragma once

#include "COSAPI/commands/BaseAPIEx_WBFKey.h"
#include "COSAPI/fingerprint/FPAPI_MOCModule.h"
#include "COSAPI/fingerprint/WBFModuleExchange.h"

extern template class FPAPI_MOCModule<WBFModuleExchange>;

class FPAPI_WBFMOCFPModule : public FPAPI_MOCModule<WBFModuleExchange> {
public:
    explicit FPAPI_WBFMOCFPModule(BaseAPIEx_WBFKey* sender) : FPAPI_MOCModule(sender) {}
};
