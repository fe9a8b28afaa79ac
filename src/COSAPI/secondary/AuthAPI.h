// PIN interface of a connection. Every operation takes the device handle and
// the caller's device context (a _cosDeviceContext, or null) first and answers
// a COS return code; the defaults answer NOT_SUPPORTED.
#pragma once

#include <cstdint>

class AuthAPI {
public:
    AuthAPI() = default;
    virtual ~AuthAPI();

    AuthAPI(const AuthAPI&) = delete;
    AuthAPI& operator=(const AuthAPI&) = delete;

    virtual uint32_t initPIN(void* hDev, void* ctx, uint8_t pinType, const unsigned char* pin, uint64_t pinLen);
    virtual uint32_t verifyPIN(void* hDev, void* ctx, uint8_t pinType, const unsigned char* pin, uint64_t pinLen);
    virtual uint32_t changePIN(void* hDev, void* ctx, uint8_t pinType, const unsigned char* oldPin, uint64_t oldPinLen,
                               const unsigned char* newPin, uint64_t newPinLen);
    virtual uint32_t reloadPIN(void* hDev, void* ctx, uint8_t pinType, const unsigned char* adminPin,
                               uint64_t adminPinLen, uint8_t newPinType, const unsigned char* newPin,
                               uint64_t newPinLen);
    virtual uint32_t getRetryCount(void* hDev, void* ctx, uint8_t pinType, uint64_t* count);
    virtual uint32_t getPINInitState(void* hDev, void* ctx, uint8_t pinType, uint8_t* state);
    virtual uint32_t clearPINState(void* hDev, void* ctx, uint8_t pinType);
    virtual uint32_t getPINVerifyState(void* hDev, void* ctx, uint8_t pinType, uint8_t* state);
};
