/*
 * Instantiates the match-on-chip bodies once for the bridge exchange.
 */
#include "COSAPI/fingerprint/FPAPI_FenorModule.h"

#include "COSAPI/fingerprint/FPAPI_MOCModule_impl.h"

template class FPAPI_MOCModule<FenorModuleExchange>;
