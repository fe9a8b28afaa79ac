// Device management of the HID multi-card devices: COS version 0, given
// without an exchange. The object owns the device's feature record.
#pragma once

#include <memory>

#include "COSAPI/COSFeature_USBMultiCard.h"
#include "COSAPI/commands/BaseAPIEx_HIDKey.h"
#include "COSAPI/commands/RecvParser_SKF.h"
#include "COSAPI/device/DevAPI_Device.h"
#include "COSAPI/device/DevAPI_KeyFamily.h"

class DevAPI_HIDMultiCard
    : public DevAPI_WithInfoSteps<DevAPI_HIDMultiCard, DevAPI_Device<BaseAPIEx_HIDKey, RecvParser_SKF>> {
public:
    explicit DevAPI_HIDMultiCard(BaseAPIEx_HIDKey* sender);
    ~DevAPI_HIDMultiCard() override;

    // The feature record (null when it could not be allocated); no operation reads it.
    const COSFeature_USBMultiCard* feature() const { return m_feature.get(); }

private:
    uint32_t readCOSVersion(void* device, void* context, _COSAPI_DevInfo* info);

    std::unique_ptr<COSFeature_USBMultiCard> m_feature;

public:
    static constexpr DevAPI_InfoStep<DevAPI_HIDMultiCard> kInfoSteps[] = {
        {COSAPI_DEVINFO_COSVERSION, &DevAPI_HIDMultiCard::readCOSVersion}};
};
