// Self-tests of the serial fingerprint modules, over the serial module sender
// (the self-check reads with a 300 ms time-out).
#pragma once

#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/fingerprint/SModuleExchange.h"
#include "COSAPI/fingerprint/TestAPI_SModule.h"

extern template class TestAPI_SModule<SerialModuleExchange>;

class TestAPI_SerialFPModule : public TestAPI_SModule<SerialModuleExchange> {
public:
    explicit TestAPI_SerialFPModule(BaseAPIEx_SerialFPModule* sender) : TestAPI_SModule(sender) {}
};
