/*
 * Instantiates the module self-test bodies once for the serial module exchange.
 */
#include "COSAPI/fingerprint/TestAPI_SerialFPModule.h"

#include "COSAPI/fingerprint/TestAPI_SModule_impl.h"

template class TestAPI_SModule<SerialModuleExchange>;
