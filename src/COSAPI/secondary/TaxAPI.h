// Tax-disk interface: the disk's authentication functions (challenge, keys,
// internal and external authentication, opening the disk, authentication
// state, work mode). Every operation takes the device handle and the
// caller's device context (a _cosDeviceContext, or null) first and answers a
// COS return code; the defaults answer NOT_SUPPORTED. A connection holds one
// object of it or none and deletes it through the virtual destructor.
#pragma once

#include <cstdint>

class TaxAPI {
public:
    TaxAPI() = default;
    virtual ~TaxAPI();

    TaxAPI(const TaxAPI&) = delete;
    TaxAPI& operator=(const TaxAPI&) = delete;

    virtual uint32_t getChallenge(void* hDev, void* ctx, unsigned char* challenge, uint64_t length);
    virtual uint32_t initKey(void* hDev, void* ctx, const unsigned char* key, uint64_t length);
    virtual uint32_t importManagePubKey(void* hDev, void* ctx, const unsigned char* key, uint64_t length);
    virtual uint32_t readProtectPubKey(void* hDev, void* ctx, unsigned char* key, uint64_t* length);
    virtual uint32_t exportKeys(void* hDev, void* ctx, uint8_t keySet, unsigned char* keys, uint64_t* length);
    virtual uint32_t internalAuth(void* hDev, void* ctx, const unsigned char* data, uint64_t dataLen,
                                  unsigned char* out, uint64_t* outLen);
    virtual uint32_t openDiskOnline(void* hDev, void* ctx, const unsigned char* data, uint64_t dataLen,
                                    unsigned char* out, uint64_t* outLen);
    virtual uint32_t openDiskOffline(void* hDev, void* ctx, const unsigned char* data, uint64_t dataLen,
                                     unsigned char* out, uint64_t* outLen);
    virtual uint32_t externalAuth(void* hDev, void* ctx, uint8_t authType, const unsigned char* first,
                                  uint64_t firstLen, const unsigned char* second, uint64_t secondLen);
    virtual uint32_t getAuthState(void* hDev, void* ctx, uint32_t stateType, uint32_t* state);
    virtual uint32_t clearAuthState(void* hDev, void* ctx);
    virtual uint32_t setWorkMode(void* hDev, void* ctx, uint8_t mode);
    virtual uint32_t getWorkMode(void* hDev, void* ctx, uint8_t* mode);
};
