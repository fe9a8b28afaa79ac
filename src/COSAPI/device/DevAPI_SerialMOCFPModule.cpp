/*
 * A serial fingerprint-module family driven by a profile. Each public operation first asks whether
 * the profile offers it and otherwise defers to DevAPI_SerialMOCFPModulePure. An offered operation
 * builds a module command and runs it through exchange, which adds the timeout, the crypt
 * parameter and the optional retrying parser. initdevice prepares the sender's lock, hands the
 * feature record to the sender and loads the IV; setCommCryptKey reads that feature record, which
 * only initdevice sets. DevAPI_SerialMOCFPModule itself only supplies its profile.
 */
#include "COSAPI/device/DevAPI_SerialMOCFPModule.h"

#include <cstring>

#include "COSAPI/COSCommon.h"
#include "COSAPI/COSFeature_FPModule.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/RecvParser_SModule.h"
#include "COSAPI/device/ModuleDevice.h"
#include "COSAPI/device/SerialFPModuleDefaults.h"
#include "COSAPI/fingerprint/SModuleExchange.h"

namespace {

// Module commands.
constexpr uint8_t kCmdSwitchBaud = 0xA0;
constexpr uint8_t kCmdDeviceInfo = 0xA1;
constexpr uint8_t kCmdWriteSN = 0xA2;
constexpr uint8_t kCmdCalibrate = 0xA5;
constexpr uint8_t kCmdImportKey = 0xB0;
constexpr uint8_t kCmdGetIV = 0xB1;
constexpr uint8_t kCmdFormat = 0xB2;
constexpr uint8_t kCmdEnrollTimes = 0xB7;
constexpr uint8_t kCmdToLoader = 0xFD;
constexpr uint8_t kCmdClear = 0xFE;

constexpr unsigned int kSupportedDevInfo = COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_COSVERSION |
                                           COSAPI_DEVINFO_FPCAPACITY | COSAPI_DEVINFO_FPSTARTINDEX |
                                           COSAPI_DEVINFO_MODULEVERSION | COSAPI_DEVINFO_ENROLLTIMES |
                                           COSAPI_DEVINFO_PRODUCTID | COSAPI_DEVINFO_ENROLLPHASETIMES;
// Pins the combined mask to a fixed value, so a change in any of the eight flag constants fails
// the build.
static_assert(kSupportedDevInfo == 0x169818u, "supported device information");

// The calibration payload is the byte pair 55 AA repeated over kCalibrationLength bytes; the loop
// writes two bytes per step, so that length needs to be even.
struct CalibrationPattern {
    unsigned char bytes[DevAPI_SerialModuleFamily::kCalibrationLength];
    CalibrationPattern() {
        for (size_t i = 0; i < sizeof(bytes); i += 2) {
            bytes[i] = 0x55;
            bytes[i + 1] = 0xAA;
        }
    }
};

}  // namespace

// Every capability that this file tests with offers() is set, so none of those operations falls
// back to the pure class; the timeouts are milliseconds, as passed to exchange.
const SerialModuleProfile DevAPI_SerialMOCFPModule::kProfile = {
    SERIALMODULE_DEVINFO | SERIALMODULE_INIT | SERIALMODULE_FORMAT | SERIALMODULE_SIGN | SERIALMODULE_CLEAR |
        SERIALMODULE_TOLOADER | SERIALMODULE_WRITESN | SERIALMODULE_BAUD | SERIALMODULE_SETKEY |
        SERIALMODULE_IMPORTKEY | SERIALMODULE_CALIBRATE,
    true,   // retrying
    300,    // device information and IV
    1000,   // format
    800,    // keys and signing
    300,    // calibration
    false,  // no calibration at connect
    0,      // capacity from the module
    0,
    0,  // press counts from the module
    0,
    false,  // the switch to the loader is written alone
    ModuleGuardOf(SerialFPModuleDefaults::kClearGuard),
    false,  // a key the module cannot take is refused
};

DevAPI_SerialMOCFPModule::DevAPI_SerialMOCFPModule(BaseAPIEx_SerialFPModule* sender, uint32_t cosType)
    : DevAPI_SerialModuleFamily(sender, cosType, kProfile) {}

// The feature record is needed from the first operation on: without memory
// for it the object is not built (COSAPI_New answers null).
DevAPI_SerialModuleFamily::DevAPI_SerialModuleFamily(BaseAPIEx_SerialFPModule* sender, uint32_t cosType,
                                                     const SerialModuleProfile& profile)
    : DevAPI_SerialMOCFPModulePure(sender), m_profile(profile),
      m_feature((profile.offers & SERIALMODULE_DEVINFO) != 0 ? new COSFeature_FPModule() : nullptr),
      m_cosType(cosType) {}

// m_feature is null when DEVINFO is not offered, and deleting null does nothing.
DevAPI_SerialModuleFamily::~DevAPI_SerialModuleFamily() {
    delete m_feature;
}

// One module command round trip. A context carrying timeoutMs is derived from the caller's, the
// command is composed, and the reply's input data is reset. The frame then goes out under the
// given crypt parameter, which is null for plain frames. With retrying, the sender also receives
// m_parser. A transport failure is answered as it is; otherwise the module's status is mapped to a
// COSRet.
uint32_t DevAPI_SerialModuleFamily::exchange(void* device, void* context, bool retrying, const CmdCryptParam* crypt,
                                             uint32_t timeoutMs, uint8_t command, const unsigned char* data,
                                             unsigned long length, CmdSet_SModule* reply) {
    _cosDeviceContext timed;
    const _cosDeviceContext* ctx = SModule_Context(context, timeoutMs, &timed);
    CmdSet_SModule cmd;
    uint32_t ret = cmd.compose(command, data, length);
    if (ret != COSRet::OK) {
        return ret;
    }
    ret = reply->resetInData();
    if (ret != COSRet::OK) {
        return ret;
    }
    ProtocalParam_SerialFPModule param;
    if (retrying) {
        ret = m_sender->sendCommand(device, ctx, crypt, nullptr, &param, &cmd, reply, m_parser);
    } else {
        ret = m_sender->sendCommand(device, ctx, crypt, nullptr, &param, &cmd, reply);
    }
    if (ret != COSRet::OK) {
        return ret;
    }
    return RecvParser_SModule::receiveData2COSRet(reply->m_status);
}

uint32_t DevAPI_SerialModuleFamily::getSupportedDevInfo(unsigned int* mask) {
    if (!offers(SERIALMODULE_DEVINFO)) {
        return DevAPI_SerialMOCFPModulePure::getSupportedDevInfo(mask);
    }
    if (mask == nullptr) {
        return COSRet::ARGUMENTBAD;
    }
    *mask = kSupportedDevInfo;
    return COSRet::OK;
}

uint32_t DevAPI_SerialModuleFamily::getDeviceInfo(void* device, void* context, unsigned int flags,
                                                  _COSAPI_DevInfo* info) {
    if (!offers(SERIALMODULE_DEVINFO)) {
        return DevAPI_SerialMOCFPModulePure::getDeviceInfo(device, context, flags, info);
    }
    uint32_t ret = checkReady(info);
    if (ret == COSRet::OK) {
        ret = checkDevInfoFlags(flags);
    }
    if (ret != COSRet::OK) {
        return ret;
    }
    // 0xA1 and 0xB7 go through the profile's exchange, the others through the plain one.
    const CmdCryptParam* crypt = m_sender->m_pCurCryptParam;
    // The port lets ModuleDevInfo_Fill issue whatever commands the requested flags need, each with
    // the info timeout and the crypt parameter captured once above.
    auto port = ModuleCommandPortFrom(
        [&](uint8_t command, const unsigned char* data, unsigned long length, CmdSet_SModule* reply) {
            const bool retrying = m_profile.retrying && (command == kCmdDeviceInfo || command == kCmdEnrollTimes);
            return exchange(device, context, retrying, crypt, m_profile.infoTimeoutMs, command, data, length, reply);
        });
    // A fixed capacity or press count of 0 means the module is asked; a non-zero value is reported
    // as given. The MOC profile has both at 0, so both come from the module.
    const ModuleDevInfoSource source = {m_profile.fixedCapacity == 0,
                                        m_profile.fixedCapacity,
                                        m_profile.fixedStartIndex,
                                        m_profile.enrollTimes == 0,
                                        m_profile.enrollTimes,
                                        m_profile.enrollPhaseTimes,
                                        false};
    return ModuleDevInfo_Fill(port, source, m_feature, flags, info);
}

uint32_t DevAPI_SerialModuleFamily::initdevice(void* device, void* context, const unsigned char* name,
                                               unsigned long length) {
    if (!offers(SERIALMODULE_INIT)) {
        return DevAPI_SerialMOCFPModulePure::initdevice(device, context, name, length);
    }
    uint32_t ret = checkReady();
    if (ret != COSRet::OK) {
        return ret;
    }
    // The sender's communication lock is set up from the caller's name before any exchange on this
    // connection.
    ret = m_sender->initCommunicateMutex(reinterpret_cast<const char*>(name), length);
    if (ret != COSRet::OK) {
        return ret;
    }
    // Off in the MOC profile, so no calibration is sent at connect.
    if (m_profile.calibrateAtConnect) {
        ret = calibrate_communication(device, context);
        if (ret != COSRet::OK) {
            return ret;
        }
    }

    _COSAPI_DevInfo info;
    std::memset(&info, 0, sizeof(info));
    // Only the serial number and the COS version are read, the two inputs of the feature record.
    ret = getDeviceInfo(device, context, COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_COSVERSION, &info);
    if (ret != COSRet::OK) {
        return ret;
    }
    // The record takes the bytes of the COS version word and bytes 16 to 31 of the serial number
    // field; on failure the sender is not given the record.
    ret = m_feature->setFeatures(m_cosType, reinterpret_cast<const unsigned char*>(&info.ulCOSVersion),
                                 sizeof(info.ulCOSVersion), info.pbSerialNumber + 16, 16);
    if (ret != COSRet::OK) {
        return ret;
    }
    // From here on, setCommCryptKey can see whether the module takes a session key.
    m_sender->m_pFeature = m_feature;

    CmdSet_SModule reply;
    // The IV is requested plain, with no crypt parameter, and stored into the sender's crypt
    // block.
    ret =
        exchange(device, context, m_profile.retrying, nullptr, m_profile.infoTimeoutMs, kCmdGetIV, nullptr, 0, &reply);
    if (ret != COSRet::OK) {
        return ret;
    }
    ModuleIV_Store(&m_sender->m_cmdCryptParam, reply.m_inData, reply.m_inDataLen);
    return COSRet::OK;
}

uint32_t DevAPI_SerialModuleFamily::formatDevice(void* device, void* context, unsigned char kind,
                                                 const unsigned char* data, unsigned long length) {
    if (!offers(SERIALMODULE_FORMAT)) {
        return DevAPI_SerialMOCFPModulePure::formatDevice(device, context, kind, data, length);
    }
    uint32_t ret = checkReady();
    if (ret != COSRet::OK) {
        return ret;
    }
    CmdSet_SModule reply;
    // Format sends B2 with no data, under the current crypt parameter and the format timeout (1000
    // ms in the MOC profile).
    return exchange(device, context, m_profile.retrying, m_sender->m_pCurCryptParam, m_profile.formatTimeoutMs,
                    kCmdFormat, nullptr, 0, &reply);
}

uint32_t DevAPI_SerialModuleFamily::signWithSM2(void* device, void* context, const unsigned char* data,
                                                unsigned long length, unsigned char* signature,
                                                unsigned long* signatureLength) {
    if (!offers(SERIALMODULE_SIGN)) {
        return DevAPI_SerialMOCFPModulePure::signWithSM2(device, context, data, length, signature, signatureLength);
    }
    uint32_t ret = checkReady(signatureLength);
    if (ret != COSRet::OK) {
        return ret;
    }
    // ModuleSign drives its commands through this port; each one takes the key timeout and the
    // crypt parameter that is current at that call.
    auto port = ModuleCommandPortFrom(
        [&](uint8_t command, const unsigned char* bytes, unsigned long count, CmdSet_SModule* reply) {
            return exchange(device, context, m_profile.retrying, m_sender->m_pCurCryptParam, m_profile.keyTimeoutMs,
                            command, bytes, count, reply);
        });
    return ModuleSign(port, data, length, signature, signatureLength);
}

uint32_t DevAPI_SerialModuleFamily::onClearCOS(void* device, void* context) {
    if (!offers(SERIALMODULE_CLEAR)) {
        return DevAPI_SerialMOCFPModulePure::onClearCOS(device, context);
    }
    return clearUserCOS(device, context);
}

uint32_t DevAPI_SerialModuleFamily::clearUserCOS(void* device, void* context) {
    uint32_t ret = checkSender();
    if (ret != COSRet::OK) {
        return ret;
    }
    // The sender is checked before the capability, so a missing sender is reported ahead of
    // NOT_SUPPORTED.
    if (!offers(SERIALMODULE_CLEAR)) {
        return COSRet::NOT_SUPPORTED;
    }
    CmdSet_SModule reply;
    return exchange(device, context, m_profile.retrying, m_sender->m_pCurCryptParam, 0, kCmdClear,
                    m_profile.clearGuard.data, m_profile.clearGuard.length, &reply);
}

uint32_t DevAPI_SerialModuleFamily::onToLoader(void* device, void* context, unsigned int mode) {
    if (!offers(SERIALMODULE_TOLOADER)) {
        return DevAPI::onToLoader(device, context, mode);
    }
    // Once the capability is offered, only mode 1 is accepted.
    if (mode != DEVAPI_TOLOADER_V1) {
        return COSRet::ARGUMENTBAD;
    }
    return fpModuleToLoader(device, context);
}

uint32_t DevAPI_SerialModuleFamily::fpModuleToLoader(void* device, void* context) {
    // With toLoaderReply false, as in the MOC profile, the pure class's switch is used instead of
    // this exchange.
    if (!m_profile.toLoaderReply) {
        return DevAPI_SerialMOCFPModulePure::fpModuleToLoader(device, context);
    }
    uint32_t ret = checkReady();
    if (ret != COSRet::OK) {
        return ret;
    }
    // The module answers before it leaves for its loader.
    CmdSet_SModule reply;
    // Retrying is always off here, whatever the profile says.
    return exchange(device, context, false, nullptr, 0, kCmdToLoader, SerialFPModuleDefaults::kToLoaderGuard,
                    sizeof(SerialFPModuleDefaults::kToLoaderGuard), &reply);
}

uint32_t DevAPI_SerialModuleFamily::onWriteSN(void* device, void* context, const DevAPI_DataArgs& args) {
    if (!offers(SERIALMODULE_WRITESN)) {
        return DevAPI_SerialMOCFPModulePure::onWriteSN(device, context, args);
    }
    return writeSN(device, context, args.data, args.length);
}

uint32_t DevAPI_SerialModuleFamily::writeSN(void* device, void* context, const unsigned char* data,
                                            unsigned long length) {
    uint32_t ret = checkReady(data);
    if (ret != COSRet::OK) {
        return ret;
    }
    if (!offers(SERIALMODULE_WRITESN)) {
        return COSRet::NOT_SUPPORTED;
    }
    CmdSet_SModule reply;
    // The serial number always goes out plain, with no crypt parameter, whatever session key is
    // active.
    return exchange(device, context, m_profile.retrying, nullptr, 0, kCmdWriteSN, data, length, &reply);
}

uint32_t DevAPI_SerialModuleFamily::switchSerialParameter(void* device, void* context, unsigned int baudRate,
                                                          unsigned char p1, unsigned char p2, unsigned char p3,
                                                          unsigned char p4) {
    if (!offers(SERIALMODULE_BAUD)) {
        return DevAPI_SerialMOCFPModulePure::switchSerialParameter(device, context, baudRate, p1, p2, p3, p4);
    }
    uint32_t ret = checkSender();
    if (ret != COSRet::OK) {
        return ret;
    }
    // Codes are positions in this table: 9600 gives 0, 38400 gives 2, 115200 gives 4. Any other
    // rate, 14400 for example, leaves 0xFF and is refused.
    static const unsigned int kRates[] = {9600, 19200, 38400, 57600, 115200};
    unsigned char code = 0xFF;
    for (unsigned char i = 0; i < sizeof(kRates) / sizeof(kRates[0]); ++i) {
        if (kRates[i] == baudRate) {
            code = i;
        }
    }
    if (code == 0xFF) {
        return COSRet::ARGUMENTBAD;
    }
    CmdSet_SModule reply;
    // The one-byte code goes out under the current crypt parameter; this method does nothing to
    // the host port's speed.
    return exchange(device, context, m_profile.retrying, m_sender->m_pCurCryptParam, 0, kCmdSwitchBaud, &code, 1,
                    &reply);
}

uint32_t DevAPI_SerialModuleFamily::setCommCryptKey(void* device, void* context, const unsigned char* key,
                                                    unsigned long length) {
    if (!offers(SERIALMODULE_SETKEY)) {
        return DevAPI_SerialMOCFPModulePure::setCommCryptKey(device, context, key, length);
    }
    uint32_t ret = checkReady();
    if (ret != COSRet::OK) {
        return ret;
    }
    // A null key or a zero length switches the session key off and answers OK without talking to
    // the module.
    if (key == nullptr || length == 0) {
        ModuleSessionKey_Off(&m_sender->m_cmdCryptParam, &m_sender->m_pCurCryptParam);
        return COSRet::OK;
    }
    // A key longer than the key block is refused before the module sees it:
    // the module would take it and every later frame would fail.
    if (length > CMDCRYPT_BUFFER_SIZE) {
        return COSRet::DATA_LEN_ERROR;
    }
    // The module must hold the key before frames go encrypted under it; a
    // module that cannot take it keeps plain frames.
    const COSFeature_FPModule* feature = m_sender->m_pFeature;
    if (feature == nullptr || !feature->m_sm2CommKey) {
        // The MOC profile refuses such a key with NOT_SUPPORTED; a profile with
        // keyIgnoredWithoutWrap set answers OK and frames stay plain.
        return m_profile.keyIgnoredWithoutWrap ? uint32_t(COSRet::OK) : uint32_t(COSRet::NOT_SUPPORTED);
    }
    auto port = ModuleCommandPortFrom(
        [&](uint8_t command, const unsigned char* data, unsigned long count, CmdSet_SModule* reply) {
            return exchange(device, context, m_profile.retrying, nullptr, m_profile.keyTimeoutMs, command, data, count,
                            reply);
        });
    // The install exchanges run plain under the key timeout; ModuleSessionKey_Install updates the
    // sender's crypt block and its current-parameter pointer.
    return ModuleSessionKey_Install(port, &m_sender->m_cmdCryptParam, &m_sender->m_pCurCryptParam, key, length);
}

uint32_t DevAPI_SerialModuleFamily::importCommCryptKey(void* device, void* context, const unsigned char* blob,
                                                       unsigned long length) {
    if (!offers(SERIALMODULE_IMPORTKEY)) {
        return DevAPI_SerialMOCFPModulePure::importCommCryptKey(device, context, blob, length);
    }
    uint32_t ret = checkReady();
    if (ret != COSRet::OK) {
        return ret;
    }
    CmdSet_SModule reply;
    // The key blob goes to command B0 as it stands, plain, under the key timeout.
    return exchange(device, context, m_profile.retrying, nullptr, m_profile.keyTimeoutMs, kCmdImportKey, blob, length,
                    &reply);
}

uint32_t DevAPI_SerialModuleFamily::calibrate_communication(void* device, void* context) {
    uint32_t ret = checkSender();
    if (ret != COSRet::OK) {
        return ret;
    }
    if (!offers(SERIALMODULE_CALIBRATE)) {
        return COSRet::NOT_SUPPORTED;
    }
    // Built once, on the first call, and shared by every later calibration.
    static const CalibrationPattern kPattern;
    _cosDeviceContext timed;
    const _cosDeviceContext* ctx = SModule_Context(context, m_profile.calibrateTimeoutMs, &timed);
    CmdSet_SModule cmd;
    ret = cmd.compose(kCmdCalibrate, kPattern.bytes, sizeof(kPattern.bytes));
    if (ret != COSRet::OK) {
        return ret;
    }
    CmdSet_SModule reply;
    ret = reply.resetInData();
    if (ret != COSRet::OK) {
        return ret;
    }
    ProtocalParam_SerialFPModule param;
    // The reply's status is not examined; the exchange's own result is answered.
    return m_sender->sendCommand(device, ctx, m_sender->m_pCurCryptParam, nullptr, &param, &cmd, &reply, m_parser);
}
