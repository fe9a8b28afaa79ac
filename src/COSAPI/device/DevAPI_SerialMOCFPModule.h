// Device management of the serial fingerprint modules: device information,
// connect-time preparation (feature flags and the IV of the encrypted frames),
// communication keys, format, signing, serial number, line speed, firmware
// erase and line calibration. The match-on-chip module is the reference; the
// match-on-host modules (DevAPI_SerialMOHFPModule.h) are the same family with
// another profile: fewer operations, other exchanges and contexts, constant
// capacity and press counts.
#pragma once

#include "COSAPI/device/DevAPI_SerialMOCFPModulePure.h"
#include "COSAPI/device/ModuleDevice.h"

class COSFeature_FPModule;
class CmdCryptParam;
class CmdSet_SModule;

// Operations a serial module family offers besides the pass-through; the
// others keep the interface's default answers.
enum SerialModuleOp : unsigned int {
    SERIALMODULE_DEVINFO = 1u << 0,     // getDeviceInfo (0xA1, 0xB7, 0xA7, 0xA9)
    SERIALMODULE_INIT = 1u << 1,        // initdevice (0xB1)
    SERIALMODULE_FORMAT = 1u << 2,      // 0xB2
    SERIALMODULE_SIGN = 1u << 3,        // 0xB4
    SERIALMODULE_CLEAR = 1u << 4,       // 0xFE
    SERIALMODULE_TOLOADER = 1u << 5,    // 0xFD
    SERIALMODULE_WRITESN = 1u << 6,     // 0xA2
    SERIALMODULE_BAUD = 1u << 7,        // 0xA0
    SERIALMODULE_SETKEY = 1u << 8,      // 0xB5
    SERIALMODULE_IMPORTKEY = 1u << 9,   // 0xB0
    SERIALMODULE_CALIBRATE = 1u << 10,  // 0xA5
};

// How a serial module family differs from the match-on-chip reference.
struct SerialModuleProfile {
    unsigned int offers;  // SerialModuleOp bits
    // The retrying exchange where the reference has it (else the plain one).
    bool retrying;
    // Time-outs of the context copies (0: the caller's context unchanged):
    // device information and the IV, format, keys and signing, calibration.
    uint32_t infoTimeoutMs;
    uint32_t formatTimeoutMs;
    uint32_t keyTimeoutMs;
    uint32_t calibrateTimeoutMs;
    bool calibrateAtConnect;  // initdevice calibrates the line first
    // Capacity and first slot reported whatever the module says (0xA1 is
    // still read); fixedCapacity 0: from the 0xA1 reply.
    uint32_t fixedCapacity;
    uint32_t fixedStartIndex;
    // Press counts reported without a command; 0: read with 0xB7.
    uint8_t enrollTimes;
    uint8_t enrollPhaseTimes;
    // The switch to the loader reads and maps the module's reply (plain
    // exchange, plain frame); else it is written alone under the key block.
    bool toLoaderReply;
    ModuleGuardBlock clearGuard;  // sent with 0xFE
    // setCommCryptKey on a module that takes no wrapped key: answers 0 and
    // installs nothing (else NOT_SUPPORTED).
    bool keyIgnoredWithoutWrap;
};

class DevAPI_SerialModuleFamily : public DevAPI_SerialMOCFPModulePure {
public:
    ~DevAPI_SerialModuleFamily() override;

    uint32_t getSupportedDevInfo(unsigned int* mask) override;
    uint32_t getDeviceInfo(void* device, void* context, unsigned int flags, _COSAPI_DevInfo* info) override;
    uint32_t formatDevice(void* device, void* context, unsigned char kind, const unsigned char* data,
                          unsigned long length) override;
    uint32_t signWithSM2(void* device, void* context, const unsigned char* data, unsigned long length,
                         unsigned char* signature, unsigned long* signatureLength) override;
    uint32_t initdevice(void* device, void* context, const unsigned char* name, unsigned long length) override;
    uint32_t switchSerialParameter(void* device, void* context, unsigned int baudRate, unsigned char p1,
                                   unsigned char p2, unsigned char p3, unsigned char p4) override;
    uint32_t setCommCryptKey(void* device, void* context, const unsigned char* key, unsigned long length) override;
    uint32_t importCommCryptKey(void* device, void* context, const unsigned char* blob, unsigned long length) override;

    using DevAPI::writeSN;

    uint32_t clearUserCOS(void* device, void* context);
    uint32_t fpModuleToLoader(void* device, void* context);
    uint32_t writeSN(void* device, void* context, const unsigned char* data, unsigned long length);
    // Sends the line-calibration pattern; answers the exchange's code.
    uint32_t calibrate_communication(void* device, void* context);

    const SerialModuleProfile& profile() const { return m_profile; }

    // The 200-byte line-calibration pattern: 55 AA repeated.
    static constexpr size_t kCalibrationLength = 200;

protected:
    DevAPI_SerialModuleFamily(BaseAPIEx_SerialFPModule* sender, uint32_t cosType, const SerialModuleProfile& profile);

    uint32_t onClearCOS(void* device, void* context) override;
    uint32_t onToLoader(void* device, void* context, unsigned int mode) override;
    uint32_t onWriteSN(void* device, void* context, const DevAPI_DataArgs& args) override;

    bool offers(SerialModuleOp op) const { return (m_profile.offers & op) != 0; }

    // One module command and its mapped status. retrying: the sender's retrying
    // exchange, else the plain one. crypt: the block the frame goes under (null:
    // plain). timeoutMs: 0 hands the caller's context on, else a copy with
    // that explicit time-out.
    uint32_t exchange(void* device, void* context, bool retrying, const CmdCryptParam* crypt, uint32_t timeoutMs,
                      uint8_t command, const unsigned char* data, unsigned long length, CmdSet_SModule* reply);

    const SerialModuleProfile& m_profile;
    COSFeature_FPModule* m_feature;  // owned; null for a profile without device information
    uint32_t m_cosType;
};

// The match-on-chip module (COS types 20, 211, 214, 216).
class DevAPI_SerialMOCFPModule : public DevAPI_SerialModuleFamily {
public:
    DevAPI_SerialMOCFPModule(BaseAPIEx_SerialFPModule* sender, uint32_t cosType);

    static const SerialModuleProfile kProfile;
};
