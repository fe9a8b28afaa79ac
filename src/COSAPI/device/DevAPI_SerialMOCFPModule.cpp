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
constexpr uint8_t kCmdClear = 0xFE;

// Time-outs of the commands that set their own (milliseconds).
constexpr uint32_t kInfoTimeoutMs = 300;
constexpr uint32_t kFormatTimeoutMs = 1000;
constexpr uint32_t kKeyTimeoutMs = 800;
constexpr uint32_t kCalibrateTimeoutMs = 300;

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
    unsigned char bytes[DevAPI_SerialMOCFPModule::kCalibrationLength];
    CalibrationPattern() {
        for (size_t i = 0; i < sizeof(bytes); i += 2) {
            bytes[i] = 0x55;
            bytes[i + 1] = 0xAA;
        }
    }
};

}  // namespace

// The feature record is needed from the first operation on: without memory
// for it the object is not built (COSAPI_New answers null).
DevAPI_SerialMOCFPModule::DevAPI_SerialMOCFPModule(BaseAPIEx_SerialFPModule* sender, uint32_t cosType)
    : DevAPI_SerialMOCFPModulePure(sender), m_feature(new COSFeature_FPModule()), m_cosType(cosType) {}

DevAPI_SerialMOCFPModule::~DevAPI_SerialMOCFPModule() {
    delete m_feature;
}

uint32_t DevAPI_SerialMOCFPModule::exchange(void* device, void* context, bool retrying, const CmdCryptParam* crypt,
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

uint32_t DevAPI_SerialMOCFPModule::getSupportedDevInfo(unsigned int* mask) {
    if (mask == nullptr) {
        return COSRet::ARGUMENTBAD;
    }
    *mask = kSupportedDevInfo;
    return COSRet::OK;
}

uint32_t DevAPI_SerialMOCFPModule::getDeviceInfo(void* device, void* context, unsigned int flags,
                                                 _COSAPI_DevInfo* info) {
    uint32_t ret = checkReady(info);
    if (ret == COSRet::OK) {
        ret = checkDevInfoFlags(flags);
    }
    if (ret != COSRet::OK) {
        return ret;
    }
    const CmdCryptParam* crypt = m_sender->m_pCurCryptParam;
    CmdSet_SModule reply;

    if (flags & (COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_COSVERSION | COSAPI_DEVINFO_FPCAPACITY |
                 COSAPI_DEVINFO_FPSTARTINDEX)) {
        ret = exchange(device, context, true, crypt, kInfoTimeoutMs, kCmdDeviceInfo, nullptr, 0, &reply);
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
        if (flags & COSAPI_DEVINFO_FPCAPACITY) {
            info->ulMaxFPCount = capacity;
        }
        if (flags & COSAPI_DEVINFO_FPSTARTINDEX) {
            info->ulFPStartIndex = startIndex;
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
        ret = exchange(device, context, true, crypt, kInfoTimeoutMs, kCmdEnrollTimes, nullptr, 0, &reply);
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

    if (flags & COSAPI_DEVINFO_PRODUCTID) {
        if (m_feature != nullptr && m_feature->m_customerQuery) {
            ret = exchange(device, context, false, crypt, kInfoTimeoutMs, kCmdProductId, nullptr, 0, &reply);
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
        ret = exchange(device, context, false, crypt, kInfoTimeoutMs, kCmdVersion, nullptr, 0, &reply);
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

uint32_t DevAPI_SerialMOCFPModule::initdevice(void* device, void* context, const unsigned char* name,
                                              unsigned long length) {
    uint32_t ret = checkReady();
    if (ret != COSRet::OK) {
        return ret;
    }
    ret = m_sender->initCommunicateMutex(reinterpret_cast<const char*>(name), length);
    if (ret != COSRet::OK) {
        return ret;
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
    ret = exchange(device, context, true, nullptr, kInfoTimeoutMs, kCmdGetIV, nullptr, 0, &reply);
    if (ret != COSRet::OK) {
        return ret;
    }
    // An IV that does not fit the block's buffer is not stored.
    const unsigned char* iv = reply.m_inDataLen > 0 ? reply.m_inData : nullptr;
    uint64_t ivLen = reply.m_inDataLen <= CMDCRYPT_BUFFER_SIZE ? reply.m_inDataLen : 0;
    m_sender->m_cmdCryptParam.setSymmKey(kSessionAlg, kSessionMode, nullptr, 0, iv, ivLen);
    return COSRet::OK;
}

uint32_t DevAPI_SerialMOCFPModule::formatDevice(void* device, void* context, unsigned char, const unsigned char*,
                                                unsigned long) {
    uint32_t ret = checkReady();
    if (ret != COSRet::OK) {
        return ret;
    }
    CmdSet_SModule reply;
    return exchange(device, context, true, m_sender->m_pCurCryptParam, kFormatTimeoutMs, kCmdFormat, nullptr, 0,
                    &reply);
}

uint32_t DevAPI_SerialMOCFPModule::signWithSM2(void* device, void* context, const unsigned char* data,
                                               unsigned long length, unsigned char* signature,
                                               unsigned long* signatureLength) {
    uint32_t ret = checkReady(signatureLength);
    if (ret != COSRet::OK) {
        return ret;
    }
    CmdSet_SModule reply;
    ret = exchange(device, context, true, m_sender->m_pCurCryptParam, kKeyTimeoutMs, kCmdSign, data, length, &reply);
    if (ret != COSRet::OK) {
        return ret;
    }
    return copyReplyOut(reply.m_inData, reply.m_inDataLen, signature, signatureLength);
}

uint32_t DevAPI_SerialMOCFPModule::onClearCOS(void* device, void* context) {
    return clearUserCOS(device, context);
}

uint32_t DevAPI_SerialMOCFPModule::clearUserCOS(void* device, void* context) {
    uint32_t ret = checkSender();
    if (ret != COSRet::OK) {
        return ret;
    }
    CmdSet_SModule reply;
    return exchange(device, context, true, m_sender->m_pCurCryptParam, 0, kCmdClear,
                    SerialFPModuleDefaults::kClearGuard, sizeof(SerialFPModuleDefaults::kClearGuard), &reply);
}

uint32_t DevAPI_SerialMOCFPModule::onWriteSN(void* device, void* context, const DevAPI_DataArgs& args) {
    return writeSN(device, context, args.data, args.length);
}

uint32_t DevAPI_SerialMOCFPModule::writeSN(void* device, void* context, const unsigned char* data,
                                           unsigned long length) {
    uint32_t ret = checkReady(data);
    if (ret != COSRet::OK) {
        return ret;
    }
    CmdSet_SModule reply;
    return exchange(device, context, true, nullptr, 0, kCmdWriteSN, data, length, &reply);
}

uint32_t DevAPI_SerialMOCFPModule::switchSerialParameter(void* device, void* context, unsigned int baudRate,
                                                         unsigned char, unsigned char, unsigned char, unsigned char) {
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
    return exchange(device, context, true, m_sender->m_pCurCryptParam, 0, kCmdSwitchBaud, &code, 1, &reply);
}

uint32_t DevAPI_SerialMOCFPModule::setCommCryptKey(void* device, void* context, const unsigned char* key,
                                                   unsigned long length) {
    uint32_t ret = checkReady();
    if (ret != COSRet::OK) {
        return ret;
    }
    if (key == nullptr || length == 0) {
        m_sender->m_pCurCryptParam = nullptr;
        return COSRet::OK;
    }
    // The module must hold the key before frames go encrypted under it; a
    // module that cannot take it keeps plain frames.
    const COSFeature_FPModule* feature = m_sender->m_pFeature;
    if (feature == nullptr || !feature->m_sm2CommKey) {
        return COSRet::NOT_SUPPORTED;
    }
    if (length > CMDCRYPT_BUFFER_SIZE) {
        return COSRet::DATA_LEN_ERROR;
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
    ret = exchange(device, context, true, nullptr, kKeyTimeoutMs, kCmdSetKey, cipher.data(), cipherLen, &reply);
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

uint32_t DevAPI_SerialMOCFPModule::importCommCryptKey(void* device, void* context, const unsigned char* blob,
                                                      unsigned long length) {
    uint32_t ret = checkReady();
    if (ret != COSRet::OK) {
        return ret;
    }
    CmdSet_SModule reply;
    return exchange(device, context, true, nullptr, kKeyTimeoutMs, kCmdImportKey, blob, length, &reply);
}

uint32_t DevAPI_SerialMOCFPModule::calibrate_communication(void* device, void* context) {
    uint32_t ret = checkSender();
    if (ret != COSRet::OK) {
        return ret;
    }
    static const CalibrationPattern kPattern;
    const _cosDeviceContext* ctx = static_cast<const _cosDeviceContext*>(context);
    _cosDeviceContext timed;
    BaseAPIEx::init_cosctx(ctx, &timed);
    timed.timeoutFlag = 1;
    timed.timeoutMs = kCalibrateTimeoutMs;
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
