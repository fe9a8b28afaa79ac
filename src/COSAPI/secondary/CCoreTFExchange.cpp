/*
 * Runs one TF-card command row through the CCore sender and hands reply bytes back to callers
 * under the two-call length rule. CCoreTF_Exchange composes the request, resets the reply, sends
 * it, maps the status word and then checks the row's reply length. CCoreTF_HandOut copies a result
 * into the caller's buffer.
 */
#include "COSAPI/secondary/CCoreTFExchange.h"

#include <cstring>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_Bluetooth.h"
#include "COSAPI/commands/RecvParser_SKF.h"

namespace {
constexpr uint8_t kCla = 0x80;
}

uint32_t CCoreTF_Exchange(BaseAPIEx_CCore* sender, void* hDev, void* ctx, const CCoreTFCommand& command,
                          const unsigned char* data, uint64_t length, CmdSet_UKeyEx* reply) {
    CmdSet_UKeyEx request;
    uint32_t ret = request.compose(kCla, command.ins, command.p1, command.p2, data, length);
    if (ret != COSRet::OK) return ret;
    // The reply is reset before sending; if the reset fails, the exchange stops before the device
    // is reached.
    ret = reply->resetInData();
    if (ret != COSRet::OK) return ret;
    ProtocalParam_CCore param;
    ret = sender->sendCommand(hDev, static_cast<const _cosDeviceContext*>(ctx), sender->m_pCurCryptParam, nullptr,
                              &param, &request, reply);
    if (ret != COSRet::OK) return ret;
    ret = RecvParser_SKF::receiveData2COSRet(reply->m_sw);
    if (ret != COSRet::OK) return ret;
    // A row with replyLen 4 accepts only a 4-byte reply, so 3 or 5 bytes give IN_DATA_INVALID even
    // after a success status word; kCCoreTFAnyReply skips this check.
    if (command.replyLen != kCCoreTFAnyReply && reply->m_inDataLen != static_cast<uint64_t>(command.replyLen)) {
        return COSRet::IN_DATA_INVALID;
    }
    return COSRet::OK;
}

uint32_t CCoreTF_HandOut(const unsigned char* data, uint64_t size, unsigned char* out, uint32_t* length) {
    if (length == nullptr) return COSRet::ARGUMENTBAD;
    // A size above 32 bits cannot be reported through *length, so it is refused before anything is
    // written.
    if (size > UINT32_MAX) return COSRet::IN_DATA_INVALID;
    if (out != nullptr) {
        if (*length < size) return COSRet::BUFFER_TOO_SMALL;
        // With size 0 nothing is copied and *length becomes 0.
        if (size > 0) memcpy(out, data, size);
    }
    *length = static_cast<uint32_t>(size);
    return COSRet::OK;
}
