// Device management of the USB-to-SPI bridge: holds the bridge's sender and
// adds no command (the bridge is driven through SPIAPI_WBFFPModule). Device
// information is not offered; connecting prepares nothing.
#pragma once

#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/BaseAPIEx_USBMockSPI.h"
#include "COSAPI/commands/RecvParser_Simplest.h"
#include "COSAPI/device/DevAPI.h"

class DevAPI_USBMockSPI : public FamilyAPI<DevAPI, BaseAPIEx_USBMockSPI, RecvParser_Simplest> {
public:
    explicit DevAPI_USBMockSPI(BaseAPIEx_USBMockSPI* sender) : FamilyAPI(sender) {}

    // NOT_SUPPORTED; the mask is left as it was.
    uint32_t getSupportedDevInfo(unsigned int*) override { return COSRet::NOT_SUPPORTED; }
    uint32_t getDeviceInfo(void*, void*, unsigned int, _COSAPI_DevInfo*) override { return COSRet::NOT_SUPPORTED; }
};
