/*
 * Default bodies for every tax-disk operation. Each ignores its arguments, touches no device and
 * answers NOT_SUPPORTED. A disk family overrides just the functions it implements, and callers can
 * detect the rest by that code.
 */
#include "COSAPI/secondary/TaxAPI.h"

#include "COSAPI/COSCommon.h"

TaxAPI::~TaxAPI() = default;

uint32_t TaxAPI::getChallenge(void*, void*, unsigned char*, uint64_t) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t TaxAPI::initKey(void*, void*, const unsigned char*, uint64_t) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t TaxAPI::importManagePubKey(void*, void*, const unsigned char*, uint64_t) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t TaxAPI::readProtectPubKey(void*, void*, unsigned char*, uint64_t*) {
    return COSRet::NOT_SUPPORTED;
}

// keySet is ignored; neither keys nor the length is written, so the caller's length stays as
// given.
uint32_t TaxAPI::exportKeys(void*, void*, uint8_t, unsigned char*, uint64_t*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t TaxAPI::internalAuth(void*, void*, const unsigned char*, uint64_t, unsigned char*, uint64_t*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t TaxAPI::openDiskOnline(void*, void*, const unsigned char*, uint64_t, unsigned char*, uint64_t*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t TaxAPI::openDiskOffline(void*, void*, const unsigned char*, uint64_t, unsigned char*, uint64_t*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t TaxAPI::externalAuth(void*, void*, uint8_t, const unsigned char*, uint64_t, const unsigned char*, uint64_t) {
    return COSRet::NOT_SUPPORTED;
}

// state is not written on this answer; its value is meaningful only after an OK return.
uint32_t TaxAPI::getAuthState(void*, void*, uint32_t, uint32_t*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t TaxAPI::clearAuthState(void*, void*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t TaxAPI::setWorkMode(void*, void*, uint8_t) {
    return COSRet::NOT_SUPPORTED;
}

// mode is left untouched, as in every default here.
uint32_t TaxAPI::getWorkMode(void*, void*, uint8_t*) {
    return COSRet::NOT_SUPPORTED;
}
