// Raw pass-through of the caller's bytes as one command kind through a
// sender's plain exchange, with the reply copied out.
#pragma once

#include "COSAPI/COSCommon.h"
#include "COSAPI/device/DevAPI.h"

template <class Kind, class Sender, class Param>
uint32_t DevAPI_PassThroughAs(Sender* sender, void* device, void* context, Param* param, const unsigned char* command,
                              unsigned long length, unsigned char* reply, unsigned long* replyLength) {
    Kind cmd;
    Kind rsp;
    uint32_t ret = cmd.compose(command, length);
    if (ret != COSRet::OK) {
        return ret;
    }
    rsp.resetInData();
    ret = sender->sendCommand(device, static_cast<const _cosDeviceContext*>(context), nullptr, nullptr, param, &cmd,
                              &rsp);
    if (ret != COSRet::OK) {
        return ret;
    }
    return DevAPI::copyReplyOut(rsp.m_inData, rsp.m_inDataLen, reply, replyLength);
}
