#include "COSAPI/fingerprint/SModuleExchange.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/commands/BaseAPIEx_WBFKey.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/RecvParser_SModule.h"

uint32_t SModule_TimeoutContext(void* ctx, uint64_t timeoutMs, _deviceContext* local) {
    uint32_t ret = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(ctx), local);
    if (ret != COSRet::OK) return ret;
    local->timeoutFlag = 1;
    local->timeoutMs = timeoutMs;
    return COSRet::OK;
}

namespace {

// Composes command, sends it with send (the caller's context, or a copy with
// the time-out) and maps the reply's status.
template <class Send>
uint32_t exchangeWith(void* ctx, uint64_t timeoutMs, uint8_t command, const unsigned char* data, uint64_t length,
                      CmdSet_SModule* reply, Send send) {
    _cosDeviceContext local;
    const _cosDeviceContext* useCtx = static_cast<const _cosDeviceContext*>(ctx);
    if (timeoutMs != 0) {
        uint32_t ret = SModule_TimeoutContext(ctx, timeoutMs, &local);
        if (ret != COSRet::OK) return ret;
        useCtx = &local;
    }
    CmdSet_SModule request;
    uint32_t ret = request.compose(command, data, length);
    if (ret != COSRet::OK) return ret;
    ret = send(useCtx, request);
    if (ret != COSRet::OK) return ret;
    return RecvParser_SModule::receiveData2COSRet(reply->m_status);
}

// The sender's combined sendCommand with a default parameter block.
template <class Sender, class Param>
uint32_t exchangeOnce(Sender* sender, void* hDev, void* ctx, uint64_t timeoutMs, uint8_t command,
                      const unsigned char* data, uint64_t length, CmdSet_SModule* reply) {
    return exchangeWith(ctx, timeoutMs, command, data, length, reply,
                        [&](const _cosDeviceContext* useCtx, const CmdSet_SModule& request) {
                            Param param;
                            return sender->sendCommand(hDev, useCtx, sender->m_pCurCryptParam, nullptr, &param,
                                                       &request, reply);
                        });
}

}  // namespace

uint32_t SModule_Exchange(BaseAPIEx_SerialFPModule* sender, const RecvParser_SModule* parser, void* hDev, void* ctx,
                          uint64_t timeoutMs, uint8_t command, const unsigned char* data, uint64_t length,
                          CmdSet_SModule* reply) {
    // The retrying exchange refuses a missing parser.
    if (parser == nullptr) return COSRet::ARGUMENTBAD;
    return exchangeWith(ctx, timeoutMs, command, data, length, reply,
                        [&](const _cosDeviceContext* useCtx, const CmdSet_SModule& request) {
                            ProtocalParam_SerialFPModule param;
                            return sender->sendCommand(hDev, useCtx, sender->m_pCurCryptParam, nullptr, &param,
                                                       &request, reply, parser);
                        });
}

uint32_t SModule_ExchangeOnce(BaseAPIEx_SerialFPModule* sender, void* hDev, void* ctx, uint64_t timeoutMs,
                              uint8_t command, const unsigned char* data, uint64_t length, CmdSet_SModule* reply) {
    return exchangeOnce<BaseAPIEx_SerialFPModule, ProtocalParam_SerialFPModule>(sender, hDev, ctx, timeoutMs, command,
                                                                                data, length, reply);
}

uint32_t SModule_ExchangeOnce(BaseAPIEx_WBFKey* sender, void* hDev, void* ctx, uint64_t timeoutMs, uint8_t command,
                              const unsigned char* data, uint64_t length, CmdSet_SModule* reply) {
    return exchangeOnce<BaseAPIEx_WBFKey, ProtocalParam_WBFKey>(sender, hDev, ctx, timeoutMs, command, data, length,
                                                                reply);
}

uint32_t SModule_ReadMatch(const unsigned char* data, uint64_t length, uint16_t* slot, uint16_t* score) {
    ByteReader r(data, length);
    const uint16_t s = r.be16();
    const uint16_t c = r.be16();
    if (!r.ok()) return r.status();
    *slot = s;
    *score = c;
    return COSRet::OK;
}
