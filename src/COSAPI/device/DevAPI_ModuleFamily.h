// Device management of the fingerprint modules behind a packet sender (the
// USB and HID module families): one implementation over one module exchange
// and a row per family. The exchange policy (Exchange) carries one command by
// the sender kind's rules; the row says which operations the class offers,
// where its device information comes from, and with which context (the
// caller's, or a copy with a time-out) and key block (the one in force, or
// none) each command goes. Each family class is this template's instance
// with its row:
//   class DevAPI_X : public DevAPI_ModuleFamily<XModuleExchange> {
//   public:
//       explicit DevAPI_X(Sender* sender) : DevAPI_ModuleFamily(sender, kXRow, 1, 0) {}
//   };
// The bodies are instantiated once per exchange (DevAPI_ModuleFamily_impl.h).
#pragma once

#include <cstdint>

#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/RecvParser_SModule.h"
#include "COSAPI/device/DevAPI.h"
#include "COSAPI/device/DevAPI_PassThrough.h"
#include "COSAPI/device/ModuleDevice.h"
#include "COSAPI/device/SerialFPModuleDefaults.h"

class CmdSet_SModule;
class COSFeature_FPModule;

// How one module command goes: with the caller's context (timeoutMs 0) or a
// copy of it with that time-out for each read, under the sender's key block
// in force (active) or plain.
struct ModuleCommandUse {
    uint32_t timeoutMs;
    bool active;
};

// Device information every module family reports; most add the module
// version.
constexpr unsigned int kModuleDevInfo =
    COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_COSVERSION | COSAPI_DEVINFO_FPCAPACITY | COSAPI_DEVINFO_FPSTARTINDEX |
    COSAPI_DEVINFO_ENROLLTIMES | COSAPI_DEVINFO_PRODUCTID | COSAPI_DEVINFO_ENROLLPHASETIMES;

// Operations a class offers beyond device information (none with an empty
// set) and the pass-through.
enum ModuleDeviceOp : unsigned int {
    MODULEDEV_FORMAT = 1u << 0,          // formatDevice (0xB2)
    MODULEDEV_SIGN = 1u << 1,            // signWithSM2 (0xB4)
    MODULEDEV_INIT = 1u << 2,            // initdevice: feature record and IV (0xB1)
    MODULEDEV_KEYS = 1u << 3,            // setCommCryptKey (0xB5), importCommCryptKey (0xB0)
    MODULEDEV_TOLOADER_V23 = 1u << 4,    // toLoader modes 3 and 4
    MODULEDEV_LED_SUSPEND = 1u << 5,     // controlLED (0xF3, 0xF4), setUSBSelectiveSuspend (0xFE)
    MODULEDEV_CLEAR = 1u << 6,           // clearCOS (0xFE with the clear guard block)
    MODULEDEV_TOLOADER = 1u << 7,        // toLoader mode 1 (0xFD)
    MODULEDEV_LOCK = 1u << 8,            // initdevice makes the sender's named lock (alone without MODULEDEV_INIT)
    MODULEDEV_TOLOADER_WRITE = 1u << 9,  // toLoader mode 1 only written: the write's result
};

// One family's row.
struct ModuleDeviceRow {
    unsigned int ops;          // ModuleDeviceOp bits
    unsigned int devInfoMask;  // getSupportedDevInfo
    ModuleDevInfoSource info;
    ModuleCommandUse devInfo;    // 0xA1, 0xB7, 0xA7, 0xA9, 0xFC
    ModuleCommandUse format;     // 0xB2
    ModuleCommandUse sign;       // 0xB4
    ModuleCommandUse init;       // 0xB1
    ModuleCommandUse setKey;     // 0xB5
    ModuleCommandUse importKey;  // 0xB0
    ModuleCommandUse toLoader;   // 0xFD, versions 1 and 2
    ModuleCommandUse clear;      // 0xFE with the clear guard block
    ModuleCommandUse led;        // 0xF3, 0xF4
    // Versions 1 and 2 with the reply flag set: a read that fails with
    // COMMUNICATE_FAIL (the module left the bus as it jumped) still maps the
    // reply's status, 0. Otherwise every exchange failure is the answer.
    bool toLoaderLeavesBus;
    // Pause between the device information and 0xB1 at connect.
    uint32_t ivPauseMs = 0;
    // Guard block of the erase of the user firmware.
    ModuleGuardBlock clearGuard = ModuleGuardOf(SerialFPModuleDefaults::kClearGuard);
};

// A class with only the pass-through and the operations ops: nothing reported,
// every command plain.
constexpr ModuleDeviceRow ModulePassThroughRow(unsigned int ops) {
    constexpr ModuleCommandUse plain{0, false};
    return {ops,   0,    {false, 0, 0, false, 0, 0, false}, plain, plain, plain, plain, plain, plain, plain, plain,
            plain, false};
}

template <class Exchange>
class DevAPI_ModuleFamily
    : public DevAPI_WithPassThrough<FamilyAPI<DevAPI, typename Exchange::Sender, RecvParser_SModule>, CmdSet_SModuleBin,
                                    typename Exchange::Param> {
    using Base = DevAPI_WithPassThrough<FamilyAPI<DevAPI, typename Exchange::Sender, RecvParser_SModule>,
                                        CmdSet_SModuleBin, typename Exchange::Param>;

public:
    ~DevAPI_ModuleFamily() override;

    uint32_t getSupportedDevInfo(unsigned int* mask) override;
    uint32_t getDeviceInfo(void* device, void* context, unsigned int flags, _COSAPI_DevInfo* info) override;
    uint32_t formatDevice(void* device, void* context, unsigned char kind, const unsigned char* data,
                          unsigned long length) override;
    uint32_t signWithSM2(void* device, void* context, const unsigned char* data, unsigned long length,
                         unsigned char* signature, unsigned long* signatureLength) override;
    uint32_t initdevice(void* device, void* context, const unsigned char* name, unsigned long length) override;
    uint32_t setCommCryptKey(void* device, void* context, const unsigned char* key, unsigned long length) override;
    uint32_t importCommCryptKey(void* device, void* context, const unsigned char* blob, unsigned long length) override;
    uint32_t setUSBSelectiveSuspend(void* device, void* context, unsigned long value) override;
    uint32_t controlLED(void* device, void* context, unsigned int led, unsigned int state) override;

    // The typed operations behind clearCOS and toLoader (modes 1, 3, 4).
    uint32_t clearUserCOS(void* device, void* context);
    uint32_t fpModuleToLoader(void* device, void* context);
    uint32_t fpModuleToLoader_v2(void* device, void* context);
    uint32_t fpModuleToLoader_v3(void* device, void* context);

    // Request code of the context that carries the selective-suspend setting.
    static constexpr uint32_t kSuspendRequestCode = 8;

protected:
    // replyFlag: whether the switch to the loader reads the module's reply.
    DevAPI_ModuleFamily(typename Exchange::Sender* sender, const ModuleDeviceRow& row, uint8_t replyFlag,
                        uint32_t cosType);

    uint32_t onClearCOS(void* device, void* context) override;
    uint32_t onToLoader(void* device, void* context, unsigned int mode) override;

    enum class Send {
        Reply,      // written, the reply read (its status; data dropped)
        ReplyData,  // written, the reply prepared and read with its data
        WriteOnly,  // written, nothing read
    };
    // One module command as the row's use says; the transfer's result.
    uint32_t transfer(void* device, void* context, const ModuleCommandUse& use, Send how, uint8_t code,
                      const unsigned char* data, unsigned long length, CmdSet_SModule* reply);
    // One module command and its mapped status; the reply is prepared first
    // when reset is set (its data is read).
    uint32_t command(void* device, void* context, const ModuleCommandUse& use, bool reset, uint8_t code,
                     const unsigned char* data, unsigned long length, CmdSet_SModule* reply);
    // The switch to the loader with the guard code of its version.
    uint32_t toLoaderWith(void* device, void* context, ModuleGuardBlock guard, bool latest);

    const ModuleDeviceRow& m_row;
    COSFeature_FPModule* m_feature;  // owned; configured by initdevice
    uint8_t m_replyFlag;
    uint32_t m_cosType;
};
