#include "COSAPI/fingerprint/SModuleExchange.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/RecvParser_SModule.h"

uint32_t SModule_TimeoutContext(void* ctx, uint64_t timeoutMs, _deviceContext* local) {
    uint32_t ret = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(ctx), local);
    if (ret != COSRet::OK) return ret;
    local->timeoutFlag = 1;
    local->timeoutMs = timeoutMs;
    return COSRet::OK;
}

uint32_t SModule_Exchange(BaseAPIEx_SerialFPModule* sender, const RecvParser_SModule* parser, void* hDev, void* ctx,
                          uint64_t timeoutMs, uint8_t command, const unsigned char* data, uint64_t length,
                          CmdSet_SModule* reply) {
    return SModule_ExchangeVia(ctx, timeoutMs, command, data, length, reply,
                               [&](const _cosDeviceContext* useCtx, const CmdSet_SModule& request, CmdSet_SModule* r) {
                                   ProtocalParam_SerialFPModule param;
                                   return sender->sendCommand(hDev, useCtx, sender->m_pCurCryptParam, nullptr, &param,
                                                              &request, r, parser);
                               });
}
