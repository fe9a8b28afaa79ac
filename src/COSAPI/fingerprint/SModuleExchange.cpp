/*
 * Serial module exchanges: a command is composed, sent over the serial sender with a fresh
 * parameter block and its reply's status byte mapped, all through SModule_ExchangeVia. A parser
 * selects the retrying sendCommand overload, and no parser selects the plain one.
 * SerialModuleExchange picks each step's read time-out and always takes the retrying path.
 */
#include "COSAPI/fingerprint/SModuleExchange.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/RecvParser_SModule.h"

// The copy is made with init_cosctx and then given the explicit time-out; when the copy fails, its
// code is returned and local is not to be used.
uint32_t SModule_TimeoutContext(void* ctx, uint64_t timeoutMs, _deviceContext* local) {
    uint32_t ret = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(ctx), local);
    if (ret != COSRet::OK) return ret;
    local->timeoutFlag = 1;
    local->timeoutMs = timeoutMs;
    return COSRet::OK;
}

// A failed copy falls back to the caller's context instead of failing the command, so it then
// behaves like timeoutMs 0.
const _cosDeviceContext* SModule_Context(void* ctx, uint64_t timeoutMs, _cosDeviceContext* timed) {
    if (timeoutMs == 0 || SModule_TimeoutContext(ctx, timeoutMs, timed) != COSRet::OK) {
        return static_cast<const _cosDeviceContext*>(ctx);
    }
    return timed;
}

namespace {

// parser null: the plain exchange.
uint32_t exchangeWith(BaseAPIEx_SerialFPModule* sender, const RecvParser_SModule* parser, void* hDev, void* ctx,
                      uint64_t timeoutMs, uint8_t command, const unsigned char* data, uint64_t length,
                      CmdSet_SModule* reply) {
    return SModule_ExchangeVia(
        ctx, timeoutMs, command, data, length, reply,
        [&](const _cosDeviceContext* useCtx, const CmdSet_SModule& request, CmdSet_SModule* r) -> uint32_t {
            // Each exchange builds its own default parameter block, so nothing carries over
            // between commands.
            ProtocalParam_SerialFPModule param;
            if (parser != nullptr)
                return sender->sendCommand(hDev, useCtx, sender->m_pCurCryptParam, nullptr, &param, &request, r,
                                           parser);
            return sender->sendCommand(hDev, useCtx, sender->m_pCurCryptParam, nullptr, &param, &request, r);
        });
}

}  // namespace

uint32_t SModule_Exchange(BaseAPIEx_SerialFPModule* sender, const RecvParser_SModule* parser, void* hDev, void* ctx,
                          uint64_t timeoutMs, uint8_t command, const unsigned char* data, uint64_t length,
                          CmdSet_SModule* reply) {
    // The retrying exchange refuses a missing parser.
    if (parser == nullptr) return COSRet::ARGUMENTBAD;
    return exchangeWith(sender, parser, hDev, ctx, timeoutMs, command, data, length, reply);
}

uint32_t SModule_ExchangeOnce(BaseAPIEx_SerialFPModule* sender, void* hDev, void* ctx, uint64_t timeoutMs,
                              uint8_t command, const unsigned char* data, uint64_t length, CmdSet_SModule* reply) {
    // Passing no parser here is what selects the plain sendCommand overload inside exchangeWith.
    return exchangeWith(sender, nullptr, hDev, ctx, timeoutMs, command, data, length, reply);
}

// Reads the slot and then the score, each high byte first: bytes 00 05 01 2C give slot 5 and score
// 300. Both outputs are written only after both reads succeed.
uint32_t SModule_ReadMatch(const unsigned char* data, uint64_t length, uint16_t* slot, uint16_t* score) {
    ByteReader r(data, length);
    const uint16_t s = r.be16();
    const uint16_t c = r.be16();
    if (!r.ok()) return r.status();
    *slot = s;
    *score = c;
    return COSRet::OK;
}

// Steps not listed, such as Delete, Chunk or Storage, return 0 and so keep the caller's context.
uint64_t SerialModuleExchange::timeoutMs(ModuleStep step) {
    switch (step) {
    case ModuleStep::SysPara:
    case ModuleStep::IndexTable:
    case ModuleStep::Enroll:
    case ModuleStep::Verify:
    case ModuleStep::SelfCheck: return 300;
    case ModuleStep::EnrollState:
    case ModuleStep::VerifyState: return 800;
    case ModuleStep::Abort: return 1000;
    case ModuleStep::Calibrate: return 5000;
    case ModuleStep::Image: return 60000;
    default: return 0;
    }
}

uint32_t SerialModuleExchange::send(Sender* sender, const RecvParser_SModule* parser, void* hDev, void* ctx,
                                    ModuleStep step, uint8_t command, const unsigned char* data, uint64_t length,
                                    CmdSet_SModule* reply) {
    return SModule_Exchange(sender, parser, hDev, ctx, timeoutMs(step), command, data, length, reply);
}
