/*
 * Emits the threaded bodies for the USB identity-record module and defines its constructor with
 * the class timing.
 */
#include "COSAPI/fingerprint/FPAPI_WBFMOCDataAdvFPModule.h"

#include "COSAPI/fingerprint/FPAPI_MOCAdvModule_impl.h"

template class FPAPI_MOCAdvModule<FPAPI_WBFMOCDataFPModule, SModuleWBFLink>;

FPAPI_WBFMOCDataAdvFPModule::FPAPI_WBFMOCDataAdvFPModule(BaseAPIEx_WBFKey* sender)
    : FPAPI_MOCAdvModule(sender, kTiming) {}
