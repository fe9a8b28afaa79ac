// Pieces shared by the key and loader families that speak APDUs:
// - DevAPI_SendApdu: one APDU through the sender with a fresh parameter
//   block (DevAPI_SendApduWith: the caller's), its status word mapped by
//   RecvParser_SKF;
// - DevAPI_WithInfoSteps: the device-information rule. Family lists the bits
//   it fills in the order it serves them, each with its fill step:
//       static constexpr DevAPI_InfoStep<DevAPI_X> kInfoSteps[] = {
//           {COSAPI_DEVINFO_SERIALNUMBER, &DevAPI_X::readSerialNumber}};
//   The mask is their union. getDeviceInfo checks the sender, the parser and
//   the record, refuses a bit outside the object's own mask (NOT_SUPPORTED,
//   nothing sent), then serves the asked bits in order; the first failure
//   ends it, the fields filled before it stay.
// - DevAPI_WithoutInfo: mask 0 and getDeviceInfo NOT_SUPPORTED, whatever is asked.
#pragma once

#include <cstdint>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/RecvParser_SKF.h"
#include "COSAPI/device/DevAPI.h"

class CmdCryptParam;

// The same with the caller's parameter block (a family that fills it per call).
template <class Param, class Sender>
[[nodiscard]] uint32_t DevAPI_SendApduWith(Sender* sender, void* device, void* context, const CmdCryptParam* crypt,
                                           Param* param, const CmdSet_Apdu& cmd, CmdSet_Apdu* reply) {
    uint32_t ret = reply->resetInData();
    if (ret != COSRet::OK) {
        return ret;
    }
    ret =
        sender->sendCommand(device, static_cast<const _cosDeviceContext*>(context), crypt, nullptr, param, &cmd, reply);
    if (ret != COSRet::OK) {
        return ret;
    }
    return RecvParser_SKF::receiveData2COSRet(reply->m_sw);
}

template <class Param, class Sender>
[[nodiscard]] uint32_t DevAPI_SendApdu(Sender* sender, void* device, void* context, const CmdCryptParam* crypt,
                                       const CmdSet_Apdu& cmd, CmdSet_Apdu* reply) {
    Param param{};
    return DevAPI_SendApduWith(sender, device, context, crypt, &param, cmd, reply);
}

template <class Family>
struct DevAPI_InfoStep {
    unsigned int bit;
    uint32_t (Family::*fill)(void* device, void* context, _COSAPI_DevInfo* info);
};

template <class Family, class Base>
class DevAPI_WithInfoSteps : public Base {
public:
    uint32_t getSupportedDevInfo(unsigned int* mask) override {
        if (mask == nullptr) {
            return COSRet::ARGUMENTBAD;
        }
        *mask = 0;
        for (const DevAPI_InfoStep<Family>& step : Family::kInfoSteps) {
            *mask |= step.bit;
        }
        return COSRet::OK;
    }

    uint32_t getDeviceInfo(void* device, void* context, unsigned int flags, _COSAPI_DevInfo* info) override {
        uint32_t ret = this->checkReady(info);
        if (ret == COSRet::OK) {
            ret = this->checkDevInfoFlags(flags);
        }
        for (const DevAPI_InfoStep<Family>& step : Family::kInfoSteps) {
            if (ret != COSRet::OK) {
                break;
            }
            if ((flags & step.bit) != 0) {
                ret = (static_cast<Family*>(this)->*step.fill)(device, context, info);
            }
        }
        return ret;
    }

protected:
    using Base::Base;
};

template <class Base>
class DevAPI_WithoutInfo : public Base {
public:
    uint32_t getSupportedDevInfo(unsigned int* mask) override {
        if (mask == nullptr) {
            return COSRet::ARGUMENTBAD;
        }
        *mask = 0;
        return COSRet::OK;
    }
    uint32_t getDeviceInfo(void*, void*, unsigned int, _COSAPI_DevInfo*) override { return COSRet::NOT_SUPPORTED; }

protected:
    using Base::Base;
};
