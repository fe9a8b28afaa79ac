// One fingerprint-module command over the serial module sender, shared by the
// serial module families: compose, exchange (retrying or plain), status
// mapping; the same steps over an exchange of any kind. And the exchange
// policy of the module families' bodies: what each exchange is for decides
// its time-out; each sender kind has one policy.
#pragma once

#include <cstdint>
#include <type_traits>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/RecvParser_SModule.h"

class BaseAPIEx_SerialFPModule;
class BaseAPIEx_WBFKey;
class CmdCryptParam;

// Sends command with its data under the sender's key block in force and maps
// the reply's status byte. timeoutMs 0 sends with the caller's context;
// otherwise a copy of it carries that time-out for each read. The reply must
// be prepared (resetInData) when its data is wanted.
[[nodiscard]] uint32_t SModule_Exchange(BaseAPIEx_SerialFPModule* sender, const RecvParser_SModule* parser, void* hDev,
                                        void* ctx, uint64_t timeoutMs, uint8_t command, const unsigned char* data,
                                        uint64_t length, CmdSet_SModule* reply);

// The same through the sender's combined exchange: on the serial sender one
// write and one read, no repetition; on the USB packet sender up to 4 attempts
// while the read fails with COMMUNICATE_FAIL, with a default parameter block.
[[nodiscard]] uint32_t SModule_ExchangeOnce(BaseAPIEx_SerialFPModule* sender, void* hDev, void* ctx, uint64_t timeoutMs,
                                            uint8_t command, const unsigned char* data, uint64_t length,
                                            CmdSet_SModule* reply);
[[nodiscard]] uint32_t SModule_ExchangeOnce(BaseAPIEx_WBFKey* sender, void* hDev, void* ctx, uint64_t timeoutMs,
                                            uint8_t command, const unsigned char* data, uint64_t length,
                                            CmdSet_SModule* reply);

// The matched slot and score of a verification answer (two 16-bit numbers,
// high byte first); RECEIVE_DATA_INVALID for fewer than 4 bytes, with both
// left as they were.
[[nodiscard]] uint32_t SModule_ReadMatch(const unsigned char* data, uint64_t length, uint16_t* slot, uint16_t* score);

// Copy of the caller's context with an explicit time-out.
[[nodiscard]] uint32_t SModule_TimeoutContext(void* ctx, uint64_t timeoutMs, _cosDeviceContext* local);

// Composes command with its data, hands it to send(context, request, reply),
// which answers the transfer's code, and maps the reply's status byte.
// timeoutMs 0 sends with the caller's context, otherwise with a copy that
// carries that time-out.
template <class Send>
[[nodiscard]] uint32_t SModule_ExchangeVia(void* ctx, uint64_t timeoutMs, uint8_t command, const unsigned char* data,
                                           uint64_t length, CmdSet_SModule* reply, Send&& send) {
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
    ret = send(useCtx, request, reply);
    if (ret != COSRet::OK) return ret;
    return RecvParser_SModule::receiveData2COSRet(reply->m_status);
}
// The context a command goes with: the caller's (timeoutMs 0), or a copy of
// it in timed with that explicit time-out for each read.
const _cosDeviceContext* SModule_Context(void* ctx, uint64_t timeoutMs, _cosDeviceContext* timed);

// What one exchange of a module family is for.
enum class ModuleStep : uint8_t {
    SysPara,      // system parameters
    IndexTable,   // the index table or the BIOS one
    Enroll,       // start of an enrollment
    Verify,       // start of a verification
    EnrollState,  // poll of a running enrollment
    VerifyState,  // poll of a running verification
    Abort,
    Calibrate,
    Delete,     // one run of slots
    DeleteAll,  // every slot
    Image,      // a whole image
    Chunk,      // the chunked capture
    Compare,    // two slots compared on the module
    CipherTest,
    SelfCheck,
    Storage,  // the identity records' storage area
    Secure,   // the secure-connection commands
};

// Exchange policy of a sender kind, read by the family templates
// (FPAPI_MOCModule, TestAPI_SModule):
//   Sender                    the sender type
//   send(sender, parser, hDev, ctx, step, command, data, length, reply)
//                             one command under the sender's key block in
//                             force and its mapped status
// and what the family's fingerprint object offers beyond the shared bodies:
//   kIndexTableMin            bytes an index-table reply must hold at least
//   kBiosTable                getFPListBios and the table selector
//   kDeviceCompare            isFPRecordsEqual asks the module
//   kMaxImageType             highest image type (3: the chunked capture)
//   kFeatureGates (optional)  false: the module's feature record gates
//                             nothing (list verification, the self-check and
//                             the session key always offered)

template <class Exchange, class = void>
struct ModuleFeatureGates : std::true_type {};
template <class Exchange>
struct ModuleFeatureGates<Exchange, std::void_t<decltype(Exchange::kFeatureGates)>>
    : std::bool_constant<Exchange::kFeatureGates> {};

// Shared body of the exchange policies whose sender has one combined
// exchange, sendCommand(hDev, ctx, crypt, ctrl, param, command, reply), and a
// lone write, sendOutput. Derived gives
//   timeoutMs(step)           time-out of each read (0: the caller's context)
// and may give
//   prepare(step, command, param)
//                             what the step sets in its parameter block
//   kStatePollExchanges, kStatePollPauseMs
//                             exchanges of a state poll while the module
//                             answers DEV_RESEND_COMMAND, and the pause
//                             between them (one exchange by default)
template <class Derived, class SenderT, class ParamT>
struct ModuleExchange {
    using Sender = SenderT;
    using Param = ParamT;

    static constexpr int kStatePollExchanges = 1;
    static constexpr int kStatePollPauseMs = 0;

    static void prepare(ModuleStep, uint8_t, Param*) {}

    // One command of the fingerprint and self-test objects under the block in
    // force, and its mapped status (the parser object is not consulted).
    [[nodiscard]] static uint32_t send(Sender* sender, const RecvParser_SModule*, void* hDev, void* ctx,
                                       ModuleStep step, uint8_t command, const unsigned char* data, uint64_t length,
                                       CmdSet_SModule* reply) {
        Param param;
        Derived::prepare(step, command, &param);
        const bool poll = step == ModuleStep::EnrollState || step == ModuleStep::VerifyState;
        const int rounds = poll ? Derived::kStatePollExchanges : 1;
        uint32_t ret = COSRet::OK;
        for (int i = 0; i < rounds; ++i) {
            if (i > 0) {
                CommUtil_Sleep(Derived::kStatePollPauseMs);
                // A reply whose data is wanted offers its whole buffer again.
                if (reply->m_inData != nullptr) {
                    ret = reply->resetInData();
                    if (ret != COSRet::OK) return ret;
                }
            }
            ret = SModule_ExchangeVia(
                ctx, Derived::timeoutMs(step), command, data, length, reply,
                [&](const _cosDeviceContext* useCtx, const CmdSet_SModule& request, CmdSet_SModule* r) -> uint32_t {
                    return sender->sendCommand(hDev, useCtx, sender->m_pCurCryptParam, nullptr, &param, &request, r);
                });
            if (ret != COSRet::DEV_RESEND_COMMAND) break;
        }
        return ret;
    }

    // One command of the device objects under crypt (null: plain), with a
    // block of the defaults; the module's status stays in the reply.
    [[nodiscard]] static uint32_t exchange(Sender* sender, void* hDev, const _cosDeviceContext* ctx,
                                           const CmdCryptParam* crypt, const CmdSet_SModule* command,
                                           CmdSet_SModule* reply) {
        Param param;
        return sender->sendCommand(hDev, ctx, crypt, nullptr, &param, command, reply);
    }
    // The command written, no reply read.
    [[nodiscard]] static uint32_t write(Sender* sender, void* hDev, const _cosDeviceContext* ctx,
                                        const CmdCryptParam* crypt, const CmdSet_SModule* command) {
        Param param;
        return sender->sendOutput(hDev, ctx, crypt, nullptr, &param, command);
    }
};

// The serial module sender: the retrying exchange with the family's parser
// and a zeroed parameter block.
struct SerialModuleExchange {
    using Sender = BaseAPIEx_SerialFPModule;

    static constexpr uint64_t kIndexTableMin = 32;
    static constexpr bool kBiosTable = false;
    static constexpr bool kDeviceCompare = false;
    static constexpr uint8_t kMaxImageType = 3;

    // Time-out of each read of the step's exchange; 0 keeps the caller's context.
    static uint64_t timeoutMs(ModuleStep step);
    [[nodiscard]] static uint32_t send(Sender* sender, const RecvParser_SModule* parser, void* hDev, void* ctx,
                                       ModuleStep step, uint8_t command, const unsigned char* data, uint64_t length,
                                       CmdSet_SModule* reply);
};
