#include "COSAPI/fingerprint/WBFModuleExchange.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_WBFKey.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/RecvParser_SModule.h"

uint64_t WBFModuleExchange::timeoutMs(ModuleStep step) {
    switch (step) {
    case ModuleStep::SysPara:
    case ModuleStep::IndexTable:
    case ModuleStep::Delete:
    case ModuleStep::Enroll:
    case ModuleStep::Verify: return 2000;
    case ModuleStep::DeleteAll:
    case ModuleStep::Calibrate: return 5000;
    case ModuleStep::Abort: return 1000;
    case ModuleStep::EnrollState:
    case ModuleStep::VerifyState: return 10000;
    case ModuleStep::Image: return 60000;
    default: return 0;
    }
}

uint32_t WBFModuleExchange::send(Sender* sender, const RecvParser_SModule*, void* hDev, void* ctx, ModuleStep step,
                                 uint8_t command, const unsigned char* data, uint64_t length, CmdSet_SModule* reply) {
    _cosDeviceContext timed;
    const _cosDeviceContext* useCtx = SModule_Context(ctx, timeoutMs(step), &timed);
    CmdSet_SModule request;
    uint32_t ret = request.compose(command, data, length);
    if (ret != COSRet::OK) return ret;
    ret = exchange(sender, hDev, useCtx, sender->m_pCurCryptParam, &request, reply);
    if (ret != COSRet::OK) return ret;
    return RecvParser_SModule::receiveData2COSRet(reply->m_status);
}

uint32_t WBFModuleExchange::exchange(Sender* sender, void* hDev, const _cosDeviceContext* ctx,
                                     const CmdCryptParam* crypt, const CmdSet_SModule* command, CmdSet_SModule* reply) {
    Param param;
    return sender->sendCommand(hDev, ctx, crypt, nullptr, &param, command, reply);
}

uint32_t WBFModuleExchange::write(Sender* sender, void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                  const CmdSet_SModule* command) {
    Param param;
    return sender->sendOutput(hDev, ctx, crypt, nullptr, &param, command);
}
