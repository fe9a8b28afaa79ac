#include "COSAPI/device/DevAPI_SerialLockBase.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdSet_LockModule.h"

namespace {
const unsigned char kAddress[4] = {0xFF, 0xFF, 0xFF, 0xFF};
}  // namespace

DevAPI_SerialLockBase::DevAPI_SerialLockBase(BaseAPIEx_SerialLockFPModule* sender, const unsigned char (&guard)[4])
    : DevAPI_WithPassThrough(sender), m_guard(guard) {}

DevAPI_SerialLockBase::~DevAPI_SerialLockBase() = default;

uint32_t DevAPI_SerialLockBase::onToLoader(void* device, void* context, unsigned int mode) {
    const uint32_t ret = checkToLoaderV1(checkSender(), mode);
    return ret != COSRet::OK ? ret : fpModuleToLoader(device, context);
}

uint32_t DevAPI_SerialLockBase::fpModuleToLoader(void* device, void* context) {
    return lockCommand(device, context, kToLoaderTimeoutMs, kCmdToLoader, m_guard, sizeof(m_guard));
}

uint32_t DevAPI_SerialLockBase::lockCommand(void* device, void* context, uint64_t timeoutMs, uint8_t cmd,
                                            const unsigned char* data, uint64_t length, CmdSet_LockModule* reply) {
    uint32_t ret = checkReady();
    if (ret != COSRet::OK) {
        return ret;
    }
    _cosDeviceContext local;
    ret = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(context), &local);
    if (ret != COSRet::OK) {
        return ret;
    }
    if (timeoutMs != 0) {
        local.timeoutFlag = 1;
        local.timeoutMs = timeoutMs;
    }
    CmdSet_LockModule request;
    ret = request.compose_package(CmdSet_LockModule::PACKAGE_COMMAND, kAddress, cmd, data, length);
    if (ret != COSRet::OK) {
        return ret;
    }
    CmdSet_LockModule own;
    CmdSet_LockModule* ack = reply != nullptr ? reply : &own;
    ProtocalParam_SerialLockFPModule param;
    ret = m_sender->sendCommand(device, &local, m_sender->m_pCurCryptParam, nullptr, &param, &request, ack);
    if (ret != COSRet::OK) {
        return ret;
    }
    return RecvParser_LockModule::receiveData2COSRet(ack->m_cmd);
}
