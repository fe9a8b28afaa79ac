// Template store of the TLNB modules on the USB packet sender (the Cores of
// COS types 132, 133, 134, 165 and 252 build it beside the module's objects).
#pragma once

#include "COSAPI/commands/BaseAPIEx_WBFKey.h"
#include "COSAPI/commands/ProtocalParam_WBFKey.h"
#include "COSAPI/fingerprint/TLNBAPI_Module.h"

class TLNBAPI_WBFMOH160FPModule : public TLNBAPI_Module<BaseAPIEx_WBFKey, ProtocalParam_WBFKey> {
public:
    explicit TLNBAPI_WBFMOH160FPModule(BaseAPIEx_WBFKey* sender) : TLNBAPI_Module(sender) {}
};

extern template class TLNBAPI_Module<BaseAPIEx_WBFKey, ProtocalParam_WBFKey>;
