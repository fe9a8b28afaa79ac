/*
 * Implements the HID lock module operations. Every command passes through exchange, which sends
 * one short APDU with a fresh lock parameter block and the sender's crypt block in force, then
 * maps the status word. The version query serves the only device-information bit. The loader
 * switch and the user firmware erase run on a copy of the caller's context, and the switch also
 * changes that copy's time-out.
 */
#include "COSAPI/device/DevAPI_HIDLockFPModule.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/device/SerialLockFPModuleDefaults.h"

namespace {
// Builds a local context from the caller's through init_cosctx, so edits to the copy leave the
// caller's context untouched.
_cosDeviceContext copyOf(void* context) {
    _cosDeviceContext copy;
    BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(context), &copy);
    return copy;
}
}  // namespace

DevAPI_HIDLockFPModule::DevAPI_HIDLockFPModule(BaseAPIEx_HIDKey* sender) : DevAPI_LockModuleOps(sender) {}

DevAPI_HIDLockFPModule::~DevAPI_HIDLockFPModule() = default;

uint32_t DevAPI_HIDLockFPModule::getSupportedDevInfo(unsigned int* mask) {
    if (mask == nullptr) {
        return COSRet::ARGUMENTBAD;
    }
    *mask = COSAPI_DEVINFO_MODULEVERSION;
    return COSRet::OK;
}

uint32_t DevAPI_HIDLockFPModule::getDeviceInfo(void* device, void* context, unsigned int flags, _COSAPI_DevInfo* info) {
    uint32_t ret = checkReady(info);
    if (ret == COSRet::OK) {
        ret = checkDevInfoFlags(flags);
    }
    // A failed check, or flags without the module-version bit, ends here with nothing sent.
    if (ret != COSRet::OK || (flags & COSAPI_DEVINFO_MODULEVERSION) == 0) {
        return ret;
    }
    CmdSet_UKey cmd;
    CmdSet_UKey reply;
    cmd.compose(kClass, kInsVersion, 0x00, 0x00, 0);
    // The reply is reset here because exchange does not reset it.
    ret = reply.resetInData();
    if (ret == COSRet::OK) {
        ret = exchange(device, static_cast<const _cosDeviceContext*>(context), cmd, reply);
    }
    if (ret != COSRet::OK) {
        return ret;
    }
    return setModuleVersion(info, reply.m_inData, reply.m_inDataLen);
}

uint32_t DevAPI_HIDLockFPModule::fpModuleToLoader(void* device, void* context) {
    const uint32_t ret = checkSender();
    if (ret != COSRet::OK) {
        return ret;
    }
    _cosDeviceContext timed = copyOf(context);
    // Only the copy gets the kToLoaderTimeoutMs time-out; the caller's context keeps its own.
    timed.timeoutFlag = 1;
    timed.timeoutMs = kToLoaderTimeoutMs;
    CmdSet_UKey cmd;
    CmdSet_UKey reply;
    // The payload is the whole guard-code array, so Lc is its size.
    cmd.compose(kClass, kInsToLoader, 0x00, 0x00, SerialLockFPModuleDefaults::kToLoaderGuard,
                sizeof(SerialLockFPModuleDefaults::kToLoaderGuard));
    return exchange(device, &timed, cmd, reply);
}

uint32_t DevAPI_HIDLockFPModule::clearUserCOS(void* device, void* context) {
    const uint32_t ret = checkSender();
    if (ret != COSRet::OK) {
        return ret;
    }
    const _cosDeviceContext copy = copyOf(context);
    CmdSet_UKey cmd;
    CmdSet_UKey reply;
    cmd.compose(kClass, kInsClearCOS, 0x00, 0x00, 0);
    return exchange(device, &copy, cmd, reply);
}

uint32_t DevAPI_HIDLockFPModule::exchange(void* device, const _cosDeviceContext* context, const CmdSet_Apdu& cmd,
                                          CmdSet_Apdu& reply) {
    ProtocalParam_RZ418 param;
    const uint32_t ret =
        m_sender->sendCommand(device, context, m_sender->m_pCurCryptParam, nullptr, &param, &cmd, &reply);
    if (ret != COSRet::OK) {
        return ret;
    }
    // A transport failure returns the sender's code; otherwise the reply's status word decides.
    return RecvParser_SKF::receiveData2COSRet(reply.m_sw);
}
