#include "COSAPI/fingerprint/FPAPI_SerialMOCDataAdvFPModule.h"

#include "COSAPI/fingerprint/FPAPI_MOCDataAdvModule_impl.h"

template class FPAPI_MOCDataAdvModule<FPAPI_SerialMOCDataFPModule, SModuleSerialLink>;

FPAPI_SerialMOCDataAdvFPModule::FPAPI_SerialMOCDataAdvFPModule(BaseAPIEx_SerialFPModule* sender)
    : FPAPI_MOCDataAdvModule(sender, kTiming) {}
