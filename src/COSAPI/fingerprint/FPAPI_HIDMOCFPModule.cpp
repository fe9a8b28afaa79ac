/*
 * Instantiates the match-on-chip bodies once for the HID exchange.
 */
#include "COSAPI/fingerprint/FPAPI_HIDMOCFPModule.h"

#include "COSAPI/fingerprint/FPAPI_MOCModule_impl.h"

template class FPAPI_MOCModule<HIDModuleExchange>;
