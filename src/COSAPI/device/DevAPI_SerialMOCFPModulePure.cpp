#include "COSAPI/device/DevAPI_SerialMOCFPModulePure.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/commands/CmdSet_BinStream.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/CmdSet_SModuleBin.h"
#include "COSAPI/device/DevAPI_PassThrough.h"
#include "COSAPI/device/SerialFPModuleDefaults.h"

namespace {
constexpr uint8_t kCmdToLoader = 0xFD;
}  // namespace

DevAPI_SerialMOCFPModulePure::DevAPI_SerialMOCFPModulePure(BaseAPIEx_SerialFPModule* sender) : m_pBaseAPI(sender) {}

DevAPI_SerialMOCFPModulePure::~DevAPI_SerialMOCFPModulePure() = default;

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

uint32_t DevAPI_SerialMOCFPModulePure::toLoader(void* device, void* context, ...) {
    va_list ap;
    va_start(ap, context);
    unsigned int mode = readToLoaderMode(ap);
    va_end(ap);
    if (mode != DEVAPI_TOLOADER_V1) {
        return COSRet::ARGUMENTBAD;
    }
    return fpModuleToLoader(device, context);
}

uint32_t DevAPI_SerialMOCFPModulePure::fpModuleToLoader(void* device, void* context) {
    if (m_pBaseAPI == nullptr) {
        return COSRet::BASEAPI_INVALID;
    }
    CmdSet_SModule cmd;
    uint32_t ret = cmd.compose(kCmdToLoader, SerialFPModuleDefaults::kToLoaderGuard,
                               sizeof(SerialFPModuleDefaults::kToLoaderGuard));
    if (ret != COSRet::OK) {
        return ret;
    }
    // The module leaves for its loader at once: no reply is read.
    ProtocalParam_SerialFPModule param;
    return m_pBaseAPI->sendOutput(device, static_cast<const _cosDeviceContext*>(context), m_pBaseAPI->m_pCurCryptParam,
                                  nullptr, &param, &cmd);
}

uint32_t DevAPI_SerialMOCFPModulePure::sendCommand(void* device, void* context, ...) {
    va_list ap;
    va_start(ap, context);
    DevAPI_PassThroughArgs a = readPassThroughArgs(ap);
    va_end(ap);
    return sendCommand(device, context, a.command, a.length, a.reply, a.replyLength);
}

uint32_t DevAPI_SerialMOCFPModulePure::sendCommandEx(void* device, void* context, unsigned int type, ...) {
    va_list ap;
    va_start(ap, type);
    DevAPI_PassThroughArgs a = readPassThroughArgs(ap);
    va_end(ap);
    return sendCommandEx(device, context, static_cast<_COSAPI_CMDSET_TYPE>(type), a.command, a.length, a.reply,
                         a.replyLength);
}

uint32_t DevAPI_SerialMOCFPModulePure::sendCommand(void* device, void* context, const unsigned char* command,
                                                   unsigned long length, unsigned char* reply,
                                                   unsigned long* replyLength) {
    return passThrough(m_pBaseAPI, device, context, COSAPI_CMDSET_TYPE_FRAMED, command, length, reply, replyLength);
}

uint32_t DevAPI_SerialMOCFPModulePure::sendCommandEx(void* device, void* context, _COSAPI_CMDSET_TYPE type,
                                                     const unsigned char* command, unsigned long length,
                                                     unsigned char* reply, unsigned long* replyLength) {
    return passThrough(m_pBaseAPI, device, context, type, command, length, reply, replyLength);
}

uint32_t DevAPI_SerialMOCFPModulePure::passThrough(BaseAPIEx_SerialFPModule* sender, void* device, void* context,
                                                   _COSAPI_CMDSET_TYPE type, const unsigned char* command,
                                                   unsigned long length, unsigned char* reply,
                                                   unsigned long* replyLength) {
    if (sender == nullptr || command == nullptr || replyLength == nullptr) {
        return COSRet::BASEAPI_INVALID;
    }
    ProtocalParam_SerialFPModule param;
    if (type == COSAPI_CMDSET_TYPE_FRAMED) {
        return DevAPI_PassThroughAs<CmdSet_SModuleBin>(sender, device, context, &param, command, length, reply,
                                                       replyLength);
    }
    if (type == COSAPI_CMDSET_TYPE_BINSTREAM) {
        return DevAPI_PassThroughAs<CmdSet_BinStream>(sender, device, context, &param, command, length, reply,
                                                      replyLength);
    }
    return COSRet::NOT_SUPPORTED;
}
