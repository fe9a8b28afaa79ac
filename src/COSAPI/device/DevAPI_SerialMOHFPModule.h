// Device management of the serial match-on-host and match-on-sensor modules:
// the serial module family with the profiles of the MOH80 and MOH modules.
// They report a capacity of 1000 from slot 0 and constant press counts; the
// MOH modules calibrate the line at every connect, the MOH80 modules send
// every command through the plain exchange with the caller's context and
// answer their switch to the loader. Each Pure class is the base of its full
// class with a subset of the operations.
#pragma once

#include "COSAPI/device/DevAPI_SerialMOCFPModule.h"

class DevAPI_SerialMOH80FPModulePure : public DevAPI_SerialModuleFamily {
public:
    explicit DevAPI_SerialMOH80FPModulePure(BaseAPIEx_SerialFPModule* sender)
        : DevAPI_SerialModuleFamily(sender, 0, kProfile) {}

    static const SerialModuleProfile kProfile;

protected:
    DevAPI_SerialMOH80FPModulePure(BaseAPIEx_SerialFPModule* sender, uint32_t cosType,
                                   const SerialModuleProfile& profile)
        : DevAPI_SerialModuleFamily(sender, cosType, profile) {}
};

// COS type 144.
class DevAPI_SerialMOH80FPModule : public DevAPI_SerialMOH80FPModulePure {
public:
    DevAPI_SerialMOH80FPModule(BaseAPIEx_SerialFPModule* sender, uint32_t cosType)
        : DevAPI_SerialMOH80FPModulePure(sender, cosType, kProfile) {}

    static const SerialModuleProfile kProfile;
};

// The loader jump and the pass-through only.
class DevAPI_SerialMOHFPModulePure : public DevAPI_SerialModuleFamily {
public:
    explicit DevAPI_SerialMOHFPModulePure(BaseAPIEx_SerialFPModule* sender)
        : DevAPI_SerialModuleFamily(sender, 0, kProfile) {}

    static const SerialModuleProfile kProfile;

protected:
    DevAPI_SerialMOHFPModulePure(BaseAPIEx_SerialFPModule* sender, uint32_t cosType, const SerialModuleProfile& profile)
        : DevAPI_SerialModuleFamily(sender, cosType, profile) {}
};

// COS types 52, 91 and 102.
class DevAPI_SerialMOHFPModule : public DevAPI_SerialMOHFPModulePure {
public:
    DevAPI_SerialMOHFPModule(BaseAPIEx_SerialFPModule* sender, uint32_t cosType)
        : DevAPI_SerialMOHFPModulePure(sender, cosType, kProfile) {}

    static const SerialModuleProfile kProfile;
};
