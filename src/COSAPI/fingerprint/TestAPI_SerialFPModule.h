// Self-tests of the serial fingerprint modules: SM4 and SM2 self-tests and
// the device self-check, over the serial module sender.
#pragma once

#include "COSAPI/fingerprint/TestAPI.h"

class BaseAPIEx_SerialFPModule;
class RecvParser_SModule;

class TestAPI_SerialFPModule : public TestAPI {
public:
    explicit TestAPI_SerialFPModule(BaseAPIEx_SerialFPModule* sender);
    ~TestAPI_SerialFPModule() override;

    uint32_t testSM4(void* hDev, void* ctx, uint8_t flag) override;
    uint32_t testSM2(void* hDev, void* ctx, unsigned char* out, uint64_t* length) override;
    uint32_t checkDeviceValid(void* hDev, void* ctx) override;

    static constexpr uint64_t kCheckTimeoutMs = 300;

private:
    uint32_t checkReady() const;

    BaseAPIEx_SerialFPModule* m_sender;
    RecvParser_SModule* m_parser;
};
