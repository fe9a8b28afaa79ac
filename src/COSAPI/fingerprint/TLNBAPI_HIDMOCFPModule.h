// Template store of the HID match-on-chip module: the TLNB implementation
// over the HID key sender with a parameter block of its defaults.
#pragma once

#include "COSAPI/commands/BaseAPIEx_HIDKey.h"
#include "COSAPI/commands/ProtocalParam_HIDKey.h"
#include "COSAPI/fingerprint/TLNBAPI_Module.h"

extern template class TLNBAPI_Module<BaseAPIEx_HIDKey, ProtocalParam_HIDKey>;

class TLNBAPI_HIDMOCFPModule : public TLNBAPI_Module<BaseAPIEx_HIDKey, ProtocalParam_HIDKey> {
public:
    explicit TLNBAPI_HIDMOCFPModule(BaseAPIEx_HIDKey* sender) : TLNBAPI_Module(sender) {}
};
