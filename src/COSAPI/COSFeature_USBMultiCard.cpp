/*
 * The multi-card reader's feature object only validates: setFeatures succeeds for device
 * information of at least 4 bytes and records nothing, while the host byte order is stored once at
 * construction.
 */
#include "COSAPI/COSFeature_USBMultiCard.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"

COSFeature_USBMultiCard::COSFeature_USBMultiCard()
    : m_littleEndian(static_cast<uint8_t>(CommUtil_IsLittleEndian())), m_reserved(0) {}

COSFeature_USBMultiCard::~COSFeature_USBMultiCard() = default;

uint32_t COSFeature_USBMultiCard::setFeatures(const unsigned char* devInfo, size_t devInfoLen, const unsigned char*,
                                              size_t) {
    return (devInfo != nullptr && devInfoLen >= 4) ? COSRet::OK : COSRet::ARGUMENTBAD;
}
