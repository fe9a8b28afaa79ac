#include "COSAPI/device/DevAPI_FPDiskCommon.h"

#include <cstring>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"

DevAPI_FPDiskCommon::DevAPI_FPDiskCommon(BaseAPIEx_TulmQX* sender, const CmdCryptParam* commandKey,
                                         unsigned int supported)
    : DevAPI_SectorDisk(sender, commandKey), m_supported(supported), m_simpleDisk(COSAPI_New<BaseAPIEx_SimpleDisk>()) {}

DevAPI_FPDiskCommon::~DevAPI_FPDiskCommon() = default;

uint32_t DevAPI_FPDiskCommon::getSupportedDevInfo(unsigned int* mask) {
    if (mask == nullptr) return COSRet::ARGUMENTBAD;
    *mask = m_supported;
    return COSRet::OK;
}

uint32_t DevAPI_FPDiskCommon::getDeviceInfo(void* device, void* context, unsigned int flags, _COSAPI_DevInfo* info) {
    uint32_t ret = checkReady(info);
    if (ret == COSRet::OK) ret = checkDevInfoFlags(flags);
    if (ret != COSRet::OK) return ret;
    if ((flags & COSAPI_DEVINFO_SERIALNUMBER) != 0) {
        ret = readSerialNumber(device, context, info);
        if (ret != COSRet::OK) return ret;
    }
    if ((flags & (COSAPI_DEVINFO_COSVERSION | COSAPI_DEVINFO_DEVICETEXT)) != 0) {
        ret = readVersion(device, context, info);
        if (ret != COSRet::OK) return ret;
    }
    if ((flags & COSAPI_DEVINFO_MODULEVERSION) != 0) {
        CmdSet_Ostrel reply;
        ret = ostrelCommand(device, context, m_commandKey, kCmdModuleVersion, nullptr, 0, &reply);
        if (ret != COSRet::OK) return ret;
        // A text up to its first NUL or the end of the data.
        const void* nul = memchr(reply.m_inData, 0, reply.m_inDataLen);
        const uint64_t length =
            nul != nullptr ? static_cast<const unsigned char*>(nul) - reply.m_inData : reply.m_inDataLen;
        if (length > sizeof(info->szModuleVersion) - 1) return COSRet::RECEIVE_DATA_INVALID;
        memcpy(info->szModuleVersion, reply.m_inData, length);
        info->szModuleVersion[length] = '\0';
    }
    if ((flags & COSAPI_DEVINFO_EXTINFO) != 0) {
        CmdSet_Ostrel reply;
        ret = ostrelCommand(device, context, m_commandKey, kCmdExtInfo, nullptr, 0, &reply);
        if (ret != COSRet::OK) return ret;
        if (reply.m_inDataLen > kMaxExtInfo) return COSRet::BUFFER_TOO_SMALL;
        memset(info->pbExtInfo, 0, sizeof(info->pbExtInfo));
        if (reply.m_inDataLen > 0) memcpy(info->pbExtInfo, reply.m_inData, reply.m_inDataLen);
    }
    return COSRet::OK;
}

uint32_t DevAPI_FPDiskCommon::formatDevice(void* device, void* context, unsigned char, const unsigned char*,
                                           unsigned long) {
    const uint32_t ret = checkReady();
    if (ret != COSRet::OK) return ret;
    CmdSet_Ostrel reply;
    return ostrelCommand(device, context, m_commandKey, kCmdFormat, nullptr, 0, &reply);
}

uint32_t DevAPI_FPDiskCommon::getChallenge(void* device, void* context, unsigned char* out, unsigned long* length) {
    return readChallenge(device, context, out, length);
}

uint32_t DevAPI_FPDiskCommon::handshake() {
    return checkReady();
}

uint32_t DevAPI_FPDiskCommon::onClearCOS(void* device, void* context) {
    return diskToLoader(device, context);
}

uint32_t DevAPI_FPDiskCommon::onExternalAuth(void* device, void* context, unsigned long keyIndex) {
    return externalAuth(device, context, keyIndex);
}

uint32_t DevAPI_FPDiskCommon::onWriteISO(void* device, void* context, const DevAPI_ISOWriteArgs& args) {
    return isoWrite(device, context, args);
}

uint32_t DevAPI_FPDiskCommon::onReadISO(void* device, void* context, const DevAPI_ISOReadArgs& args) {
    return isoRead(device, context, args);
}

uint32_t DevAPI_FPDiskCommon::openVendorMode(void* device, void* context) {
    const uint32_t ret = connectThirdParty(device, context);
    if (ret == COSRet::OK) CommUtil_Sleep(m_openPauseMs);
    return ret;
}
