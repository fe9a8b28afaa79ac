// Base of a device family whose initdevice only hands the device name to its
// sender's communication lock (the HID senders' named lock; the base
// sender's answers 0).
#pragma once

#include "COSAPI/COSCommon.h"
#include "COSAPI/FamilyAPI.h"
#include "COSAPI/device/DevAPI.h"

template <class Sender, class Parser>
class DevAPI_Device : public FamilyAPI<DevAPI, Sender, Parser> {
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
    using FamilyAPI<DevAPI, Sender, Parser>::FamilyAPI;
};
