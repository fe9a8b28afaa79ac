// Device management of the smart keys, written once over a row per sender:
// the device information from the key's device-information record (80 04)
// and the module's version text (module command A9), the erase of the user
// firmware (80 ED with the guard block), the switch to the loader (80 FE with
// the guard code, written alone) and the raw pass-through. A row names:
//   Sender, Param     the sender and its parameter block, built per call
//   Command           the APDU kind
//   PassKind          the kind of sendCommand (the caller's bytes)
//   kDevInfo          whether the key has the device information
//   kClear            who may erase (none, after the sender check, or after
//                     the sender and parser checks)
//   kToLoader         whether toLoader mode 1 switches to the loader
//   fill(Param&)      completes the parameter block of a call
//   infoCrypt, versionCrypt, passCrypt
//                     the crypt parameter of 80 04, A9 and sendCommand
// SKFDevRowDefaults gives all but Sender and Param.
#pragma once

#include <cstdint>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/RecvParser_SKF.h"
#include "COSAPI/device/DevAPI_Device.h"

class CmdCryptParam;

enum class SKFDevClear { None, AfterSender, AfterParser };

struct SKFDevRowDefaults {
    using Command = CmdSet_UKeyEx;
    using PassKind = CmdSet_BinStream;
    static constexpr bool kDevInfo = true;
    static constexpr SKFDevClear kClear = SKFDevClear::AfterSender;
    static constexpr bool kToLoader = false;

    template <class Param>
    static uint32_t fill(Param&) {
        return COSRet::OK;
    }
    template <class Sender>
    static const CmdCryptParam* infoCrypt(const Sender&) {
        return nullptr;
    }
    template <class Sender>
    static const CmdCryptParam* versionCrypt(const Sender& sender) {
        return sender.m_pCurCryptParam;
    }
    template <class Sender>
    static const CmdCryptParam* passCrypt(const Sender&) {
        return nullptr;
    }
};

template <class Row>
class DevAPI_SKFFamily : public DevAPI_Device<typename Row::Sender, RecvParser_SKF> {
public:
    using Sender = typename Row::Sender;
    using Param = typename Row::Param;

    // The device information the key holds: its serial number and firmware
    // version, the fingerprint capacity (10) and start index (0), the presses
    // of an enrollment (10, in 8 phases) and the module's version text.
    static constexpr unsigned int kDevInfoMask = COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_COSVERSION |
                                                 COSAPI_DEVINFO_FPCAPACITY | COSAPI_DEVINFO_FPSTARTINDEX |
                                                 COSAPI_DEVINFO_MODULEVERSION | COSAPI_DEVINFO_ENROLLTIMES |
                                                 COSAPI_DEVINFO_ENROLLPHASETIMES;
    // The record's serial number (32 bytes) and firmware version (2 bytes);
    // a shorter record is refused before any field is written.
    static constexpr uint64_t kSerialAt = 164;
    static constexpr uint64_t kVersionAt = 198;
    static constexpr uint64_t kMinRecordLen = 200;
    static constexpr uint32_t kMaxFPCount = 10;
    static constexpr uint32_t kFPStartIndex = 0;
    static constexpr uint32_t kEnrollTimes = 10;
    static constexpr uint32_t kEnrollPhaseTimes = 8;

    explicit DevAPI_SKFFamily(Sender* sender);
    ~DevAPI_SKFFamily() override;

    uint32_t getSupportedDevInfo(unsigned int* mask) override;
    // 80 04 whatever was asked (even nothing), then the asked fields; A9 last.
    uint32_t getDeviceInfo(void* device, void* context, unsigned int flags, _COSAPI_DevInfo* info) override;

protected:
    uint32_t onClearCOS(void* device, void* context) override;
    uint32_t onToLoader(void* device, void* context, unsigned int mode) override;
    uint32_t onSendCommand(void* device, void* context, const DevAPI_PassThroughArgs& args) override;

    // 80 ED with the guard block; the status word's code.
    uint32_t clearKey(void* device, void* context);
    // 80 FE with the guard code, written without a reply; the write's code.
    uint32_t fpModuleToLoader(void* device, void* context);

private:
    uint32_t exchange(void* device, void* context, const CmdCryptParam* crypt, const CmdSet_Apdu& cmd,
                      CmdSet_Apdu* reply);
    uint32_t readModuleVersion(void* device, void* context, _COSAPI_DevInfo* info);
};
