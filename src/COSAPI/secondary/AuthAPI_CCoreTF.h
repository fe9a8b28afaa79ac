// PIN operations of the TF-card key: class-0x80 APDUs through the CCore
// sender (CCoreTFExchange.h). PINs are 1 to 32 bytes; a PIN outside that is
// answered as a missing reply parser. PIN bytes are cleared from every buffer
// that held them.
#pragma once

#include <cstdint>

#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/BaseAPIEx_Bluetooth.h"
#include "COSAPI/commands/RecvParser_SKF.h"
#include "COSAPI/secondary/AuthAPI.h"

class AuthAPI_CCoreTF : public FamilyAPI<AuthAPI, BaseAPIEx_CCore, RecvParser_SKF> {
public:
    explicit AuthAPI_CCoreTF(BaseAPIEx_CCore* sender) : FamilyAPI(sender) {}

    static constexpr uint64_t kMaxPinLen = 32;

    uint32_t initPIN(void* hDev, void* ctx, uint8_t pinType, const unsigned char* pin, uint64_t pinLen) override;
    uint32_t verifyPIN(void* hDev, void* ctx, uint8_t pinType, const unsigned char* pin, uint64_t pinLen) override;
    uint32_t changePIN(void* hDev, void* ctx, uint8_t pinType, const unsigned char* oldPin, uint64_t oldPinLen,
                       const unsigned char* newPin, uint64_t newPinLen) override;
    uint32_t getRetryCount(void* hDev, void* ctx, uint8_t pinType, uint64_t* count) override;
    uint32_t getPINInitState(void* hDev, void* ctx, uint8_t pinType, uint8_t* state) override;
    uint32_t clearPINState(void* hDev, void* ctx, uint8_t pinType) override;

private:
    // A PIN command with data (none for a null pin list) and the one-byte
    // value of its reply when value is given.
    uint32_t send(void* hDev, void* ctx, uint8_t ins, uint8_t p1, const unsigned char* data, uint64_t length,
                  uint8_t* value);
};
