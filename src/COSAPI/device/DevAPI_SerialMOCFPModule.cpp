#include "COSAPI/device/DevAPI_SerialMOCFPModule.h"

#include <cstring>

#include "COSAPI/COSCommon.h"
#include "COSAPI/COSFeature_FPModule.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/RecvParser_SModule.h"
#include "COSAPI/device/ModuleDevice.h"
#include "COSAPI/device/SerialFPModuleDefaults.h"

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
constexpr uint8_t kCmdClear = 0xFE;

// Time-outs of the commands that set their own (milliseconds).
constexpr uint32_t kInfoTimeoutMs = 300;
constexpr uint32_t kFormatTimeoutMs = 1000;
constexpr uint32_t kKeyTimeoutMs = 800;
constexpr uint32_t kCalibrateTimeoutMs = 300;

constexpr unsigned int kSupportedDevInfo = COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_COSVERSION |
                                           COSAPI_DEVINFO_FPCAPACITY | COSAPI_DEVINFO_FPSTARTINDEX |
                                           COSAPI_DEVINFO_MODULEVERSION | COSAPI_DEVINFO_ENROLLTIMES |
                                           COSAPI_DEVINFO_PRODUCTID | COSAPI_DEVINFO_ENROLLPHASETIMES;
static_assert(kSupportedDevInfo == 0x169818u, "supported device information");

// Capacity, start index and press counts come from the module.
constexpr ModuleDevInfoSource kDevInfoSource = {true, 0, 0, true, 0, 0, false};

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
    _cosDeviceContext timed;
    const _cosDeviceContext* ctx = ModuleDevice_Context(context, timeoutMs, &timed);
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
    // 0xA1 and 0xB7 go through the retrying exchange, the others through the plain one.
    const CmdCryptParam* crypt = m_sender->m_pCurCryptParam;
    auto port = ModuleCommandPortFrom(
        [&](uint8_t command, const unsigned char* data, unsigned long length, CmdSet_SModule* reply) {
            const bool retrying = command == kCmdDeviceInfo || command == kCmdEnrollTimes;
            return exchange(device, context, retrying, crypt, kInfoTimeoutMs, command, data, length, reply);
        });
    return ModuleDevInfo_Fill(port, kDevInfoSource, m_feature, flags, info);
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
    ModuleIV_Store(&m_sender->m_cmdCryptParam, reply.m_inData, reply.m_inDataLen);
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
    auto port = ModuleCommandPortFrom([&](uint8_t command, const unsigned char* bytes, unsigned long count,
                                          CmdSet_SModule* reply) {
        return exchange(device, context, true, m_sender->m_pCurCryptParam, kKeyTimeoutMs, command, bytes, count, reply);
    });
    return ModuleSign(port, data, length, signature, signatureLength);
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
        ModuleSessionKey_Off(&m_sender->m_cmdCryptParam, &m_sender->m_pCurCryptParam);
        return COSRet::OK;
    }
    // The module must hold the key before frames go encrypted under it; a
    // module that cannot take it keeps plain frames.
    const COSFeature_FPModule* feature = m_sender->m_pFeature;
    if (feature == nullptr || !feature->m_sm2CommKey) {
        return COSRet::NOT_SUPPORTED;
    }
    auto port = ModuleCommandPortFrom(
        [&](uint8_t command, const unsigned char* data, unsigned long count, CmdSet_SModule* reply) {
            return exchange(device, context, true, nullptr, kKeyTimeoutMs, command, data, count, reply);
        });
    return ModuleSessionKey_Install(port, &m_sender->m_cmdCryptParam, &m_sender->m_pCurCryptParam, key, length);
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
    _cosDeviceContext timed;
    const _cosDeviceContext* ctx = ModuleDevice_Context(context, kCalibrateTimeoutMs, &timed);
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
