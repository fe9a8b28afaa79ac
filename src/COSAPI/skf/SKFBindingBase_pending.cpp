// Operations whose bodies are not built yet: each answers FUNC_NOT_IMPLEMENT.
#include "COSAPI/skf/SKFBindingBase.h"

// None of the five parameters is read, so null handles or blob pointers get the same answer and
// neither key blob is filled; a caller must not use the blobs afterwards.
uint32_t SKFBindingBase::genExtECCKey(void*, void*, uint16_t, _COSAPI_SKF_ECCPUBLICKEYBLOB*,
                                      _COSAPI_SKF_ECCPRIVATEKEYBLOB*) {
    return notBuilt();
}
// The parameters are unnamed, so no pointer is checked for null and no length against its buffer
// before the answer comes back.
uint32_t SKFBindingBase::encryptInit_v2(void*, void*, uint16_t, uint16_t, uint16_t, uint32_t, const unsigned char*,
                                        uint64_t, uint32_t, const unsigned char*, uint64_t) {
    return notBuilt();
}
// Takes the parameters of encryptInit_v2 plus one more pointer and length pair, and reads none of
// them.
uint32_t SKFBindingBase::decryptInit_v2(void*, void*, uint16_t, uint16_t, uint16_t, uint32_t, const unsigned char*,
                                        uint64_t, uint32_t, const unsigned char*, uint64_t, const unsigned char*,
                                        uint64_t) {
    return notBuilt();
}
// Nothing is checked or stored here, so the answer depends on notBuilt() alone, whatever the
// handles hold.
uint32_t SKFBindingBase::macInit_v2(void*, void*, uint16_t, uint16_t, uint16_t, uint32_t, const unsigned char*,
                                    uint64_t, uint32_t) {
    return notBuilt();
}
// Both pointer and length pairs are left unread, so a null pointer with a non-zero length gives
// the same answer.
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
// The uint16_t output pointer is never written, so whatever it points to keeps its earlier value.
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
