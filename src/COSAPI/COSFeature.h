// Device feature flags: base of the flag objects.
#pragma once

#include <cstddef>
#include <cstdint>

// Both setFeatures forms are virtual and refuse by default.
class COSFeature {
public:
    // Virtual, so deleting a derived object through a COSFeature pointer runs the derived
    // destructor.
    virtual ~COSFeature();
    virtual uint32_t setFeatures(const unsigned char* devInfo, size_t devInfoLen, const unsigned char* version,
                                 size_t versionLen);
    virtual uint32_t setFeatures(uint32_t cosType, const unsigned char* devInfo, size_t devInfoLen,
                                 const unsigned char* version, size_t versionLen);
};
