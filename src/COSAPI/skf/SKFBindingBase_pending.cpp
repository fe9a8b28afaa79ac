// Operations whose bodies are not built yet: each answers FUNC_NOT_IMPLEMENT.
#include "COSAPI/skf/SKFBindingBase.h"

uint32_t SKFBindingBase::importSessionKey(void*, void*, uint16_t, uint16_t, uint32_t, uint8_t, uint32_t,
                                          const unsigned char*, uint64_t, uint16_t*) {
    return notBuilt();
}
uint32_t SKFBindingBase::importSymmKey(void*, void*, uint16_t, uint16_t, uint32_t, const unsigned char*, uint64_t,
                                       uint16_t*) {
    return notBuilt();
}
uint32_t SKFBindingBase::setSymmKey(void*, void*, uint16_t, uint16_t, uint32_t, const unsigned char*, uint64_t,
                                    uint16_t*) {
    return notBuilt();
}
uint32_t SKFBindingBase::encryptInit(void*, void*, uint16_t, uint16_t, uint16_t, uint32_t, const unsigned char*,
                                     uint64_t, uint32_t, uint32_t, const unsigned char*, uint64_t) {
    return notBuilt();
}
uint32_t SKFBindingBase::encrypt(void*, void*, uint16_t, uint16_t, uint16_t, const unsigned char*, uint64_t,
                                 unsigned char*, uint64_t*) {
    return notBuilt();
}
uint32_t SKFBindingBase::encryptUpdate(void*, void*, uint16_t, uint16_t, uint16_t, const unsigned char*, uint64_t,
                                       unsigned char*, uint64_t*) {
    return notBuilt();
}
uint32_t SKFBindingBase::encryptFinal(void*, void*, uint16_t, uint16_t, uint16_t, const unsigned char*, uint64_t,
                                      unsigned char*, uint64_t*) {
    return notBuilt();
}
uint32_t SKFBindingBase::decryptInit(void*, void*, uint16_t, uint16_t, uint16_t, uint32_t, const unsigned char*,
                                     uint64_t, uint32_t, uint32_t, const unsigned char*, uint64_t, const unsigned char*,
                                     uint64_t) {
    return notBuilt();
}
uint32_t SKFBindingBase::decrypt(void*, void*, uint16_t, uint16_t, uint16_t, const unsigned char*, uint64_t,
                                 unsigned char*, uint64_t*) {
    return notBuilt();
}
uint32_t SKFBindingBase::decryptUpdate(void*, void*, uint16_t, uint16_t, uint16_t, const unsigned char*, uint64_t,
                                       unsigned char*, uint64_t*) {
    return notBuilt();
}
uint32_t SKFBindingBase::decryptFinal(void*, void*, uint16_t, uint16_t, uint16_t, const unsigned char*, uint64_t,
                                      unsigned char*, uint64_t*) {
    return notBuilt();
}
uint32_t SKFBindingBase::digestInit(void*, void*, uint32_t, uint32_t, const unsigned char*, uint64_t,
                                    const unsigned char*, uint64_t) {
    return notBuilt();
}
uint32_t SKFBindingBase::digest(void*, void*, uint32_t, const unsigned char*, uint64_t, unsigned char*, uint64_t*) {
    return notBuilt();
}
uint32_t SKFBindingBase::digestUpdate(void*, void*, const unsigned char*, uint64_t) {
    return notBuilt();
}
uint32_t SKFBindingBase::digestFinal(void*, void*, uint32_t, const unsigned char*, uint64_t, unsigned char*,
                                     uint64_t*) {
    return notBuilt();
}
uint32_t SKFBindingBase::macInit(void*, void*, uint16_t, uint16_t, uint16_t, uint32_t, const unsigned char*, uint64_t,
                                 uint32_t, uint32_t) {
    return notBuilt();
}
uint32_t SKFBindingBase::mac(void*, void*, uint16_t, uint16_t, uint16_t, const unsigned char*, uint64_t, unsigned char*,
                             uint64_t*) {
    return notBuilt();
}
uint32_t SKFBindingBase::macUpdate(void*, void*, uint16_t, uint16_t, uint16_t, const unsigned char*, uint64_t) {
    return notBuilt();
}
uint32_t SKFBindingBase::macFinal(void*, void*, uint16_t, uint16_t, uint16_t, const unsigned char*, uint64_t,
                                  unsigned char*, uint64_t*) {
    return notBuilt();
}
uint32_t SKFBindingBase::destroySessionKey(void*, void*, uint16_t, uint16_t, uint16_t) {
    return notBuilt();
}
uint32_t SKFBindingBase::genExtRSAKey(void*, void*, uint16_t, _COSAPI_SKF_RSAPRIVATEKEYBLOB*) {
    return notBuilt();
}
uint32_t SKFBindingBase::genRSAKeyPair(void*, void*, uint16_t, uint16_t, uint16_t, unsigned char*, uint64_t*) {
    return notBuilt();
}
uint32_t SKFBindingBase::importRSAKeyPair(void*, void*, uint16_t, uint16_t, uint32_t, const unsigned char*, uint32_t,
                                          uint32_t, const unsigned char*, uint32_t) {
    return notBuilt();
}
uint32_t SKFBindingBase::RSASignData(void*, void*, uint16_t, uint16_t, uint8_t, uint32_t, const unsigned char*,
                                     uint64_t, unsigned char*, uint64_t*) {
    return notBuilt();
}
uint32_t SKFBindingBase::RSAVerify(void*, void*, uint8_t, uint32_t, uint32_t, const unsigned char*, uint64_t,
                                   const unsigned char*, uint64_t, const unsigned char*, uint64_t) {
    return notBuilt();
}
uint32_t SKFBindingBase::RSAExportSessionKey(void*, void*, uint16_t, uint16_t, uint32_t, uint32_t, const unsigned char*,
                                             uint64_t, unsigned char*, uint64_t*, uint16_t*) {
    return notBuilt();
}
uint32_t SKFBindingBase::RSAExportSessionKeyEx(void*, void*, uint16_t, uint16_t, uint16_t, uint32_t,
                                               const unsigned char*, uint64_t, unsigned char*, uint64_t*) {
    return notBuilt();
}
uint32_t SKFBindingBase::extRSAPubKeyOperation(void*, void*, uint32_t, const unsigned char*, uint64_t,
                                               const unsigned char*, uint64_t, unsigned char*, uint64_t*) {
    return notBuilt();
}
uint32_t SKFBindingBase::extRSAPriKeyOperation(void*, void*, _COSAPI_SKF_RSAPRIVATEKEYBLOB*, const unsigned char*,
                                               uint64_t, unsigned char*, uint64_t*) {
    return notBuilt();
}
uint32_t SKFBindingBase::hmacInit(void*, void*, uint16_t, uint16_t, uint16_t, uint32_t) {
    return notBuilt();
}
uint32_t SKFBindingBase::hmac(void*, void*, uint16_t, uint16_t, uint16_t, const unsigned char*, uint64_t,
                              unsigned char*, uint64_t*) {
    return notBuilt();
}
uint32_t SKFBindingBase::hmacUpdate(void*, void*, uint16_t, uint16_t, uint16_t, const unsigned char*, uint64_t) {
    return notBuilt();
}
uint32_t SKFBindingBase::hmacFinal(void*, void*, uint16_t, uint16_t, uint16_t, const unsigned char*, uint64_t,
                                   unsigned char*, uint64_t*) {
    return notBuilt();
}
uint32_t SKFBindingBase::extSymmKeyEncrypt(void*, void*, uint32_t, const unsigned char*, uint64_t, const unsigned char*,
                                           uint64_t, uint32_t, const unsigned char*, uint64_t, unsigned char*,
                                           uint64_t*) {
    return notBuilt();
}
uint32_t SKFBindingBase::extSymmKeyDecrypt(void*, void*, uint32_t, const unsigned char*, uint64_t, const unsigned char*,
                                           uint64_t, uint32_t, const unsigned char*, uint64_t, unsigned char*,
                                           uint64_t*) {
    return notBuilt();
}
uint32_t SKFBindingBase::extHMAC(void*, void*, uint32_t, const unsigned char*, uint64_t, const unsigned char*, uint64_t,
                                 unsigned char*, uint64_t*) {
    return notBuilt();
}
uint32_t SKFBindingBase::genExtECCKey(void*, void*, uint16_t, _COSAPI_SKF_ECCPUBLICKEYBLOB*,
                                      _COSAPI_SKF_ECCPRIVATEKEYBLOB*) {
    return notBuilt();
}
uint32_t SKFBindingBase::encryptInit_v2(void*, void*, uint16_t, uint16_t, uint16_t, uint32_t, const unsigned char*,
                                        uint64_t, uint32_t, const unsigned char*, uint64_t) {
    return notBuilt();
}
uint32_t SKFBindingBase::decryptInit_v2(void*, void*, uint16_t, uint16_t, uint16_t, uint32_t, const unsigned char*,
                                        uint64_t, uint32_t, const unsigned char*, uint64_t, const unsigned char*,
                                        uint64_t) {
    return notBuilt();
}
uint32_t SKFBindingBase::macInit_v2(void*, void*, uint16_t, uint16_t, uint16_t, uint32_t, const unsigned char*,
                                    uint64_t, uint32_t) {
    return notBuilt();
}
uint32_t SKFBindingBase::digestInit_v2(void*, void*, uint32_t, uint32_t, const unsigned char*, uint64_t,
                                       const unsigned char*, uint64_t) {
    return notBuilt();
}
uint32_t SKFBindingBase::genExtRSAKey_v2(void*, void*, uint16_t, _COSAPI_SKF_RSAPRIVATEKEYBLOB*) {
    return notBuilt();
}
uint32_t SKFBindingBase::extRSAPubKeyOperation_v2(void*, void*, uint32_t, const unsigned char*, uint64_t,
                                                  const unsigned char*, uint64_t, unsigned char*, uint64_t*) {
    return notBuilt();
}
uint32_t SKFBindingBase::extRSAPriKeyOperation_v2(void*, void*, _COSAPI_SKF_RSAPRIVATEKEYBLOB*, const unsigned char*,
                                                  uint64_t, unsigned char*, uint64_t*) {
    return notBuilt();
}
uint32_t SKFBindingBase::extECCDecrypt_v2(void*, void*, uint32_t, const unsigned char*, uint64_t, const unsigned char*,
                                          uint64_t, unsigned char*, uint64_t*) {
    return notBuilt();
}
uint32_t SKFBindingBase::extECCSign_v2(void*, void*, uint32_t, const unsigned char*, uint64_t, const unsigned char*,
                                       uint64_t, unsigned char*, uint64_t*) {
    return notBuilt();
}
uint32_t SKFBindingBase::importSessionKey_v2(void*, void*, uint16_t, uint16_t, uint32_t, uint32_t, uint32_t,
                                             const unsigned char*, uint64_t, uint16_t*) {
    return notBuilt();
}
uint32_t SKFBindingBase::RSASignData_v2(void*, void*, uint16_t, uint16_t, uint8_t, uint32_t, const unsigned char*,
                                        uint64_t, unsigned char*, uint64_t*) {
    return notBuilt();
}
uint32_t SKFBindingBase::RSAVerify_v2(void*, void*, uint8_t, uint32_t, uint32_t, const unsigned char*, uint64_t,
                                      const unsigned char*, uint64_t, const unsigned char*, uint64_t) {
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
