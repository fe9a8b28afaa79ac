// Self-tests of the HID fingerprint modules, over the HID key sender (every
// command on the caller's context).
#pragma once

#include "COSAPI/commands/BaseAPIEx_HIDKey.h"
#include "COSAPI/fingerprint/HIDModuleExchange.h"
#include "COSAPI/fingerprint/TestAPI_SModule.h"

extern template class TestAPI_SModule<HIDModuleExchange>;

class TestAPI_HIDFPModule : public TestAPI_SModule<HIDModuleExchange> {
public:
    explicit TestAPI_HIDFPModule(BaseAPIEx_HIDKey* sender) : TestAPI_SModule(sender) {}
};
