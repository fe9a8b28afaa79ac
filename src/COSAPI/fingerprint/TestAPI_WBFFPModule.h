// Self-tests of the USB (WBF) fingerprint modules, over the packet sender
// (every command on the caller's context).
#pragma once

#include "COSAPI/commands/BaseAPIEx_WBFKey.h"
#include "COSAPI/fingerprint/TestAPI_SModule.h"
#include "COSAPI/fingerprint/WBFModuleExchange.h"

extern template class TestAPI_SModule<WBFModuleExchange>;

class TestAPI_WBFFPModule : public TestAPI_SModule<WBFModuleExchange> {
public:
    explicit TestAPI_WBFFPModule(BaseAPIEx_WBFKey* sender) : TestAPI_SModule(sender) {}
};
