// Feature flags of the HID multi-card reader.
#pragma once

#include "COSAPI/COSFeature.h"

class COSFeature_USBMultiCard : COSFeature {
public:
    COSFeature_USBMultiCard();
    ~COSFeature_USBMultiCard() override;

    // Checks the device information only (at least 4 bytes); changes nothing.
    // The form with the COS type is the base's.
    using COSFeature::setFeatures;
    uint32_t setFeatures(const unsigned char* devInfo, size_t devInfoLen, const unsigned char* version,
                         size_t versionLen) override;

    uint8_t m_littleEndian;  // host byte order, from CommUtil_IsLittleEndian
    uint8_t m_reserved;      // cleared; no rule sets it
};
