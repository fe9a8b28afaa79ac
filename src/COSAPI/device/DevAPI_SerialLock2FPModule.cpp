/*
 * Device information of the second serial lock module. The version request goes through
 * DevAPI_SerialLockBase's shared lockCommand, and the bytes of its reply become the version text.
 */
#include "COSAPI/device/DevAPI_SerialLock2FPModule.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdSet_LockModule.h"
#include "COSAPI/device/SerialFPModuleDefaults.h"

DevAPI_SerialLock2FPModule::DevAPI_SerialLock2FPModule(BaseAPIEx_SerialLockFPModule* sender)
    : DevAPI_SerialLockBase(sender, SerialFPModuleDefaults::kToLoaderGuard) {}

DevAPI_SerialLock2FPModule::~DevAPI_SerialLock2FPModule() = default;

uint32_t DevAPI_SerialLock2FPModule::getSupportedDevInfo(unsigned int* mask) {
    if (mask == nullptr) {
        return COSRet::ARGUMENTBAD;
    }
    *mask = COSAPI_DEVINFO_MODULEVERSION;
    return COSRet::OK;
}

uint32_t DevAPI_SerialLock2FPModule::getDeviceInfo(void* device, void* context, unsigned int flags,
                                                   _COSAPI_DevInfo* info) {
    uint32_t ret = checkReady(info);
    if (ret == COSRet::OK) {
        ret = checkDevInfoFlags(flags);
    }
    // A valid request without the version bit answers OK and sends nothing, so info is left as the
    // caller gave it.
    if (ret != COSRet::OK || (flags & COSAPI_DEVINFO_MODULEVERSION) == 0) {
        return ret;
    }
    CmdSet_LockModule reply;
    ret = lockCommand(device, context, kInfoTimeoutMs, kCmdVersion, nullptr, 0, &reply);
    if (ret != COSRet::OK) {
        return ret;
    }
    // The whole data vector of the acknowledge, with its size, is handed on as the version text.
    return setModuleVersion(info, reply.m_dataVec.data(), reply.m_dataVec.size());
}
