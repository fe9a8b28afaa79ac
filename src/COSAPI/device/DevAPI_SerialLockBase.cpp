/*
 * Shared lock-module plumbing: the switch to the loader and every lock command go through
 * lockCommand, which wraps the sender's exchange. The guard code is held by reference, so the
 * array a subclass passes must outlive the object.
 */
#include "COSAPI/device/DevAPI_SerialLockBase.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdSet_LockModule.h"
#include "COSAPI/device/LockCommand.h"

DevAPI_SerialLockBase::DevAPI_SerialLockBase(BaseAPIEx_SerialLockFPModule* sender, const unsigned char (&guard)[4])
    : DevAPI_WithPassThrough(sender), m_guard(guard) {}

DevAPI_SerialLockBase::~DevAPI_SerialLockBase() = default;

uint32_t DevAPI_SerialLockBase::onToLoader(void* device, void* context, unsigned int mode) {
    // checkToLoaderV1 gets the sender check's result together with the mode; only an OK result
    // lets command FE go out.
    const uint32_t ret = checkToLoaderV1(checkSender(), mode);
    return ret != COSRet::OK ? ret : fpModuleToLoader(device, context);
}

uint32_t DevAPI_SerialLockBase::fpModuleToLoader(void* device, void* context) {
    return lockCommand(device, context, kToLoaderTimeoutMs, kCmdToLoader, m_guard, sizeof(m_guard));
}

uint32_t DevAPI_SerialLockBase::lockCommand(void* device, void* context, uint64_t timeoutMs, uint8_t cmd,
                                            const unsigned char* data, uint64_t length, CmdSet_LockModule* reply) {
    const uint32_t ret = checkReady();
    if (ret != COSRet::OK) {
        return ret;
    }
    return LockCommand_Send(
        context, timeoutMs, cmd, data, length, reply,
        [&](const _cosDeviceContext* local, const CmdSet_LockModule& request, CmdSet_LockModule* ack) {
            ProtocalParam_SerialLockFPModule param;
            // Each exchange reads the sender's current crypt parameter at send time, so frames
            // follow whatever session key is active then.
            return m_sender->sendCommand(device, local, m_sender->m_pCurCryptParam, nullptr, &param, &request, ack);
        });
}
