/*
 * Default bodies of the key store interface: each one ignores its arguments and answers
 * NOT_SUPPORTED. A family overrides only the operations its card carries, and every other call
 * gets this answer.
 */
#include "COSAPI/secondary/KVRWAPI.h"

#include "COSAPI/COSCommon.h"

// The destructor is defined here and is empty; a connection deletes the object through it.
KVRWAPI::~KVRWAPI() = default;

// No output buffer or length is written, so a caller's two-call sequence stops at the first call.
uint32_t KVRWAPI::getKeyID(void*, void*, uint32_t, unsigned char*, uint32_t*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t KVRWAPI::keyLoaded(void*, void*, uint32_t, unsigned char*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t KVRWAPI::genKeyPair(void*, void*, uint32_t, uint32_t, uint32_t) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t KVRWAPI::exportPubKey(void*, void*, uint32_t, unsigned char*, uint32_t*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t KVRWAPI::importMainKey(void*, void*, const unsigned char*, const unsigned char*, uint32_t, uint32_t,
                                uint32_t) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t KVRWAPI::importWorkKey(void*, void*, const unsigned char*, const unsigned char*, uint32_t, uint32_t, uint32_t,
                                uint8_t, uint8_t) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t KVRWAPI::encryptWithWorkKey(void*, void*, const unsigned char*, uint32_t, const unsigned char*, unsigned char*,
                                     uint32_t*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t KVRWAPI::decryptWithWorkKey(void*, void*, const unsigned char*, uint32_t, const unsigned char*, unsigned char*,
                                     uint32_t*) {
    return COSRet::NOT_SUPPORTED;
}

// Nothing is sent to the card, so no key is destroyed while a family keeps this body.
uint32_t KVRWAPI::destroySEKey(void*, void*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t KVRWAPI::whoAmI(void*, void*, unsigned char*, uint32_t*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t KVRWAPI::getFlashID(void*, void*, unsigned char*, uint32_t*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t KVRWAPI::writeCert(void*, void*, uint32_t, const unsigned char*, uint32_t) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t KVRWAPI::deleteCert(void*, void*, uint32_t) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t KVRWAPI::readCert(void*, void*, uint32_t, unsigned char*, uint32_t*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t KVRWAPI::getFreeSpaceSize(void*, void*, uint32_t*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t KVRWAPI::deleteAllCerts(void*, void*) {
    return COSRet::NOT_SUPPORTED;
}
