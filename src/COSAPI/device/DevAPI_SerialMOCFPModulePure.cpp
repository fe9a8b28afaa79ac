/*
 * Gives the serial match-on-chip module its device side: device information is empty and
 * unsupported, and the loader jump composes one 0xFD frame that the sender writes. Pass-through
 * comes from the template base.
 */
#include "COSAPI/device/DevAPI_SerialMOCFPModulePure.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/device/SerialFPModuleDefaults.h"

namespace {
constexpr uint8_t kCmdToLoader = 0xFD;
}  // namespace

DevAPI_SerialMOCFPModulePure::DevAPI_SerialMOCFPModulePure(BaseAPIEx_SerialFPModule* sender)
    : DevAPI_WithPassThrough(sender) {}

DevAPI_SerialMOCFPModulePure::~DevAPI_SerialMOCFPModulePure() = default;

// No device-information bits are offered, so *mask is cleared rather than left as the caller set
// it.
uint32_t DevAPI_SerialMOCFPModulePure::getSupportedDevInfo(unsigned int* mask) {
    if (mask == nullptr) {
        return COSRet::ARGUMENTBAD;
    }
    *mask = 0;
    return COSRet::OK;
}

uint32_t DevAPI_SerialMOCFPModulePure::getDeviceInfo(void*, void*, unsigned int, _COSAPI_DevInfo*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DevAPI_SerialMOCFPModulePure::onToLoader(void* device, void* context, unsigned int mode) {
    // Other modes fail before the sender is checked or anything is sent.
    if (mode != DEVAPI_TOLOADER_V1) {
        return COSRet::ARGUMENTBAD;
    }
    return fpModuleToLoader(device, context);
}

uint32_t DevAPI_SerialMOCFPModulePure::fpModuleToLoader(void* device, void* context) {
    uint32_t ret = checkSender();
    if (ret != COSRet::OK) {
        return ret;
    }
    CmdSet_SModule cmd;
    // The frame carries the fixed loader guard bytes; a compose failure ends the call before any
    // write.
    ret = cmd.compose(kCmdToLoader, SerialFPModuleDefaults::kToLoaderGuard,
                      sizeof(SerialFPModuleDefaults::kToLoaderGuard));
    if (ret != COSRet::OK) {
        return ret;
    }
    // The module leaves for its loader at once: no reply is read.
    ProtocalParam_SerialFPModule param;
    // The frame goes under the sender's current key block, and the result is the send's own
    // status.
    return m_sender->sendOutput(device, static_cast<const _cosDeviceContext*>(context), m_sender->m_pCurCryptParam,
                                nullptr, &param, &cmd);
}
