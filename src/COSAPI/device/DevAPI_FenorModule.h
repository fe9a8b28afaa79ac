// Device management of the mass-storage fingerprint module: the module device
// family (DevAPI_ModuleFamily.h) over the bridge sender. The Pure class passes
// prepared frames through (sendCommand only; sendCommandEx NOT_SUPPORTED for
// every type); the full class adds device information without the module
// version, format, signing, the connect-time preparation (0xB1 right after
// the device information), the communication keys (the session key sent
// whatever the feature record says) and the switch to the loader, written
// without a reply read. DevAPI_MassCommon holds the sender and offers
// nothing.
#pragma once

#include <cstdint>

#include "COSAPI/commands/BaseAPIEx_FenorModule.h"
#include "COSAPI/commands/RecvParser_SModule.h"
#include "COSAPI/device/DevAPI_Device.h"
#include "COSAPI/device/DevAPI_KeyFamily.h"
#include "COSAPI/device/DevAPI_ModuleFamily.h"
#include "COSAPI/fingerprint/FenorModuleExchange.h"

extern template class DevAPI_ModuleFamily<FenorModuleExchange>;

class DevAPI_FenorModulePure : public DevAPI_ModuleFamily<FenorModuleExchange> {
public:
    explicit DevAPI_FenorModulePure(BaseAPIEx_FenorModule* sender) : DevAPI_ModuleFamily(sender, kRow, 1, 0) {}

    static const ModuleDeviceRow kRow;

protected:
    DevAPI_FenorModulePure(BaseAPIEx_FenorModule* sender, const ModuleDeviceRow& row, uint32_t cosType)
        : DevAPI_ModuleFamily(sender, row, 1, cosType) {}

    uint32_t onSendCommandEx(void* device, void* context, _COSAPI_CMDSET_TYPE type,
                             const DevAPI_PassThroughArgs& args) override {
        return DevAPI::onSendCommandEx(device, context, type, args);
    }
};

class DevAPI_FenorModule : public DevAPI_FenorModulePure {
public:
    DevAPI_FenorModule(BaseAPIEx_FenorModule* sender, uint32_t cosType)
        : DevAPI_FenorModulePure(sender, kRow, cosType) {}

    static const ModuleDeviceRow kRow;
};

class DevAPI_MassCommon : public DevAPI_WithoutInfo<FamilyAPI<DevAPI, BaseAPIEx_FenorModule, RecvParser_SModule>> {
public:
    explicit DevAPI_MassCommon(BaseAPIEx_FenorModule* sender) : DevAPI_WithoutInfo(sender) {}
};
