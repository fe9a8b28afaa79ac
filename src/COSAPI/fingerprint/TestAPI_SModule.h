// Self-tests of the fingerprint modules: SM4 and SM2 self-tests and the device
// self-check, one implementation over the module exchange of each sender kind
// (SModuleExchange.h). The self-check is asked only of modules whose feature
// record has it. Each family is one instance; the bodies are instantiated once
// in its source (TestAPI_SModule_impl.h).
#pragma once

#include <cstdint>

#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/RecvParser_SModule.h"
#include "COSAPI/fingerprint/SModuleExchange.h"
#include "COSAPI/fingerprint/TestAPI.h"

template <class Exchange>
class TestAPI_SModule : public FamilyAPI<TestAPI, typename Exchange::Sender, RecvParser_SModule> {
    using Family = FamilyAPI<TestAPI, typename Exchange::Sender, RecvParser_SModule>;

public:
    explicit TestAPI_SModule(typename Exchange::Sender* sender) : Family(sender) {}

    uint32_t testSM4(void* hDev, void* ctx, uint8_t flag) override;
    uint32_t testSM2(void* hDev, void* ctx, unsigned char* out, uint64_t* length) override;
    uint32_t checkDeviceValid(void* hDev, void* ctx) override;
};
