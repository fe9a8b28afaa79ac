// The loader switch and firmware erase of the lock modules behind another
// sender (HID, USB): onToLoader takes mode 1 only and runs the family's
// fpModuleToLoader; onClearCOS runs its clearUserCOS.
//   class DevAPI_X : public DevAPI_LockModuleOps<DevAPI_X, Base> { ... };
#pragma once

#include <cstdint>

#include "COSAPI/COSCommon.h"
#include "COSAPI/device/DevAPI.h"

template <class Family, class Base>
class DevAPI_LockModuleOps : public Base {
public:
    static constexpr uint64_t kToLoaderTimeoutMs = 1000;

protected:
    using Base::Base;

    uint32_t onToLoader(void* device, void* context, unsigned int mode) override {
        const uint32_t ret = DevAPI::checkToLoaderV1(this->checkSender(), mode);
        return ret != COSRet::OK ? ret : static_cast<Family*>(this)->fpModuleToLoader(device, context);
    }
    uint32_t onClearCOS(void* device, void* context) override {
        return static_cast<Family*>(this)->clearUserCOS(device, context);
    }
};
