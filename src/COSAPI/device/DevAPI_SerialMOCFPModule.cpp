#include "COSAPI/device/DevAPI_SerialMOCFPModule.h"

#include <cstring>
#include <new>
#include <vector>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSFeature_FPModule.h"
#include "COSAPI/DeviceIo/CommUtility/alg_sm2.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/RecvParser_SModule.h"
#include "COSAPI/device/SerialFPModuleDefaults.h"

namespace {

// Module commands.
constexpr uint8_t kCmdSwitchBaud = 0xA0;
constexpr uint8_t kCmdDeviceInfo = 0xA1;
constexpr uint8_t kCmdWriteSN = 0xA2;
constexpr uint8_t kCmdCalibrate = 0xA5;
constexpr uint8_t kCmdProductId = 0xA7;
constexpr uint8_t kCmdVersion = 0xA9;
constexpr uint8_t kCmdImportKey = 0xB0;
constexpr uint8_t kCmdGetIV = 0xB1;
constexpr uint8_t kCmdFormat = 0xB2;
constexpr uint8_t kCmdSign = 0xB4;
constexpr uint8_t kCmdSetKey = 0xB5;
constexpr uint8_t kCmdEnrollTimes = 0xB7;
constexpr uint8_t kCmdToLoader = 0xFD;
constexpr uint8_t kCmdClear = 0xFE;

// Reply sizes.
constexpr uint64_t kDeviceInfoReplyMin = 38;
constexpr uint64_t kProductIdReplyMin = 64;

// Session key blocks: SM4-CBC.
constexpr _CmdCryptAlgID kSessionAlg = CMDCRYPT_ALG_SM4;
constexpr _CmdCryptMode kSessionMode = CMDCRYPT_MODE_CBC;

constexpr unsigned int kSupportedDevInfo = COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_COSVERSION |
                                           COSAPI_DEVINFO_FPCAPACITY | COSAPI_DEVINFO_FPSTARTINDEX |
                                           COSAPI_DEVINFO_MODULEVERSION | COSAPI_DEVINFO_ENROLLTIMES |
                                           COSAPI_DEVINFO_PRODUCTID | COSAPI_DEVINFO_ENROLLPHASETIMES;
static_assert(kSupportedDevInfo == 0x169818u, "supported device information");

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
    SerialFPModuleDefaults::kClearGuard,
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

DevAPI_SerialModuleFamily::~DevAPI_SerialModuleFamily() {
    delete m_feature;
}

uint32_t DevAPI_SerialModuleFamily::exchange(void* device, void* context, bool retrying, const CmdCryptParam* crypt,
                                             uint32_t timeoutMs, uint8_t command, const unsigned char* data,
                                             unsigned long length, CmdSet_SModule* reply) {
    const _cosDeviceContext* ctx = static_cast<const _cosDeviceContext*>(context);
    _cosDeviceContext timed;
    if (timeoutMs != 0) {
        BaseAPIEx::init_cosctx(ctx, &timed);
        timed.timeoutFlag = 1;
        timed.timeoutMs = timeoutMs;
        ctx = &timed;
    }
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
    const CmdCryptParam* crypt = m_sender->m_pCurCryptParam;
    const uint32_t timeoutMs = m_profile.infoTimeoutMs;
    CmdSet_SModule reply;

    if (flags & (COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_COSVERSION | COSAPI_DEVINFO_FPCAPACITY |
                 COSAPI_DEVINFO_FPSTARTINDEX)) {
        ret = exchange(device, context, m_profile.retrying, crypt, timeoutMs, kCmdDeviceInfo, nullptr, 0, &reply);
        if (ret != COSRet::OK) {
            return ret;
        }
        ByteReader r(reply.m_inData, reply.m_inDataLen);
        if (!r.need(kDeviceInfoReplyMin)) {
            return r.status();
        }
        unsigned char version[4];
        r.copy(version, sizeof(version));
        const uint8_t capacity = r.u8();
        const uint8_t startIndex = r.u8();
        const unsigned char* serial = r.bytes(COSAPI_DEVINFO_SERIALNUMBER_LEN);
        const bool fixed = m_profile.fixedCapacity != 0;
        if (flags & COSAPI_DEVINFO_FPCAPACITY) {
            info->ulMaxFPCount = fixed ? m_profile.fixedCapacity : capacity;
        }
        if (flags & COSAPI_DEVINFO_FPSTARTINDEX) {
            info->ulFPStartIndex = fixed ? m_profile.fixedStartIndex : startIndex;
        }
        if (flags & COSAPI_DEVINFO_COSVERSION) {
            version[0] = static_cast<unsigned char>(version[0] + 1);
            std::memcpy(&info->ulCOSVersion, version, sizeof(version));
        }
        if (flags & COSAPI_DEVINFO_SERIALNUMBER) {
            std::memcpy(info->pbSerialNumber, serial, COSAPI_DEVINFO_SERIALNUMBER_LEN);
        }
    }

    if (flags & (COSAPI_DEVINFO_ENROLLTIMES | COSAPI_DEVINFO_ENROLLPHASETIMES)) {
        if (m_profile.enrollTimes != 0) {
            info->ulEnrollTimes = m_profile.enrollTimes;
            info->ulEnrollPhaseTimes = m_profile.enrollPhaseTimes;
        } else {
            ret = exchange(device, context, m_profile.retrying, crypt, timeoutMs, kCmdEnrollTimes, nullptr, 0, &reply);
            if (ret != COSRet::OK) {
                return ret;
            }
            ByteReader r(reply.m_inData, reply.m_inDataLen);
            const uint8_t presses = r.u8();
            if (!r.ok()) {
                return r.status();
            }
            info->ulEnrollTimes = presses;
            info->ulEnrollPhaseTimes = presses;
        }
    }

    if (flags & COSAPI_DEVINFO_PRODUCTID) {
        if (m_feature != nullptr && m_feature->m_customerQuery) {
            ret = exchange(device, context, false, crypt, timeoutMs, kCmdProductId, nullptr, 0, &reply);
            if (ret != COSRet::OK) {
                return ret;
            }
            ByteReader r(reply.m_inData, reply.m_inDataLen);
            if (!r.need(kProductIdReplyMin)) {
                return r.status();
            }
            info->ulProductID = r.be16();
        } else {
            info->ulProductID = m_feature != nullptr ? m_feature->m_customerCode : COSFeature_FPModule::kNoCustomer;
        }
    }

    if (flags & COSAPI_DEVINFO_MODULEVERSION) {
        ret = exchange(device, context, false, crypt, timeoutMs, kCmdVersion, nullptr, 0, &reply);
        if (ret != COSRet::OK) {
            return ret;
        }
        ByteReader r(reply.m_inData, reply.m_inDataLen);
        uint64_t textLen = 0;
        const unsigned char* text = r.rest(&textLen);
        // The text and its terminating zero must fit the record.
        if (!r.ok() || textLen >= COSAPI_DEVINFO_MODULEVERSION_LEN) {
            return COSRet::RECEIVE_DATA_INVALID;
        }
        if (textLen > 0) {
            std::memcpy(info->szModuleVersion, text, textLen);
        }
        info->szModuleVersion[textLen] = '\0';
    }
    return COSRet::OK;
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
    ret = m_sender->initCommunicateMutex(reinterpret_cast<const char*>(name), length);
    if (ret != COSRet::OK) {
        return ret;
    }
    if (m_profile.calibrateAtConnect) {
        ret = calibrate_communication(device, context);
        if (ret != COSRet::OK) {
            return ret;
        }
    }

    _COSAPI_DevInfo info;
    std::memset(&info, 0, sizeof(info));
    ret = getDeviceInfo(device, context, COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_COSVERSION, &info);
    if (ret != COSRet::OK) {
        return ret;
    }
    ret = m_feature->setFeatures(m_cosType, reinterpret_cast<const unsigned char*>(&info.ulCOSVersion),
                                 sizeof(info.ulCOSVersion), info.pbSerialNumber + 16, 16);
    if (ret != COSRet::OK) {
        return ret;
    }
    m_sender->m_pFeature = m_feature;

    CmdSet_SModule reply;
    ret =
        exchange(device, context, m_profile.retrying, nullptr, m_profile.infoTimeoutMs, kCmdGetIV, nullptr, 0, &reply);
    if (ret != COSRet::OK) {
        return ret;
    }
    // An IV that does not fit the block's buffer is not stored.
    const unsigned char* iv = reply.m_inDataLen > 0 ? reply.m_inData : nullptr;
    uint64_t ivLen = reply.m_inDataLen <= CMDCRYPT_BUFFER_SIZE ? reply.m_inDataLen : 0;
    m_sender->m_cmdCryptParam.setSymmKey(kSessionAlg, kSessionMode, nullptr, 0, iv, ivLen);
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
    CmdSet_SModule reply;
    ret = exchange(device, context, m_profile.retrying, m_sender->m_pCurCryptParam, m_profile.keyTimeoutMs, kCmdSign,
                   data, length, &reply);
    if (ret != COSRet::OK) {
        return ret;
    }
    return copyReplyOut(reply.m_inData, reply.m_inDataLen, signature, signatureLength);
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
    if (!offers(SERIALMODULE_CLEAR)) {
        return COSRet::NOT_SUPPORTED;
    }
    CmdSet_SModule reply;
    return exchange(device, context, m_profile.retrying, m_sender->m_pCurCryptParam, 0, kCmdClear, m_profile.clearGuard,
                    sizeof(SerialFPModuleDefaults::kClearGuard), &reply);
}

uint32_t DevAPI_SerialModuleFamily::onToLoader(void* device, void* context, unsigned int mode) {
    if (!offers(SERIALMODULE_TOLOADER)) {
        return DevAPI::onToLoader(device, context, mode);
    }
    if (mode != DEVAPI_TOLOADER_V1) {
        return COSRet::ARGUMENTBAD;
    }
    return fpModuleToLoader(device, context);
}

uint32_t DevAPI_SerialModuleFamily::fpModuleToLoader(void* device, void* context) {
    if (!m_profile.toLoaderReply) {
        return DevAPI_SerialMOCFPModulePure::fpModuleToLoader(device, context);
    }
    uint32_t ret = checkReady();
    if (ret != COSRet::OK) {
        return ret;
    }
    // The module answers before it leaves for its loader.
    CmdSet_SModule reply;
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
    if (key == nullptr || length == 0) {
        m_sender->m_pCurCryptParam = nullptr;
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
        return m_profile.keyIgnoredWithoutWrap ? uint32_t(COSRet::OK) : uint32_t(COSRet::NOT_SUPPORTED);
    }

    size_t cipherLen = 0;
    ret = CommUtil_sm2_encrypt(SerialFPModuleDefaults::kKeyWrapPublicKey,
                               sizeof(SerialFPModuleDefaults::kKeyWrapPublicKey), key, length, nullptr, &cipherLen);
    if (ret != 0) {
        return COSCommon_CommUtilRetConvert(ret);
    }
    std::vector<unsigned char> cipher;
    ret = COSAPI_TryAlloc([&] { cipher.resize(cipherLen); });
    if (ret != COSRet::OK) {
        return ret;
    }
    ret =
        CommUtil_sm2_encrypt(SerialFPModuleDefaults::kKeyWrapPublicKey,
                             sizeof(SerialFPModuleDefaults::kKeyWrapPublicKey), key, length, cipher.data(), &cipherLen);
    if (ret != 0) {
        return COSCommon_CommUtilRetConvert(ret);
    }

    CmdSet_SModule reply;
    ret = exchange(device, context, m_profile.retrying, nullptr, m_profile.keyTimeoutMs, kCmdSetKey, cipher.data(),
                   cipherLen, &reply);
    if (ret != COSRet::OK) {
        return ret;
    }
    ret = m_sender->m_cmdCryptParam.setSymmKey(kSessionAlg, kSessionMode, key, length, nullptr, 0);
    if (ret != COSRet::OK) {
        return ret;
    }
    m_sender->m_pCurCryptParam = &m_sender->m_cmdCryptParam;
    return COSRet::OK;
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
    static const CalibrationPattern kPattern;
    const _cosDeviceContext* ctx = static_cast<const _cosDeviceContext*>(context);
    _cosDeviceContext timed;
    BaseAPIEx::init_cosctx(ctx, &timed);
    timed.timeoutFlag = 1;
    timed.timeoutMs = m_profile.calibrateTimeoutMs;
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
    return m_sender->sendCommand(device, &timed, m_sender->m_pCurCryptParam, nullptr, &param, &cmd, &reply, m_parser);
}
