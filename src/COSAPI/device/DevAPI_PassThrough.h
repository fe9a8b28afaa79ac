// Raw pass-through of the caller's bytes through a family's sender, with the
// reply copied out.
#pragma once

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/device/DevAPI.h"

// One pass-through as the command kind Kind, through the sender's plain exchange.
template <class Kind, class Sender, class Param>
[[nodiscard]] uint32_t DevAPI_PassThroughAs(Sender* sender, void* device, void* context, Param* param,
                                            const unsigned char* command, unsigned long length, unsigned char* reply,
                                            unsigned long* replyLength) {
    Kind cmd;
    Kind rsp;
    uint32_t ret = cmd.compose(command, length);
    if (ret != COSRet::OK) {
        return ret;
    }
    ret = rsp.resetInData();
    if (ret != COSRet::OK) {
        return ret;
    }
    ret = sender->sendCommand(device, static_cast<const _cosDeviceContext*>(context), nullptr, nullptr, param, &cmd,
                              &rsp);
    if (ret != COSRet::OK) {
        return ret;
    }
    return DevAPI::copyReplyOut(rsp.m_inData, rsp.m_inDataLen, reply, replyLength);
}

// A family with the raw pass-through: type 1 (and sendCommand) the caller's
// prepared frame as the family's kind Framed, which the framer completes;
// type 2 a byte stream; any other type NOT_SUPPORTED. A missing sender,
// command or reply-length pointer answers BASEAPI_INVALID. Base is the
// family's base (a FamilyAPI over DevAPI), Param its sender's parameter block.
//   class DevAPI_X : public DevAPI_WithPassThrough<FamilyAPI<DevAPI, BaseAPIEx_X, RecvParser_X>,
//                                                  CmdSet_SModuleBin, ProtocalParam_X> { ... };
template <class Base, class Framed, class Param>
class DevAPI_WithPassThrough : public Base {
public:
    using Base::sendCommand;
    using Base::sendCommandEx;

    uint32_t sendCommand(void* device, void* context, const unsigned char* command, unsigned long length,
                         unsigned char* reply, unsigned long* replyLength) {
        return sendCommandEx(device, context, COSAPI_CMDSET_TYPE_FRAMED, command, length, reply, replyLength);
    }
    uint32_t sendCommandEx(void* device, void* context, _COSAPI_CMDSET_TYPE type, const unsigned char* command,
                           unsigned long length, unsigned char* reply, unsigned long* replyLength) {
        // A missing command or reply length is answered as a missing sender.
        const uint32_t ready = this->checkSender();
        if (ready != COSRet::OK || command == nullptr || replyLength == nullptr) {
            return ready != COSRet::OK ? ready : uint32_t(COSRet::BASEAPI_INVALID);
        }
        Param param{};
        if (type == COSAPI_CMDSET_TYPE_FRAMED) {
            return DevAPI_PassThroughAs<Framed>(this->m_sender, device, context, &param, command, length, reply,
                                                replyLength);
        }
        if (type == COSAPI_CMDSET_TYPE_BINSTREAM) {
            return DevAPI_PassThroughAs<CmdSet_BinStream>(this->m_sender, device, context, &param, command, length,
                                                          reply, replyLength);
        }
        return COSRet::NOT_SUPPORTED;
    }

protected:
    using Base::Base;

    uint32_t onSendCommand(void* device, void* context, const DevAPI_PassThroughArgs& a) override {
        return sendCommand(device, context, a.command, a.length, a.reply, a.replyLength);
    }
    uint32_t onSendCommandEx(void* device, void* context, _COSAPI_CMDSET_TYPE type,
                             const DevAPI_PassThroughArgs& a) override {
        return sendCommandEx(device, context, type, a.command, a.length, a.reply, a.replyLength);
    }
};
