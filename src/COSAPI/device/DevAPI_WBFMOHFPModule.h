// Device management of the USB (WBF) match-on-host modules (three lines: 160,
// 96, and the plain one) and the match-on-sensor module: rows of the module
// device family over the packet sender (DevAPI_ModuleFamily.h). Capacity
// 1000 from index 0 and the press counts are the line's constants; only the
// version-1 switch to the loader, its reply always read. The Pure classes
// have device information, the erase of the user firmware, the switch to the
// loader and the pass-through; the full match-on-host classes add signing,
// the connect-time preparation and the communication keys. The match-on-sensor
// Pure class has format, signing and the keys but no connect-time
// preparation; its full class adds that, followed by the module's
// authentication.
#pragma once

#include <cstdint>

#include "COSAPI/commands/BaseAPIEx_WBFKey.h"
#include "COSAPI/device/DevAPI_ModuleFamily.h"
#include "COSAPI/fingerprint/WBFModuleExchange.h"

extern template class DevAPI_ModuleFamily<WBFModuleExchange>;

// A match-on-host line: Pure with its row, full with the full row and the COS type.
template <const ModuleDeviceRow& PureRow, const ModuleDeviceRow& FullRow>
class DevAPI_WBFMOHLinePure : public DevAPI_ModuleFamily<WBFModuleExchange> {
public:
    explicit DevAPI_WBFMOHLinePure(BaseAPIEx_WBFKey* sender) : DevAPI_ModuleFamily(sender, PureRow, 1, 0) {}

protected:
    DevAPI_WBFMOHLinePure(BaseAPIEx_WBFKey* sender, uint32_t cosType)
        : DevAPI_ModuleFamily(sender, FullRow, 1, cosType) {}
};

struct WBFMOHRows {
    static const ModuleDeviceRow kMOH160Pure, kMOH160, kMOH96Pure, kMOH96, kMOHPure, kMOH, kMOSPure, kMOS;
};

class DevAPI_WBFMOH160FPModulePure : public DevAPI_WBFMOHLinePure<WBFMOHRows::kMOH160Pure, WBFMOHRows::kMOH160> {
    using DevAPI_WBFMOHLinePure::DevAPI_WBFMOHLinePure;
};
class DevAPI_WBFMOH160FPModule : public DevAPI_WBFMOH160FPModulePure {
public:
    DevAPI_WBFMOH160FPModule(BaseAPIEx_WBFKey* sender, uint32_t cosType)
        : DevAPI_WBFMOH160FPModulePure(sender, cosType) {}
};

class DevAPI_WBFMOH96FPModulePure : public DevAPI_WBFMOHLinePure<WBFMOHRows::kMOH96Pure, WBFMOHRows::kMOH96> {
    using DevAPI_WBFMOHLinePure::DevAPI_WBFMOHLinePure;
};
class DevAPI_WBFMOH96FPModule : public DevAPI_WBFMOH96FPModulePure {
public:
    DevAPI_WBFMOH96FPModule(BaseAPIEx_WBFKey* sender, uint32_t cosType)
        : DevAPI_WBFMOH96FPModulePure(sender, cosType) {}
};

class DevAPI_WBFMOHFPModulePure : public DevAPI_WBFMOHLinePure<WBFMOHRows::kMOHPure, WBFMOHRows::kMOH> {
    using DevAPI_WBFMOHLinePure::DevAPI_WBFMOHLinePure;
};
class DevAPI_WBFMOHFPModule : public DevAPI_WBFMOHFPModulePure {
public:
    DevAPI_WBFMOHFPModule(BaseAPIEx_WBFKey* sender, uint32_t cosType) : DevAPI_WBFMOHFPModulePure(sender, cosType) {}
};

// The match-on-sensor Pure class keeps the COS type itself; its
// pass-through answers ARGUMENTBAD for a missing command or reply length.
class DevAPI_WBFMOSFPModulePure : public DevAPI_ModuleFamily<WBFModuleExchange> {
public:
    DevAPI_WBFMOSFPModulePure(BaseAPIEx_WBFKey* sender, uint32_t cosType)
        : DevAPI_ModuleFamily(sender, WBFMOHRows::kMOSPure, 1, cosType) {}

    using DevAPI_ModuleFamily::sendCommand;
    uint32_t sendCommand(void* device, void* context, const unsigned char* command, unsigned long length,
                         unsigned char* reply, unsigned long* replyLength);

protected:
    DevAPI_WBFMOSFPModulePure(BaseAPIEx_WBFKey* sender, const ModuleDeviceRow& row, uint32_t cosType)
        : DevAPI_ModuleFamily(sender, row, 1, cosType) {}

    uint32_t onSendCommand(void* device, void* context, const DevAPI_PassThroughArgs& a) override;
};

// At connect, after the preparation of the family, the module proves itself:
// a fresh session key is installed, the module signs a fresh 32-byte
// challenge, and the signature must verify under the device-authentication
// public key. A failure switches the session key off again.
class DevAPI_WBFMOSFPModule : public DevAPI_WBFMOSFPModulePure {
public:
    DevAPI_WBFMOSFPModule(BaseAPIEx_WBFKey* sender, uint32_t cosType)
        : DevAPI_WBFMOSFPModulePure(sender, WBFMOHRows::kMOS, cosType) {}

    uint32_t initdevice(void* device, void* context, const unsigned char* name, unsigned long length) override;

    static constexpr size_t kSessionKeyLength = 16;
    static constexpr size_t kChallengeLength = 32;
    static constexpr unsigned long kSignatureRoom = 64;

private:
    uint32_t authenticate(void* device, void* context);
};
