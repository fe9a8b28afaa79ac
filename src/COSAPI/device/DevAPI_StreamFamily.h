// Device management of the families whose device side is thin (card
// readers, Bluetooth keyboard and printer, the CCore TF card and block disk):
// no device information, initdevice hands the name to the sender's lock, and
// (but the block disk) the raw pass-through sends the caller's bytes as a
// stream and hands back the device's whole answer, status bytes included.
#pragma once

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/RecvParser_SKF.h"
#include "COSAPI/device/DevAPI_Device.h"
#include "COSAPI/device/DevAPI_KeyFamily.h"
#include "COSAPI/device/DevAPI_PassThrough.h"

template <class Sender>
using DevAPI_BareDevice = DevAPI_WithoutInfo<DevAPI_Device<Sender, RecvParser_SKF>>;

template <class Sender, class Param>
class DevAPI_StreamFamily : public DevAPI_BareDevice<Sender> {
    using Base = DevAPI_BareDevice<Sender>;

protected:
    using Base::Base;

    uint32_t onSendCommand(void* device, void* context, const DevAPI_PassThroughArgs& args) override {
        return DevAPI_PassThrough<CmdSet_BinStream, Param>(this->checkSender(), this->m_sender, device, context, args);
    }
};

// getDeviceInfo that checks its request: the sender, the reply parser, the
// record; a requested bit NOT_SUPPORTED (the set is empty); no bits 0.
template <class Base>
class DevAPI_CheckedEmptyInfo : public Base {
public:
    uint32_t getDeviceInfo(void*, void*, unsigned int flags, _COSAPI_DevInfo* info) override {
        const uint32_t ret = this->checkReady(info);
        if (ret != COSRet::OK) return ret;
        return flags != 0 ? uint32_t(COSRet::NOT_SUPPORTED) : uint32_t(COSRet::OK);
    }

protected:
    using Base::Base;
};
