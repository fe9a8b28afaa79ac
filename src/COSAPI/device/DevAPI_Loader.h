// A firmware loader on a family base: updateCOS of kind 1 (the module's
// firmware) handed to the loader's own transfer; any other kind is
// ARGUMENTBAD. Base is the family's base (a FamilyAPI over DevAPI).
#pragma once

#include "COSAPI/COSCommon.h"
#include "COSAPI/device/DevAPI.h"

template <class Base>
class DevAPI_Loader : public Base {
public:
    // Transfers the image to the loader, reporting progress when a callback is given.
    virtual uint32_t updateFPModuleCOS(void* device, void* context, const unsigned char* image, unsigned long length,
                                       COSAPI_ProgressCallback callback, void* userData) = 0;

protected:
    using Base::Base;

    uint32_t onUpdateCOS(void* device, void* context, const DevAPI_ImageArgs& image, unsigned int kind) override {
        if (kind != DEVAPI_UPDATECOS_FPMODULE) {
            return COSRet::ARGUMENTBAD;
        }
        return updateFPModuleCOS(device, context, image.image, image.length, image.callback, image.userData);
    }
};
