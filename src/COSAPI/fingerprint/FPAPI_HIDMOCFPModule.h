// Fingerprint operations of the HID match-on-chip module over the HID key
// sender: the match-on-chip bodies with the HID exchange (HIDModuleExchange.h).
#pragma once

#include "COSAPI/commands/BaseAPIEx_HIDKey.h"
#include "COSAPI/fingerprint/FPAPI_MOCModule.h"
#include "COSAPI/fingerprint/HIDModuleExchange.h"

extern template class FPAPI_MOCModule<HIDModuleExchange>;

class FPAPI_HIDMOCFPModule : public FPAPI_MOCModule<HIDModuleExchange> {
public:
    explicit FPAPI_HIDMOCFPModule(BaseAPIEx_HIDKey* sender) : FPAPI_MOCModule(sender) {}
};
