/*
 * Base defaults: both setFeatures forms set nothing and return NOT_SUPPORTED until a derived class
 * overrides them.
 */
#include "COSAPI/COSFeature.h"

#include "COSAPI/COSCommon.h"

COSFeature::~COSFeature() = default;

uint32_t COSFeature::setFeatures(const unsigned char*, size_t, const unsigned char*, size_t) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t COSFeature::setFeatures(uint32_t, const unsigned char*, size_t, const unsigned char*, size_t) {
    return COSRet::NOT_SUPPORTED;
}
