// Device management of the USB (WBF) match-on-chip fingerprint modules: the
// module device family over the packet sender (DevAPI_ModuleFamily.h) with
// the match-on-chip rows. The Pure class has device information with the
// module data, the switch to the loader (versions 1 to 3, the version-1 and
// -2 reply read or not by the reply flag), the erase of the user firmware,
// LED, selective suspend and the pass-through; the full class adds format,
// signing, the connect-time preparation and the communication keys.
#pragma once

#include <cstdint>

#include "COSAPI/commands/BaseAPIEx_WBFKey.h"
#include "COSAPI/device/DevAPI_ModuleFamily.h"
#include "COSAPI/fingerprint/WBFModuleExchange.h"

extern template class DevAPI_ModuleFamily<WBFModuleExchange>;

class DevAPI_WBFMOCFPModulePure : public DevAPI_ModuleFamily<WBFModuleExchange> {
public:
    // The reply flag is 1 unless given.
    explicit DevAPI_WBFMOCFPModulePure(BaseAPIEx_WBFKey* sender, uint8_t toLoaderReply = 1)
        : DevAPI_ModuleFamily(sender, kRow, toLoaderReply, 0) {}

    static const ModuleDeviceRow kRow;

protected:
    DevAPI_WBFMOCFPModulePure(BaseAPIEx_WBFKey* sender, const ModuleDeviceRow& row, uint8_t toLoaderReply,
                              uint32_t cosType)
        : DevAPI_ModuleFamily(sender, row, toLoaderReply, cosType) {}
};

class DevAPI_WBFMOCFPModule : public DevAPI_WBFMOCFPModulePure {
public:
    DevAPI_WBFMOCFPModule(BaseAPIEx_WBFKey* sender, uint32_t cosType, uint8_t toLoaderReply = 1)
        : DevAPI_WBFMOCFPModulePure(sender, kRow, toLoaderReply, cosType) {}

    static const ModuleDeviceRow kRow;
};
