/*
 * Emits the USB match-on-chip bodies once, bound to WBFModuleExchange.
 */
#include "COSAPI/fingerprint/FPAPI_WBFMOCFPModule.h"

#include "COSAPI/fingerprint/FPAPI_MOCModule_impl.h"

template class FPAPI_MOCModule<WBFModuleExchange>;
