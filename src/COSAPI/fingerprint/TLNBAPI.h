// Template store of the TLNB modules: beside each enrolled finger the module
// keeps its template, a 32-byte hash and a name; it also holds 32 bytes of
// host data, passes FIDO commands to an authenticator inside it and switches
// a multi-finger mode. Every operation takes the device handle and the
// caller's device context first and answers a COS return code; there are no
// defaults. A connection holds one object of it or none and deletes it
// through the virtual destructor.
#pragma once

#include <cstdint>

#include "COSAPI/COSAPI_Types.h"

class TLNBAPI {
public:
    TLNBAPI() = default;
    virtual ~TLNBAPI();

    TLNBAPI(const TLNBAPI&) = delete;
    TLNBAPI& operator=(const TLNBAPI&) = delete;

    // The 32 bytes of host data.
    virtual uint32_t setSelfData(void* hDev, void* ctx, const unsigned char* data, uint64_t length) = 0;
    // Per finger; the record is an index record of the finger's slot.
    virtual uint32_t setTemplate(void* hDev, void* ctx, const _COSAPI_FPRecord* record, const unsigned char* data,
                                 uint64_t length) = 0;
    virtual uint32_t getTemplate(void* hDev, void* ctx, const _COSAPI_FPRecord* record, unsigned char* data,
                                 uint64_t* length) = 0;
    virtual uint32_t setHash(void* hDev, void* ctx, const _COSAPI_FPRecord* record, const unsigned char* hash,
                             uint64_t length) = 0;
    virtual uint32_t getHash(void* hDev, void* ctx, const _COSAPI_FPRecord* record, unsigned char* hash,
                             uint64_t* length) = 0;
    virtual uint32_t setFingerName(void* hDev, void* ctx, const _COSAPI_FPRecord* record, const char* name) = 0;
    virtual uint32_t getFingerName(void* hDev, void* ctx, const _COSAPI_FPRecord* record, char* name,
                                   uint64_t* length) = 0;
    // The caller's bytes to the authenticator and its reply back, both unchanged.
    virtual uint32_t sendFidoCommand(void* hDev, void* ctx, const unsigned char* command, uint64_t length,
                                     unsigned char* reply, uint64_t* replyLength) = 0;
    virtual uint32_t setMultiFingerFlag(void* hDev, void* ctx, uint8_t flag) = 0;
    virtual uint32_t getMultiFingerFlag(void* hDev, void* ctx, uint8_t* flag) = 0;
};
