/*
 * Module commands shared by the module device families, each sent through a ModuleCommandPort:
 * filling the device-information record, the SM4-CBC session key and its IV, and signing. The
 * session key lives in the caller's own CmdCryptParam, and *active points at it only while a key
 * is in force. ModuleIV_Store puts the IV into own first. ModuleSessionKey_Install checks a new
 * key against that IV, wraps it under the built-in SM2 public key and installs it once the module
 * accepts; ModuleSessionKey_Off drops it.
 */
#include "COSAPI/device/ModuleDevice.h"

#include <cstring>
#include <vector>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSFeature_FPModule.h"
#include "COSAPI/DeviceIo/CommUtility/alg_sm2.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdCryptParam.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/ModuleFrame.h"
#include "COSAPI/device/DevAPI.h"
#include "COSAPI/device/SerialFPModuleDefaults.h"

namespace {

// Module commands.
constexpr uint8_t kCmdDeviceInfo = 0xA1;
constexpr uint8_t kCmdProductId = 0xA7;
constexpr uint8_t kCmdVersion = 0xA9;
constexpr uint8_t kCmdSign = 0xB4;
constexpr uint8_t kCmdSetKey = 0xB5;
constexpr uint8_t kCmdEnrollTimes = 0xB7;
constexpr uint8_t kCmdModuleData = 0xFC;

// Reply sizes.
constexpr uint64_t kDeviceInfoReplyMin = 38;
constexpr uint64_t kProductIdReplyMin = 64;

// Session key blocks: SM4-CBC.
constexpr _CmdCryptAlgID kSessionAlg = CMDCRYPT_ALG_SM4;
constexpr _CmdCryptMode kSessionMode = CMDCRYPT_MODE_CBC;

}  // namespace

uint32_t ModuleDevInfo_Fill(ModuleCommandPort& port, const ModuleDevInfoSource& source,
                            const COSFeature_FPModule* feature, unsigned int flags, _COSAPI_DevInfo* info) {
    CmdSet_SModule reply;
    uint32_t ret = COSRet::OK;

    // One A1 command answers all four fields. Each section below returns at its first failure,
    // leaving any fields already written in the record.
    if (flags & (COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_COSVERSION | COSAPI_DEVINFO_FPCAPACITY |
                 COSAPI_DEVINFO_FPSTARTINDEX)) {
        ret = port.send(kCmdDeviceInfo, nullptr, 0, &reply);
        if (ret != COSRet::OK) return ret;
        ByteReader r(reply.m_inData, reply.m_inDataLen);
        if (!r.need(kDeviceInfoReplyMin)) return r.status();
        unsigned char version[4];
        r.copy(version, sizeof(version));
        const uint8_t capacity = r.u8();
        const uint8_t startIndex = r.u8();
        const unsigned char* serial = r.bytes(COSAPI_DEVINFO_SERIALNUMBER_LEN);
        if (flags & COSAPI_DEVINFO_FPCAPACITY)
            info->ulMaxFPCount = source.capacityFromModule ? capacity : source.capacity;
        if (flags & COSAPI_DEVINFO_FPSTARTINDEX) {
            info->ulFPStartIndex = source.capacityFromModule ? startIndex : source.startIndex;
        }
        if (flags & COSAPI_DEVINFO_COSVERSION) {
            // The first version byte is raised by one before it is stored, so device bytes 01 02
            // 03 04 are stored as 02 02 03 04.
            version[0] = static_cast<unsigned char>(version[0] + 1);
            std::memcpy(&info->ulCOSVersion, version, sizeof(version));
        }
        if (flags & COSAPI_DEVINFO_SERIALNUMBER) {
            std::memcpy(info->pbSerialNumber, serial, COSAPI_DEVINFO_SERIALNUMBER_LEN);
        }
    }

    if (flags & (COSAPI_DEVINFO_ENROLLTIMES | COSAPI_DEVINFO_ENROLLPHASETIMES)) {
        // When the count comes from the module, its single byte fills both the enroll count and
        // the phase count.
        if (source.pressesFromModule) {
            ret = port.send(kCmdEnrollTimes, nullptr, 0, &reply);
            if (ret != COSRet::OK) return ret;
            ByteReader r(reply.m_inData, reply.m_inDataLen);
            const uint8_t presses = r.u8();
            if (!r.ok()) return r.status();
            info->ulEnrollTimes = presses;
            info->ulEnrollPhaseTimes = presses;
        } else {
            info->ulEnrollTimes = source.enrollTimes;
            info->ulEnrollPhaseTimes = source.enrollPhaseTimes;
        }
    }

    if (flags & COSAPI_DEVINFO_PRODUCTID) {
        if (source.productIdAlwaysByModule || (feature != nullptr && feature->m_customerQuery)) {
            ret = port.send(kCmdProductId, nullptr, 0, &reply);
            if (ret != COSRet::OK) return ret;
            ByteReader r(reply.m_inData, reply.m_inDataLen);
            // The reply must hold 64 bytes, but only its first two are read, high byte first: 12
            // 34 gives 0x1234.
            if (!r.need(kProductIdReplyMin)) return r.status();
            info->ulProductID = r.be16();
        } else {
            info->ulProductID = feature != nullptr ? feature->m_customerCode : COSFeature_FPModule::kNoCustomer;
        }
    }

    if (flags & COSAPI_DEVINFO_MODULEVERSION) {
        ret = port.send(kCmdVersion, nullptr, 0, &reply);
        if (ret != COSRet::OK) return ret;
        ByteReader r(reply.m_inData, reply.m_inDataLen);
        uint64_t textLen = 0;
        const unsigned char* text = r.rest(&textLen);
        // The text and its terminating zero must fit the record.
        if (!r.ok() || textLen >= COSAPI_DEVINFO_MODULEVERSION_LEN) return COSRet::RECEIVE_DATA_INVALID;
        // textLen is at most 127, so the zero lands no later than index 127.
        if (textLen > 0) std::memcpy(info->szModuleVersion, text, textLen);
        info->szModuleVersion[textLen] = '\0';
    }

    if (flags & COSAPI_DEVINFO_MODULEDATA) {
        ret = port.send(kCmdModuleData, nullptr, 0, &reply);
        if (ret != COSRet::OK) return ret;
        ByteReader r(reply.m_inData, reply.m_inDataLen);
        uint64_t dataLen = 0;
        const unsigned char* data = r.rest(&dataLen);
        if (!r.ok() || dataLen > COSAPI_DEVINFO_MODULEDATA_LEN) return COSRet::RECEIVE_DATA_INVALID;
        // Bytes the module does not send stay FF: 20 bytes of data leave the last 12 as FF.
        std::memset(info->pbModuleData, 0xFF, COSAPI_DEVINFO_MODULEDATA_LEN);
        if (dataLen > 0) std::memcpy(info->pbModuleData, data, dataLen);
    }
    return COSRet::OK;
}

void ModuleIV_Store(CmdCryptParam* own, const unsigned char* iv, uint64_t ivLength) {
    // An IV that does not fit the block's buffer is not stored.
    const unsigned char* given = ivLength > 0 ? iv : nullptr;
    const uint64_t length = ivLength <= CMDCRYPT_BUFFER_SIZE ? ivLength : 0;
    (void)own->setSymmKey(kSessionAlg, kSessionMode, nullptr, 0, given, length);
}

uint32_t ModuleSessionKey_Install(ModuleCommandPort& port, CmdCryptParam* own, CmdCryptParam** active,
                                  const unsigned char* key, unsigned long length) {
    if (length > CMDCRYPT_BUFFER_SIZE) return COSRet::DATA_LEN_ERROR;
    // The framer cannot encrypt under a short key or IV: once in force, such a
    // key would fail every later command while the module expects it.
    if (!ModuleFrame::cryptUsable(key, length, own->m_iv, own->m_ivLen)) return COSRet::ARGUMENTBAD;

    const unsigned char* pub = SerialFPModuleDefaults::kKeyWrapPublicKey;
    const size_t pubLen = sizeof(SerialFPModuleDefaults::kKeyWrapPublicKey);
    size_t cipherLen = 0;
    // The first call, with no output, only reports the wrapped length. The buffer is then sized to
    // it, with an allocation failure returned as a status by COSAPI_TryAlloc, and the second call
    // fills it.
    uint32_t ret = CommUtil_sm2_encrypt(pub, pubLen, key, length, nullptr, &cipherLen);
    if (ret != 0) return COSCommon_CommUtilRetConvert(ret);
    std::vector<unsigned char> cipher;
    ret = COSAPI_TryAlloc([&] { cipher.resize(cipherLen); });
    if (ret != COSRet::OK) return ret;
    ret = CommUtil_sm2_encrypt(pub, pubLen, key, length, cipher.data(), &cipherLen);
    if (ret != 0) return COSCommon_CommUtilRetConvert(ret);

    CmdSet_SModule reply;
    // The B5 command goes out while own still holds its previous state, so it is framed as before.
    // own takes the new key, and *active points at it, only after the module has accepted.
    ret = port.send(kCmdSetKey, cipher.data(), cipherLen, &reply);
    if (ret != COSRet::OK) return ret;
    ret = own->setSymmKey(kSessionAlg, kSessionMode, key, length, nullptr, 0);
    if (ret != COSRet::OK) return ret;
    *active = own;
    return COSRet::OK;
}

void ModuleSessionKey_Off(CmdCryptParam* own, CmdCryptParam** active) {
    *active = nullptr;
    own->clearKey();
}

uint32_t ModuleSign(ModuleCommandPort& port, const unsigned char* data, unsigned long length, unsigned char* signature,
                    unsigned long* signatureLength) {
    CmdSet_SModule reply;
    uint32_t ret = port.send(kCmdSign, data, length, &reply);
    if (ret != COSRet::OK) return ret;
    // The signature is the whole reply data, handed to copyReplyOut with the caller's buffer and
    // length.
    return DevAPI::copyReplyOut(reply.m_inData, reply.m_inDataLen, signature, signatureLength);
}
