/*
 * Emits the threaded match-on-chip bodies once for the USB module.
 */
#include "COSAPI/fingerprint/FPAPI_WBFMOCAdvFPModule.h"

#include "COSAPI/fingerprint/FPAPI_MOCAdvModule_impl.h"

template class FPAPI_MOCAdvModule<FPAPI_WBFMOCFPModule, SModuleWBFLink>;
