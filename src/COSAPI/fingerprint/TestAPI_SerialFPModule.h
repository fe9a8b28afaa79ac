// Self-tests of the serial fingerprint modules: SM4 and SM2 self-tests and
// the device self-check, over the serial module sender.
#pragma once

#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/commands/RecvParser_SModule.h"
#include "COSAPI/fingerprint/TestAPI.h"

class TestAPI_SerialFPModule : public FamilyAPI<TestAPI, BaseAPIEx_SerialFPModule, RecvParser_SModule> {
public:
    explicit TestAPI_SerialFPModule(BaseAPIEx_SerialFPModule* sender);
    ~TestAPI_SerialFPModule() override;

    uint32_t testSM4(void* hDev, void* ctx, uint8_t flag) override;
    uint32_t testSM2(void* hDev, void* ctx, unsigned char* out, uint64_t* length) override;
    uint32_t checkDeviceValid(void* hDev, void* ctx) override;

    static constexpr uint64_t kCheckTimeoutMs = 300;
};
