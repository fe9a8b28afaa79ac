// Bodies of TLNBAPI_Module; included once per family by the source that
// instantiates it.
#pragma once

#include <cstring>
#include <vector>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/ModuleFrame.h"
#include "COSAPI/fingerprint/FPAPI.h"
#include "COSAPI/fingerprint/TLNBAPI_Module.h"

namespace TLNBCommand {
// Command bytes that exchange puts in the frame. The template, hash and name commands carry the
// slot byte ahead of their data. Self data, Fido and the multi-finger flag send their bytes
// without a slot.
enum : uint8_t {
    SetSelfData = 0x50,
    SetTemplate = 0x51,
    GetTemplate = 0x52,
    SetHash = 0x53,
    GetHash = 0x54,
    SetName = 0x55,
    GetName = 0x56,
    Fido = 0x5F,
    GetMultiFinger = 0xA5,
    SetMultiFinger = 0xA6,
};
}  // namespace TLNBCommand

// Hands the sender to FamilyAPI with RecvParser_SModule, whose receiveData2COSRet turns the module
// status into a COSRet in exchange.
template <class Sender, class Param>
TLNBAPI_Module<Sender, Param>::TLNBAPI_Module(Sender* sender)
    : FamilyAPI<TLNBAPI, Sender, RecvParser_SModule>(sender) {}

// Makes one request and reply with the module: compose the frame, optionally clear the reply's
// inbound data, send, then map the module status. A transport error from sendCommand is returned
// unchanged and the status is never read. Callers that read m_inData afterwards pass reset true.
template <class Sender, class Param>
uint32_t TLNBAPI_Module<Sender, Param>::exchange(void* hDev, void* ctx, uint8_t command, const unsigned char* data,
                                                 uint64_t length, bool reset, CmdSet_SModule* reply) {
    CmdSet_SModule request;
    // A compose failure returns before the reply or the device is touched.
    uint32_t ret = request.compose(command, data, length);
    if (ret != COSRet::OK) return ret;
    if (reset) {
        ret = reply->resetInData();
        if (ret != COSRet::OK) return ret;
    }
    Param param;
    ret = this->m_sender->sendCommand(hDev, static_cast<const _cosDeviceContext*>(ctx),
                                      this->m_sender->m_pCurCryptParam, nullptr, &param, &request, reply);
    if (ret != COSRet::OK) return ret;
    // Reached only when the transfer worked; a failing module status still becomes an error here.
    return RecvParser_SModule::receiveData2COSRet(reply->m_status);
}

// Only an index record names a slot here. A null record, another kind of record, or an index above
// kMaxSlot gives ARGUMENTBAD and leaves slot unchanged.
template <class Sender, class Param>
uint32_t TLNBAPI_Module<Sender, Param>::slotOf(const _COSAPI_FPRecord* record, unsigned char* slot) {
    if (record == nullptr || record->type != COSAPI_FPDATA_INDEX) return COSRet::ARGUMENTBAD;
    // A wider slot would reach another finger's data.
    if (record->index > kMaxSlot) return COSRet::ARGUMENTBAD;
    *slot = static_cast<unsigned char>(record->index);
    return COSRet::OK;
}

// Puts the slot byte in front of data and sends both as one frame. The reply is not reset and only
// its status counts. With length 0 the request is the slot byte alone.
template <class Sender, class Param>
uint32_t TLNBAPI_Module<Sender, Param>::sendForSlot(void* hDev, void* ctx, uint8_t command, unsigned char slot,
                                                    const unsigned char* data, uint64_t length) {
    // The frame's length field holds the command byte, the slot byte and the data.
    if (length > ModuleFrame::kMaxBodyLen) return COSRet::DATA_LEN_ERROR;
    // Templates pass here: cleared when they go.
    SecretBytes request;
    // COSAPI_TryAlloc turns a failed allocation inside the lambda into a return code instead of an
    // exception.
    const uint32_t ret = COSAPI_TryAlloc([&] {
        request.reserve(1 + length);
        request.push_back(slot);
        request.insert(request.end(), data, data + length);
    });
    if (ret != COSRet::OK) return ret;
    CmdSet_SModule reply;
    return exchange(hDev, ctx, command, request.data(), request.size(), false, &reply);
}

// fingerSlot resolves the slot from the record and is also given the length pointer; any failure
// returns before sending. The single slot byte then goes with reset true, so reply->m_inData holds
// only this answer.
template <class Sender, class Param>
uint32_t TLNBAPI_Module<Sender, Param>::queryForSlot(void* hDev, void* ctx, uint8_t command,
                                                     const _COSAPI_FPRecord* record, uint64_t* length,
                                                     CmdSet_SModule* reply) {
    unsigned char slot = 0;
    const uint32_t ret = fingerSlot(record, &slot, length);
    if (ret != COSRet::OK) return ret;
    return exchange(hDev, ctx, command, &slot, 1, true, reply);
}

// Runs queryForSlot on a local reply. It then passes the reply data, with the caller's out and
// length, to FPAPI::handOut, whose result is returned.
template <class Sender, class Param>
uint32_t TLNBAPI_Module<Sender, Param>::readForSlot(void* hDev, void* ctx, uint8_t command,
                                                    const _COSAPI_FPRecord* record, unsigned char* out,
                                                    uint64_t* length) {
    CmdSet_SModule reply;
    const uint32_t ret = queryForSlot(hDev, ctx, command, record, length, &reply);
    if (ret != COSRet::OK) return ret;
    return FPAPI::handOut(reply.m_inData, reply.m_inDataLen, out, length);
}

template <class Sender, class Param>
uint32_t TLNBAPI_Module<Sender, Param>::setSelfData(void* hDev, void* ctx, const unsigned char* data, uint64_t length) {
    uint32_t ret = this->checkReady(data);
    if (ret != COSRet::OK) return ret;
    // Self data is sent as is, with no slot byte, and must be exactly kSelfDataLen bytes long.
    if (length != kSelfDataLen) return COSRet::DATA_LEN_ERROR;
    CmdSet_SModule reply;
    return exchange(hDev, ctx, TLNBCommand::SetSelfData, data, length, false, &reply);
}

template <class Sender, class Param>
uint32_t TLNBAPI_Module<Sender, Param>::setTemplate(void* hDev, void* ctx, const _COSAPI_FPRecord* record,
                                                    const unsigned char* data, uint64_t length) {
    unsigned char slot = 0;
    // The data pointer goes to fingerSlot with the record, so a slot error is reported before the
    // length check.
    const uint32_t ret = fingerSlot(record, &slot, data);
    if (ret != COSRet::OK) return ret;
    // An empty template is refused here; the upper bound is sendForSlot's frame limit.
    if (length == 0) return COSRet::ARGUMENTBAD;
    return sendForSlot(hDev, ctx, TLNBCommand::SetTemplate, slot, data, length);
}

template <class Sender, class Param>
uint32_t TLNBAPI_Module<Sender, Param>::getTemplate(void* hDev, void* ctx, const _COSAPI_FPRecord* record,
                                                    unsigned char* data, uint64_t* length) {
    return readForSlot(hDev, ctx, TLNBCommand::GetTemplate, record, data, length);
}

template <class Sender, class Param>
uint32_t TLNBAPI_Module<Sender, Param>::setHash(void* hDev, void* ctx, const _COSAPI_FPRecord* record,
                                                const unsigned char* hash, uint64_t length) {
    unsigned char slot = 0;
    const uint32_t ret = fingerSlot(record, &slot, hash);
    if (ret != COSRet::OK) return ret;
    // Unlike a template, a hash must be exactly kHashLen bytes.
    if (length != kHashLen) return COSRet::DATA_LEN_ERROR;
    return sendForSlot(hDev, ctx, TLNBCommand::SetHash, slot, hash, length);
}

template <class Sender, class Param>
uint32_t TLNBAPI_Module<Sender, Param>::getHash(void* hDev, void* ctx, const _COSAPI_FPRecord* record,
                                                unsigned char* hash, uint64_t* length) {
    return readForSlot(hDev, ctx, TLNBCommand::GetHash, record, hash, length);
}

template <class Sender, class Param>
uint32_t TLNBAPI_Module<Sender, Param>::setFingerName(void* hDev, void* ctx, const _COSAPI_FPRecord* record,
                                                      const char* name) {
    unsigned char slot = 0;
    const uint32_t ret = fingerSlot(record, &slot, name);
    if (ret != COSRet::OK) return ret;
    // At most 95 characters: the field keeps a zero byte at its end.
    const size_t nameLen = strnlen(name, kNameFieldLen);
    if (nameLen >= kNameFieldLen) return COSRet::DATA_LEN_ERROR;
    // The zeroed field pads the name, and the whole field is sent whatever the name's length. An
    // empty name sends all zeros.
    unsigned char field[kNameFieldLen] = {};
    memcpy(field, name, nameLen);
    return sendForSlot(hDev, ctx, TLNBCommand::SetName, slot, field, sizeof(field));
}

// Handles the size query and the copy in one call. With name null, *length becomes the size
// needed, terminator included; otherwise *length gives the capacity.
template <class Sender, class Param>
uint32_t TLNBAPI_Module<Sender, Param>::getFingerName(void* hDev, void* ctx, const _COSAPI_FPRecord* record, char* name,
                                                      uint64_t* length) {
    CmdSet_SModule reply;
    const uint32_t ret = queryForSlot(hDev, ctx, TLNBCommand::GetName, record, length, &reply);
    if (ret != COSRet::OK) return ret;
    // The text ends at the first zero byte, or with the reply; it is handed
    // out with its terminating zero.
    const unsigned char* text = reply.m_inData;
    uint64_t textLen = 0;
    while (textLen < reply.m_inDataLen && text[textLen] != 0) textLen++;
    if (name == nullptr) {
        *length = textLen + 1;
        return COSRet::OK;
    }
    // On BUFFER_TOO_SMALL, *length keeps the caller's capacity and name is left untouched.
    if (*length < textLen + 1) return COSRet::BUFFER_TOO_SMALL;
    if (textLen != 0) memcpy(name, text, textLen);
    name[textLen] = '\0';
    *length = textLen + 1;
    return COSRet::OK;
}

// Forwards raw Fido bytes in one frame with no slot and hands the module's answer back through
// FPAPI::handOut. An empty command is refused.
template <class Sender, class Param>
uint32_t TLNBAPI_Module<Sender, Param>::sendFidoCommand(void* hDev, void* ctx, const unsigned char* command,
                                                        uint64_t length, unsigned char* reply, uint64_t* replyLength) {
    uint32_t ret = this->checkReady(command, replyLength);
    if (ret != COSRet::OK) return ret;
    if (length == 0) return COSRet::ARGUMENTBAD;
    CmdSet_SModule answer;
    ret = exchange(hDev, ctx, TLNBCommand::Fido, command, length, true, &answer);
    if (ret != COSRet::OK) return ret;
    return FPAPI::handOut(answer.m_inData, answer.m_inDataLen, reply, replyLength);
}

template <class Sender, class Param>
uint32_t TLNBAPI_Module<Sender, Param>::setMultiFingerFlag(void* hDev, void* ctx, uint8_t flag) {
    uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    // Any nonzero flag means on; the module only ever receives kFlagOn or kFlagOff.
    const unsigned char value = flag != 0 ? kFlagOn : kFlagOff;
    CmdSet_SModule reply;
    return exchange(hDev, ctx, TLNBCommand::SetMultiFinger, &value, 1, true, &reply);
}

// Sends the query with no data and reads one byte. An empty reply returns the ByteReader's status
// and leaves *flag unchanged.
template <class Sender, class Param>
uint32_t TLNBAPI_Module<Sender, Param>::getMultiFingerFlag(void* hDev, void* ctx, uint8_t* flag) {
    uint32_t ret = this->checkReady(flag);
    if (ret != COSRet::OK) return ret;
    CmdSet_SModule reply;
    ret = exchange(hDev, ctx, TLNBCommand::GetMultiFinger, nullptr, 0, true, &reply);
    if (ret != COSRet::OK) return ret;
    ByteReader r(reply.m_inData, reply.m_inDataLen);
    const uint8_t value = r.u8();
    if (!r.ok()) return r.status();
    *flag = value == kFlagOn ? 1 : 0;
    return COSRet::OK;
}
