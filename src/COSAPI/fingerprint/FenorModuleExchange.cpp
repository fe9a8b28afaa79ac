#include "COSAPI/fingerprint/FenorModuleExchange.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/commands/BaseAPIEx_FenorModule.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/RecvParser_SModule.h"
#include "COSAPI/fingerprint/SModuleCommands.h"

uint64_t FenorModuleExchange::timeoutMs(ModuleStep step) {
    switch (step) {
    case ModuleStep::Image: return 60000;
    case ModuleStep::EnrollState:
    case ModuleStep::VerifyState: return 2000;
    default: return 0;
    }
}

uint32_t FenorModuleExchange::send(Sender* sender, const RecvParser_SModule*, void* hDev, void* ctx, ModuleStep step,
                                   uint8_t command, const unsigned char* data, uint64_t length, CmdSet_SModule* reply) {
    Param param;
    if (step == ModuleStep::Chunk && command == SModuleCmd::CMD_CHUNK) {
        param.m_hasReadLen = 1;
        param.m_readLen = kChunkReadLen;
    }
    const bool poll = step == ModuleStep::EnrollState || step == ModuleStep::VerifyState;
    const int rounds = poll ? kStatePollExchanges : 1;
    uint32_t ret = COSRet::OK;
    for (int i = 0; i < rounds; ++i) {
        if (i > 0) {
            CommUtil_Sleep(kStatePollPauseMs);
            // A reply whose data is wanted offers its whole buffer again.
            if (reply->m_inData != nullptr) {
                ret = reply->resetInData();
                if (ret != COSRet::OK) return ret;
            }
        }
        ret = SModule_ExchangeVia(
            ctx, timeoutMs(step), command, data, length, reply,
            [&](const _cosDeviceContext* useCtx, const CmdSet_SModule& request, CmdSet_SModule* r) -> uint32_t {
                return sender->sendCommand(hDev, useCtx, sender->m_pCurCryptParam, nullptr, &param, &request, r);
            });
        if (ret != COSRet::DEV_RESEND_COMMAND) break;
    }
    return ret;
}

uint32_t FenorModuleExchange::exchange(Sender* sender, void* hDev, const _cosDeviceContext* ctx,
                                       const CmdCryptParam* crypt, const CmdSet_SModule* command,
                                       CmdSet_SModule* reply) {
    Param param;
    return sender->sendCommand(hDev, ctx, crypt, nullptr, &param, command, reply);
}

uint32_t FenorModuleExchange::write(Sender* sender, void* hDev, const _cosDeviceContext* ctx,
                                    const CmdCryptParam* crypt, const CmdSet_SModule* command) {
    Param param;
    return sender->sendOutput(hDev, ctx, crypt, nullptr, &param, command);
}
