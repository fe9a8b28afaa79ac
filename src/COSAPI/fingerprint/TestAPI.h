// Device self-test interface of a connection: SM4 and SM2 self-tests, the
// device self-check and two service operations of the 4202 device. Every
// operation takes the device handle and the caller's device context first;
// the defaults answer NOT_SUPPORTED.
#pragma once

#include <cstdint>

class TestAPI {
public:
    TestAPI() = default;
    virtual ~TestAPI();

    TestAPI(const TestAPI&) = delete;
    TestAPI& operator=(const TestAPI&) = delete;

    virtual uint32_t testSM4(void* hDev, void* ctx, uint8_t flag);
    virtual uint32_t testSM2(void* hDev, void* ctx, unsigned char* out, uint64_t* length);
    virtual uint32_t checkDeviceValid(void* hDev, void* ctx);
    virtual uint32_t writeIndexFile(void* hDev, void* ctx, uint8_t type, uint16_t count, const unsigned char* data);
    virtual uint32_t getQuantumKeyUsage(void* hDev, void* ctx, uint8_t selector, uint32_t* usage);
};
