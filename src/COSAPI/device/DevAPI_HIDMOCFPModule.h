// Device management of the HID match-on-chip fingerprint modules: the module
// device family (DevAPI_ModuleFamily.h) over the HID key sender with the HID
// rows. The Pure class makes the sender's named lock at connect and passes
// commands through; the full class adds device information, format, signing,
// the connect-time preparation (10 ms before 0xB1), the communication keys,
// the erase of the user firmware (the family's own guard block) and the
// switch to the loader. Every command goes on the caller's context.
#pragma once

#include <cstdint>

#include "COSAPI/commands/BaseAPIEx_HIDKey.h"
#include "COSAPI/device/DevAPI_ModuleFamily.h"
#include "COSAPI/fingerprint/HIDModuleExchange.h"

extern template class DevAPI_ModuleFamily<HIDModuleExchange>;

class DevAPI_HIDMOCFPModulePure : public DevAPI_ModuleFamily<HIDModuleExchange> {
public:
    explicit DevAPI_HIDMOCFPModulePure(BaseAPIEx_HIDKey* sender) : DevAPI_ModuleFamily(sender, kRow, 1, 0) {}

    static const ModuleDeviceRow kRow;

protected:
    DevAPI_HIDMOCFPModulePure(BaseAPIEx_HIDKey* sender, const ModuleDeviceRow& row, uint32_t cosType)
        : DevAPI_ModuleFamily(sender, row, 1, cosType) {}
};

class DevAPI_HIDMOCFPModule : public DevAPI_HIDMOCFPModulePure {
public:
    DevAPI_HIDMOCFPModule(BaseAPIEx_HIDKey* sender, uint32_t cosType)
        : DevAPI_HIDMOCFPModulePure(sender, kRow, cosType) {}

    static const ModuleDeviceRow kRow;
};
