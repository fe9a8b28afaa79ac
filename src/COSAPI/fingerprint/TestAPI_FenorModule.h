// Self-tests of the mass-storage fingerprint module (every module asked for
// its self-check).
#pragma once

#include "COSAPI/commands/BaseAPIEx_FenorModule.h"
#include "COSAPI/fingerprint/FenorModuleExchange.h"
#include "COSAPI/fingerprint/TestAPI_SModule.h"

extern template class TestAPI_SModule<FenorModuleExchange>;

class TestAPI_FenorModule : public TestAPI_SModule<FenorModuleExchange> {
public:
    explicit TestAPI_FenorModule(BaseAPIEx_FenorModule* sender) : TestAPI_SModule(sender) {}
};
