#include "COSAPI/fingerprint/HIDModuleExchange.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_HIDKey.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/RecvParser_SModule.h"

uint64_t HIDModuleExchange::timeoutMs(ModuleStep step) {
    return step == ModuleStep::Image ? 60000 : 0;
}

uint64_t HIDModuleExchange::blockTimeoutMs(ModuleStep step) {
    switch (step) {
    case ModuleStep::VerifyState: return 900;
    case ModuleStep::Abort: return 1000;
    default: return 0;
    }
}

uint32_t HIDModuleExchange::send(Sender* sender, const RecvParser_SModule*, void* hDev, void* ctx, ModuleStep step,
                                 uint8_t command, const unsigned char* data, uint64_t length, CmdSet_SModule* reply) {
    _cosDeviceContext timed;
    const _cosDeviceContext* useCtx = SModule_Context(ctx, timeoutMs(step), &timed);
    CmdSet_SModule request;
    uint32_t ret = request.compose(command, data, length);
    if (ret != COSRet::OK) return ret;
    Param param;
    param.m_timeoutMs = blockTimeoutMs(step);
    ret = sender->sendCommand(hDev, useCtx, sender->m_pCurCryptParam, nullptr, &param, &request, reply);
    if (ret != COSRet::OK) return ret;
    return RecvParser_SModule::receiveData2COSRet(reply->m_status);
}

uint32_t HIDModuleExchange::exchange(Sender* sender, void* hDev, const _cosDeviceContext* ctx,
                                     const CmdCryptParam* crypt, const CmdSet_SModule* command, CmdSet_SModule* reply) {
    Param param;
    return sender->sendCommand(hDev, ctx, crypt, nullptr, &param, command, reply);
}

uint32_t HIDModuleExchange::write(Sender* sender, void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                  const CmdSet_SModule* command) {
    Param param;
    return sender->sendOutput(hDev, ctx, crypt, nullptr, &param, command);
}
