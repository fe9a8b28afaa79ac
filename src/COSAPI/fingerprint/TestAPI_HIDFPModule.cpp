/*
 * Instantiates the module self-test bodies once for the HID module exchange.
 */
#include "COSAPI/fingerprint/TestAPI_HIDFPModule.h"

#include "COSAPI/fingerprint/TestAPI_SModule_impl.h"

template class TestAPI_SModule<HIDModuleExchange>;
