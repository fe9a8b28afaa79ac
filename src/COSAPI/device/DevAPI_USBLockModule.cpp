/*
 * Drives the USB lock module with lock command packages. fpModuleToLoader and clearUserCOS both go
 * through lockCommand, which checks the sender and lets LockCommand_Send build the package and
 * call back for the exchange. Device information is not offered.
 */
#include "COSAPI/device/DevAPI_USBLockModule.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/device/LockCommand.h"
#include "COSAPI/device/SerialLockFPModuleDefaults.h"

namespace {
constexpr unsigned char kClearUser = 0x01;
}  // namespace

DevAPI_USBLockModule::DevAPI_USBLockModule(BaseAPIEx_WBFKey* sender) : DevAPI_LockModuleOps(sender) {}

DevAPI_USBLockModule::~DevAPI_USBLockModule() = default;

// A null mask is ARGUMENTBAD; otherwise no information bit is supported.
uint32_t DevAPI_USBLockModule::getSupportedDevInfo(unsigned int* mask) {
    if (mask == nullptr) {
        return COSRet::ARGUMENTBAD;
    }
    *mask = 0;
    return COSRet::OK;
}

uint32_t DevAPI_USBLockModule::getDeviceInfo(void*, void*, unsigned int, _COSAPI_DevInfo*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DevAPI_USBLockModule::fpModuleToLoader(void* device, void* context) {
    return lockCommand(device, context, kToLoaderTimeoutMs, kCmdToLoader, SerialLockFPModuleDefaults::kToLoaderGuard,
                       sizeof(SerialLockFPModuleDefaults::kToLoaderGuard));
}

uint32_t DevAPI_USBLockModule::clearUserCOS(void* device, void* context) {
    return lockCommand(device, context, 0, kCmdClearCOS, &kClearUser, 1);
}

uint32_t DevAPI_USBLockModule::lockCommand(void* device, void* context, uint64_t timeoutMs, uint8_t cmd,
                                           const unsigned char* data, uint64_t length) {
    // A failed sender check returns before any package is built.
    const uint32_t ret = checkSender();
    if (ret != COSRet::OK) {
        return ret;
    }
    return LockCommand_Send(
        context, timeoutMs, cmd, data, length, nullptr,
        [&](const _cosDeviceContext* local, const CmdSet_LockModule& request, CmdSet_LockModule* ack) {
            // The request is written once and the acknowledge is read separately, each with its
            // own protocol parameters. A failed write skips the read.
            ProtocalParam_WBFKey param;
            uint32_t r = m_sender->sendOutput(device, local, m_sender->m_pCurCryptParam, nullptr, &param, &request);
            if (r != COSRet::OK) {
                return r;
            }
            ProtocalParam_WBFKey readParam;
            return m_sender->sendInput(device, local, m_sender->m_pCurCryptParam, nullptr, &readParam, ack);
        });
}
