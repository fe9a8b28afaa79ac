// Raw pass-through of the caller's bytes through a family's sender, with the
// reply copied out.
#pragma once

#include <cstdint>
#include <type_traits>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/device/DevAPI.h"

class CmdCryptParam;

// One pass-through as the command kind Kind, through the sender's plain
// exchange (under crypt when the family gives one). The reply offers the
// sender capacity bytes (the whole reply buffer unless the family says less).
template <class Kind, class Sender, class Param>
[[nodiscard]] uint32_t DevAPI_PassThroughAs(Sender* sender, void* device, void* context, Param* param,
                                            const unsigned char* command, unsigned long length, unsigned char* reply,
                                            unsigned long* replyLength, uint64_t capacity = CMDSET_INDATA_SIZE,
                                            const CmdCryptParam* crypt = nullptr) {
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
    rsp.m_inDataLen = capacity;
    ret =
        sender->sendCommand(device, static_cast<const _cosDeviceContext*>(context), crypt, nullptr, param, &cmd, &rsp);
    if (ret != COSRet::OK) {
        return ret;
    }
    return DevAPI::copyReplyOut(rsp.m_inData, rsp.m_inDataLen, reply, replyLength);
}

// The pass-through's argument checks: the sender's readiness (senderReady),
// then a missing command or reply length, answered as a missing sender.
inline uint32_t DevAPI_PassThroughReady(uint32_t senderReady, const unsigned char* command,
                                        const unsigned long* replyLength) {
    if (senderReady != COSRet::OK) {
        return senderReady;
    }
    return command == nullptr || replyLength == nullptr ? uint32_t(COSRet::BASEAPI_INVALID) : uint32_t(COSRet::OK);
}

// The caller's arguments after those checks as the kind Kind, with a fresh
// parameter block of the family.
template <class Kind, class Param, class Sender>
[[nodiscard]] uint32_t DevAPI_PassThrough(uint32_t senderReady, Sender* sender, void* device, void* context,
                                          const DevAPI_PassThroughArgs& a, const CmdCryptParam* crypt = nullptr,
                                          uint64_t capacity = CMDSET_INDATA_SIZE) {
    const uint32_t ready = DevAPI_PassThroughReady(senderReady, a.command, a.replyLength);
    if (ready != COSRet::OK) {
        return ready;
    }
    Param param{};
    return DevAPI_PassThroughAs<Kind>(sender, device, context, &param, a.command, a.length, a.reply, a.replyLength,
                                      capacity, crypt);
}

// A family with the raw pass-through: type 1 (and sendCommand) the caller's
// prepared frame as the family's kind Framed, which the framer completes;
// type 2 a byte stream; any other type NOT_SUPPORTED. A family without a
// framed kind (Framed void) sends sendCommand as a byte stream and refuses
// type 1. With ExCapacity, a type 2 reply is read up to the caller's reply
// length only (sendCommand offers the whole reply buffer). A family whose
// sendCommand sends another kind than type 1 names it as Direct; one that
// takes prepared lock packets as type 4 names their kind as LockPacket. A
// missing sender, command or reply-length pointer answers BASEAPI_INVALID.
// Base is the family's base (a FamilyAPI over DevAPI), Param its sender's
// parameter block.
//   class DevAPI_X : public DevAPI_WithPassThrough<FamilyAPI<DevAPI, BaseAPIEx_X, RecvParser_X>,
//                                                  CmdSet_SModuleBin, ProtocalParam_X> { ... };
template <class Base, class Framed, class Param, bool ExCapacity = false, class Direct = void, class LockPacket = void>
class DevAPI_WithPassThrough : public Base {
public:
    using Base::sendCommand;
    using Base::sendCommandEx;

    uint32_t sendCommand(void* device, void* context, const unsigned char* command, unsigned long length,
                         unsigned char* reply, unsigned long* replyLength) {
        using Type1 = std::conditional_t<std::is_void_v<Framed>, CmdSet_BinStream, Framed>;
        using Kind = std::conditional_t<std::is_void_v<Direct>, Type1, Direct>;
        return pass<Kind>(device, context, command, length, reply, replyLength, CMDSET_INDATA_SIZE);
    }
    uint32_t sendCommandEx(void* device, void* context, _COSAPI_CMDSET_TYPE type, const unsigned char* command,
                           unsigned long length, unsigned char* reply, unsigned long* replyLength) {
        const uint32_t ready = DevAPI_PassThroughReady(this->checkSender(), command, replyLength);
        if (ready != COSRet::OK) {
            return ready;
        }
        if constexpr (!std::is_void_v<Framed>) {
            if (type == COSAPI_CMDSET_TYPE_FRAMED) {
                return pass<Framed>(device, context, command, length, reply, replyLength, CMDSET_INDATA_SIZE);
            }
        }
        if (type == COSAPI_CMDSET_TYPE_BINSTREAM) {
            return pass<CmdSet_BinStream>(device, context, command, length, reply, replyLength,
                                          ExCapacity ? *replyLength : CMDSET_INDATA_SIZE);
        }
        if constexpr (!std::is_void_v<LockPacket>) {
            if (type == COSAPI_CMDSET_TYPE_LOCKMODULE) {
                return pass<LockPacket>(device, context, command, length, reply, replyLength, CMDSET_INDATA_SIZE);
            }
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

private:
    template <class Kind>
    uint32_t pass(void* device, void* context, const unsigned char* command, unsigned long length, unsigned char* reply,
                  unsigned long* replyLength, uint64_t capacity) {
        return DevAPI_PassThrough<Kind, Param>(this->checkSender(), this->m_sender, device, context,
                                               DevAPI_PassThroughArgs{command, length, reply, replyLength}, nullptr,
                                               capacity);
    }
};

// A family whose sendCommandEx takes type 2 only, as its own sendCommand
// (after the pass-through's checks); every other type is NOT_SUPPORTED.
template <class Base>
class DevAPI_WithType2Only : public Base {
protected:
    using Base::Base;

    uint32_t onSendCommandEx(void* device, void* context, _COSAPI_CMDSET_TYPE type,
                             const DevAPI_PassThroughArgs& a) override {
        const uint32_t ready = DevAPI_PassThroughReady(this->checkSender(), a.command, a.replyLength);
        if (ready != COSRet::OK) {
            return ready;
        }
        return type == COSAPI_CMDSET_TYPE_BINSTREAM ? this->onSendCommand(device, context, a)
                                                    : uint32_t(COSRet::NOT_SUPPORTED);
    }
};
