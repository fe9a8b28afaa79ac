// Base of the firmware loaders: updateCOS of kind 1 (the module's firmware)
// handed to the loader's own transfer; any other kind is ARGUMENTBAD.
#pragma once

#include "COSAPI/COSCommon.h"
#include "COSAPI/FamilyAPI.h"
#include "COSAPI/device/DevAPI.h"

template <class Sender, class Parser>
class DevAPI_Loader : public FamilyAPI<DevAPI, Sender, Parser> {
public:
    // Transfers the image to the loader, reporting progress when a callback is given.
    virtual uint32_t updateFPModuleCOS(void* device, void* context, const unsigned char* image, unsigned long length,
                                       COSAPI_ProgressCallback callback, void* userData) = 0;

protected:
    using FamilyAPI<DevAPI, Sender, Parser>::FamilyAPI;

    uint32_t onUpdateCOS(void* device, void* context, const DevAPI_ImageArgs& image, unsigned int kind) override {
        if (kind != DEVAPI_UPDATECOS_FPMODULE) {
            return COSRet::ARGUMENTBAD;
        }
        return updateFPModuleCOS(device, context, image.image, image.length, image.callback, image.userData);
    }
};
