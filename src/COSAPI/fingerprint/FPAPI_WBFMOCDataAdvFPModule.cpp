#include "COSAPI/fingerprint/FPAPI_WBFMOCDataAdvFPModule.h"

#include "COSAPI/fingerprint/FPAPI_MOCDataAdvModule_impl.h"

template class FPAPI_MOCDataAdvModule<FPAPI_WBFMOCDataFPModule, SModuleWBFLink>;

FPAPI_WBFMOCDataAdvFPModule::FPAPI_WBFMOCDataAdvFPModule(BaseAPIEx_WBFKey* sender)
    : FPAPI_MOCDataAdvModule(sender, kTiming) {}
