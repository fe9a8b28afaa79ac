/*
 * Default bodies of the self-test interface. Each operation ignores its arguments and answers
 * NOT_SUPPORTED, so a family overrides only what its device has. The destructor is defined here,
 * out of line.
 */
#include "COSAPI/fingerprint/TestAPI.h"

#include "COSAPI/COSCommon.h"

TestAPI::~TestAPI() = default;

uint32_t TestAPI::testSM4(void*, void*, uint8_t) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t TestAPI::testSM2(void*, void*, unsigned char*, uint64_t*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t TestAPI::checkDeviceValid(void*, void*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t TestAPI::writeIndexFile(void*, void*, uint8_t, uint16_t, const unsigned char*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t TestAPI::getQuantumKeyUsage(void*, void*, uint8_t, uint32_t*) {
    return COSRet::NOT_SUPPORTED;
}
