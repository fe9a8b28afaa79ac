// Bases of the device families reached over a serial sender: connect-time
// preparation of the sender's lock; for the firmware loaders also updateCOS of
// kind 1 (the module's firmware) handed to the loader's own transfer.
#pragma once

#include "COSAPI/COSCommon.h"
#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/RecvParser_SModule.h"
#include "COSAPI/device/DevAPI.h"

template <class Sender>
class DevAPI_SerialDevice : public FamilyAPI<DevAPI, Sender, RecvParser_SModule> {
public:
    // The device name to the sender's communication lock.
    uint32_t initdevice(void*, void*, const unsigned char* name, unsigned long length) override {
        const uint32_t ret = this->checkSender();
        if (ret != COSRet::OK) {
            return ret;
        }
        return this->m_sender->initCommunicateMutex(reinterpret_cast<const char*>(name), length);
    }

protected:
    using FamilyAPI<DevAPI, Sender, RecvParser_SModule>::FamilyAPI;
};

template <class Sender>
class DevAPI_SerialLoader : public DevAPI_SerialDevice<Sender> {
public:
    // Transfers the image to the loader, reporting progress when a callback is given.
    virtual uint32_t updateFPModuleCOS(void* device, void* context, const unsigned char* image, unsigned long length,
                                       COSAPI_ProgressCallback callback, void* userData) = 0;

protected:
    using DevAPI_SerialDevice<Sender>::DevAPI_SerialDevice;

    uint32_t onUpdateCOS(void* device, void* context, const DevAPI_ImageArgs& image, unsigned int kind) override {
        if (kind != DEVAPI_UPDATECOS_FPMODULE) {
            return COSRet::ARGUMENTBAD;
        }
        return updateFPModuleCOS(device, context, image.image, image.length, image.callback, image.userData);
    }
};
