// Operations whose bodies are not built yet: each answers FUNC_NOT_IMPLEMENT.
#include "COSAPI/skf/SKFBindingBase.h"

uint32_t SKFBindingBase::extECCDecrypt_v2(void*, void*, uint32_t, const unsigned char*, uint64_t, const unsigned char*,
                                          uint64_t, unsigned char*, uint64_t*) {
    return notBuilt();
}
uint32_t SKFBindingBase::extECCSign_v2(void*, void*, uint32_t, const unsigned char*, uint64_t, const unsigned char*,
                                       uint64_t, unsigned char*, uint64_t*) {
    return notBuilt();
}
uint32_t SKFBindingBase::generateAgreementDataWithECC_v2(void*, void*, uint16_t, uint16_t, uint32_t,
                                                         const unsigned char*, uint64_t, uint32_t*, unsigned char*,
                                                         uint64_t*, uint32_t*, unsigned char*, uint64_t*, uint32_t*) {
    return notBuilt();
}
uint32_t SKFBindingBase::generateAgreementDataAndKeyWithECC_v2(void*, void*, uint16_t, uint16_t, uint32_t, uint32_t,
                                                               const unsigned char*, uint64_t, uint32_t,
                                                               const unsigned char*, uint64_t, const unsigned char*,
                                                               uint64_t, const unsigned char*, uint64_t, uint32_t*,
                                                               unsigned char*, uint64_t*, uint32_t*, unsigned char*,
                                                               uint64_t*, uint16_t*) {
    return notBuilt();
}
uint32_t SKFBindingBase::generateKeyWithECC_v2(void*, void*, uint16_t, uint16_t, uint32_t, uint32_t,
                                               const unsigned char*, uint64_t, uint32_t, const unsigned char*, uint64_t,
                                               const unsigned char*, uint64_t, uint16_t*) {
    return notBuilt();
}
uint32_t SKFBindingBase::importECCKeyPair_v2(void*, void*, uint16_t, uint16_t, uint32_t, uint32_t, uint32_t,
                                             const unsigned char*, uint64_t, const unsigned char*, uint64_t, uint32_t,
                                             const unsigned char*, uint64_t) {
    return notBuilt();
}
