// A binding of the smart-key interface: the shared implementation with the
// per-call object a traits type describes. Traits:
//   Sender            the sender class the binding is built on
//   Param             the framing record built at the start of every call
//   Command           the command class (an APDU kind)
//   fill(Param&)      completes the framing record; a failure is the call's answer
//   crypt(Sender&, SKFCryptUse)
//                     the crypt parameter of an exchange
//   kSm4ExtraBlockIds whether getAlgBlockLen knows the further SM4-family ids
// SKFTraitsDefaults gives all but Sender and Param. A binding is then
//   class SKFAPI_X final : public SKFBinding<XTraits> { public: using SKFBinding::SKFBinding; };
#pragma once

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSAPI_Types.h"
#include "COSAPI/commands/CmdCryptParam.h"
#include "COSAPI/skf/SKFBindingBase.h"

struct SKFTraitsDefaults {
    using Command = CmdSet_UKeyEx;
    static constexpr bool kSm4ExtraBlockIds = true;

    template <class Param>
    static uint32_t fill(Param&) {
        return COSRet::OK;
    }
    // Frames go plain.
    template <class Sender>
    static const CmdCryptParam* crypt(const Sender&, SKFCryptUse) {
        return nullptr;
    }
};

template <class Traits>
class SKFBinding : public SKFBindingBase {
public:
    using Sender = typename Traits::Sender;

    explicit SKFBinding(Sender* sender) : SKFBindingBase(sender, Traits::kSm4ExtraBlockIds) {}

protected:
    uint32_t withCall(void* hDev, void* ctx, SKFCallBody body) override {
        uint32_t result = COSRet::OK;
        const uint32_t made = COSAPI_TryAlloc([&] {
            Call call(static_cast<Sender*>(m_sender), hDev, ctx);
            result = Traits::fill(call.m_param);
            if (result == COSRet::OK) result = body(call);
        });
        return made != COSRet::OK ? made : result;
    }

private:
    class Call final : public SKFCall {
    public:
        Call(Sender* sender, void* hDev, void* ctx)
            : m_sender(sender), m_hDev(hDev), m_ctx(static_cast<const _cosDeviceContext*>(ctx)) {}
        ~Call() { releaseReply(m_reply); }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

        CmdSet_Apdu& command() override { return m_command; }
        CmdSet_Apdu& reply() override { return m_reply; }
        uint32_t send(const CmdSet& cmd, CmdSet& reply, SKFCryptUse use) override {
            return m_sender->sendCommand(m_hDev, m_ctx, Traits::crypt(*m_sender, use), nullptr, &m_param, &cmd, &reply);
        }

        typename Traits::Param m_param;

    private:
        Sender* m_sender;
        void* m_hDev;
        const _cosDeviceContext* m_ctx;
        typename Traits::Command m_command;
        typename Traits::Command m_reply;
    };
};
