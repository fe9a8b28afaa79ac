// Base of the firmware loaders reached over a serial sender: a loader that
// also prepares the sender's lock when it is connected.
#pragma once

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/RecvParser_SModule.h"
#include "COSAPI/device/DevAPI_Loader.h"

template <class Sender>
class DevAPI_SerialLoader : public DevAPI_Loader<Sender, RecvParser_SModule> {
public:
    uint32_t initdevice(void*, void*, const unsigned char* name, unsigned long length) override {
        const uint32_t ret = this->checkSender();
        if (ret != COSRet::OK) {
            return ret;
        }
        return this->m_sender->initCommunicateMutex(reinterpret_cast<const char*>(name), length);
    }

protected:
    using DevAPI_Loader<Sender, RecvParser_SModule>::DevAPI_Loader;
};
