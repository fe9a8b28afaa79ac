// Bases of the device families reached over a serial sender: connect-time
// preparation of the sender's lock; for the firmware loaders also updateCOS of
// kind 1 (the module's firmware) handed to the loader's own transfer.
#pragma once

#include "COSAPI/COSCommon.h"
#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/RecvParser_SModule.h"
#include "COSAPI/device/DevAPI.h"
#include "COSAPI/device/DevAPI_Loader.h"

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
class DevAPI_SerialLoader : public DevAPI_Loader<DevAPI_SerialDevice<Sender>> {
protected:
    using DevAPI_Loader<DevAPI_SerialDevice<Sender>>::DevAPI_Loader;
};
