/*
 * Implements the HID multi-card devices. Their only information step reports COS version 0 without
 * any exchange, and the constructor allocates the feature record the object owns.
 */
#include "COSAPI/device/DevAPI_HIDMultiCard.h"

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"

DevAPI_HIDMultiCard::DevAPI_HIDMultiCard(BaseAPIEx_HIDKey* sender)
    : DevAPI_WithInfoSteps(sender), m_feature(COSAPI_New<COSFeature_USBMultiCard>()) {}

DevAPI_HIDMultiCard::~DevAPI_HIDMultiCard() = default;

uint32_t DevAPI_HIDMultiCard::readCOSVersion(void*, void*, _COSAPI_DevInfo* info) {
    info->ulCOSVersion = 0;
    return COSRet::OK;
}
