/*
 * Default bodies of the PIN interface. Each operation ignores every argument and answers
 * COSRet::NOT_SUPPORTED, so a family object overrides only the operations its device carries and
 * inherits this answer for the rest.
 */
#include "COSAPI/secondary/AuthAPI.h"

#include "COSAPI/COSCommon.h"

AuthAPI::~AuthAPI() = default;

uint32_t AuthAPI::initPIN(void*, void*, uint8_t, const unsigned char*, uint64_t) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t AuthAPI::verifyPIN(void*, void*, uint8_t, const unsigned char*, uint64_t) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t AuthAPI::changePIN(void*, void*, uint8_t, const unsigned char*, uint64_t, const unsigned char*, uint64_t) {
    return COSRet::NOT_SUPPORTED;
}

// AuthAPI_SectorDisk falls back to this body when its type byte does not lead, so that path
// answers NOT_SUPPORTED.
uint32_t AuthAPI::reloadPIN(void*, void*, uint8_t, const unsigned char*, uint64_t, uint8_t, const unsigned char*,
                            uint64_t) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t AuthAPI::getRetryCount(void*, void*, uint8_t, uint64_t*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t AuthAPI::getPINInitState(void*, void*, uint8_t, uint8_t*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t AuthAPI::clearPINState(void*, void*, uint8_t) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t AuthAPI::getPINVerifyState(void*, void*, uint8_t, uint8_t*) {
    return COSRet::NOT_SUPPORTED;
}
