/*
 * Emits the serial match-on-chip bodies once, bound to SerialModuleExchange.
 */
#include "COSAPI/fingerprint/FPAPI_SerialMOCFPModule.h"

#include "COSAPI/fingerprint/FPAPI_MOCModule_impl.h"

template class FPAPI_MOCModule<SerialModuleExchange>;
