/*
 * Instantiates the module self-test bodies once for the USB (WBF) module exchange.
 */
#include "COSAPI/fingerprint/TestAPI_WBFFPModule.h"

#include "COSAPI/fingerprint/TestAPI_SModule_impl.h"

template class TestAPI_SModule<WBFModuleExchange>;
