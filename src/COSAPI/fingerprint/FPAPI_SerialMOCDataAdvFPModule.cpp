/*
 * Instantiates the threaded match-on-chip template for the serial identity-record family, whose
 * constructor passes the all-zero timing.
 */
#include "COSAPI/fingerprint/FPAPI_SerialMOCDataAdvFPModule.h"

#include "COSAPI/fingerprint/FPAPI_MOCAdvModule_impl.h"

template class FPAPI_MOCAdvModule<FPAPI_SerialMOCDataFPModule, SModuleSerialLink>;

FPAPI_SerialMOCDataAdvFPModule::FPAPI_SerialMOCDataAdvFPModule(BaseAPIEx_SerialFPModule* sender)
    : FPAPI_MOCAdvModule(sender, kTiming) {}
