// Key store interface of the TF-card key: key identifiers, key pairs, public
// keys, main and work keys, encryption with a work key, identity and flash
// information, certificates. Every operation takes the device handle and the
// caller's device context (a _cosDeviceContext, or null) first and answers a
// COS return code; the defaults answer NOT_SUPPORTED. Outputs follow the
// two-call rule (a null buffer gives the length). A connection holds one
// object of it or none and deletes it through the virtual destructor.
#pragma once

#include <cstdint>

class KVRWAPI {
public:
    KVRWAPI() = default;
    virtual ~KVRWAPI();

    KVRWAPI(const KVRWAPI&) = delete;
    KVRWAPI& operator=(const KVRWAPI&) = delete;

    // Length of a key identifier.
    static constexpr uint32_t kKeyIdLen = 13;

    virtual uint32_t getKeyID(void* hDev, void* ctx, uint32_t keyIndex, unsigned char* out, uint32_t* length);
    virtual uint32_t keyLoaded(void* hDev, void* ctx, uint32_t keyIndex, unsigned char* out);
    virtual uint32_t genKeyPair(void* hDev, void* ctx, uint32_t keyIndex, uint32_t algorithm, uint32_t bits);
    virtual uint32_t exportPubKey(void* hDev, void* ctx, uint32_t keyIndex, unsigned char* out, uint32_t* length);
    virtual uint32_t importMainKey(void* hDev, void* ctx, const unsigned char* keyId, const unsigned char* key,
                                   uint32_t keyLen, uint32_t blockLen, uint32_t algorithm);
    virtual uint32_t importWorkKey(void* hDev, void* ctx, const unsigned char* keyId, const unsigned char* keyBlock,
                                   uint32_t keyLen, uint32_t blockLen, uint32_t algorithm, uint8_t param1,
                                   uint8_t param2);
    virtual uint32_t encryptWithWorkKey(void* hDev, void* ctx, const unsigned char* data, uint32_t length,
                                        const unsigned char* keyId, unsigned char* out, uint32_t* outLen);
    virtual uint32_t decryptWithWorkKey(void* hDev, void* ctx, const unsigned char* data, uint32_t length,
                                        const unsigned char* keyId, unsigned char* out, uint32_t* outLen);
    virtual uint32_t destroySEKey(void* hDev, void* ctx);
    virtual uint32_t whoAmI(void* hDev, void* ctx, unsigned char* out, uint32_t* length);
    virtual uint32_t getFlashID(void* hDev, void* ctx, unsigned char* out, uint32_t* length);
    virtual uint32_t writeCert(void* hDev, void* ctx, uint32_t index, const unsigned char* cert, uint32_t length);
    virtual uint32_t deleteCert(void* hDev, void* ctx, uint32_t index);
    virtual uint32_t readCert(void* hDev, void* ctx, uint32_t index, unsigned char* out, uint32_t* length);
    virtual uint32_t getFreeSpaceSize(void* hDev, void* ctx, uint32_t* size);
    virtual uint32_t deleteAllCerts(void* hDev, void* ctx);
};
