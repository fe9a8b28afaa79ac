/*
 * Instantiates the module self-test bodies once for the mass-storage module exchange.
 */
#include "COSAPI/fingerprint/TestAPI_FenorModule.h"

#include "COSAPI/fingerprint/TestAPI_SModule_impl.h"

template class TestAPI_SModule<FenorModuleExchange>;
