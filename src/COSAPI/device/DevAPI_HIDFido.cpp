/*
 * Implements the FIDO HID key operations: the COS version read as the only information step, the
 * switch to the loader gated by the shared mode check, and the raw pass-through. The version and
 * loader commands go through DevAPI_SendApdu with a fresh HID key parameter block, and only the
 * version query passes the sender's crypt block in force. The pass-through instead builds its
 * parameter block from the command's own 7-byte header, sends the rest as a byte stream and
 * rebuilds the answer in the header's shape.
 */
#include "COSAPI/device/DevAPI_HIDFido.h"

#include <cstring>
#include <vector>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/device/DevAPI_PassThrough.h"

namespace {
constexpr uint8_t kClass = 0x80;
constexpr uint8_t kInsVersion = 0x1B;
constexpr uint8_t kInsToLoader = 0x1E;
}  // namespace

DevAPI_HIDFido::DevAPI_HIDFido(BaseAPIEx_HIDKey* sender) : DevAPI_WithInfoSteps(sender) {}

DevAPI_HIDFido::~DevAPI_HIDFido() = default;

uint32_t DevAPI_HIDFido::readCOSVersion(void* device, void* context, _COSAPI_DevInfo* info) {
    CmdSet_UKey cmd;
    CmdSet_UKey reply;
    cmd.compose(kClass, kInsVersion, 0x00, 0x00, 0);
    const uint32_t ret =
        DevAPI_SendApdu<ProtocalParam_HIDKey>(m_sender, device, context, m_sender->m_pCurCryptParam, cmd, &reply);
    if (ret != COSRet::OK) {
        return ret;
    }
    // A reply shorter than the 4-byte field is refused rather than copied in part; a longer one
    // keeps only its first 4 bytes, taken in the host's byte order.
    if (reply.m_inDataLen < sizeof(info->ulCOSVersion)) {
        return COSRet::UNKOWN;
    }
    memcpy(&info->ulCOSVersion, reply.m_inData, sizeof(info->ulCOSVersion));
    return COSRet::OK;
}

uint32_t DevAPI_HIDFido::onToLoader(void* device, void* context, unsigned int mode) {
    // checkToLoaderV1 refuses any mode but 1 before anything is sent; on success the same command
    // as fpModuleToLoader goes out.
    const uint32_t ret = checkToLoaderV1(checkSender(), mode);
    return ret != COSRet::OK ? ret : fpModuleToLoader(device, context);
}

uint32_t DevAPI_HIDFido::fpModuleToLoader(void* device, void* context) {
    const uint32_t ret = checkReady();
    if (ret != COSRet::OK) {
        return ret;
    }
    CmdSet_UKey cmd;
    CmdSet_UKey reply;
    cmd.compose(kClass, kInsToLoader, 0x00, 0x00, 0);
    // Unlike the version query, no crypt block is passed here.
    return DevAPI_SendApdu<ProtocalParam_HIDKey>(m_sender, device, context, nullptr, cmd, &reply);
}

uint32_t DevAPI_HIDFido::onSendCommand(void* device, void* context, const DevAPI_PassThroughArgs& a) {
    uint32_t ret = DevAPI_PassThroughReady(checkSender(), a.command, a.replyLength);
    if (ret != COSRet::OK) {
        return ret;
    }
    // A command of exactly 7 bytes passes this check and sends an empty payload.
    if (a.length < kHeaderLen) {
        return COSRet::ARGUMENTBAD;
    }
    // The header's prefix and tag make the exchange's report parameters.
    ProtocalParam_HIDKey param;
    memcpy(param.m_sendPrefix, a.command, kPrefixLen);
    memcpy(param.m_recvPrefix, a.command, kPrefixLen);
    param.m_sendPrefixLen = param.m_recvPrefixLen = kPrefixLen;
    param.m_tag = a.command[kTagAt];
    CmdSet_BinStream cmd;
    CmdSet_BinStream reply;
    ret = cmd.compose(a.command + kHeaderLen, a.length - kHeaderLen);
    if (ret == COSRet::OK) {
        ret = reply.resetInData();
    }
    if (ret == COSRet::OK) {
        ret = m_sender->sendCommand(device, static_cast<const _cosDeviceContext*>(context), nullptr, nullptr, &param,
                                    &cmd, &reply);
    }
    if (ret != COSRet::OK) {
        return ret;
    }
    // The answer in the command's form: prefix and tag, the reply's length, the reply.
    // Pass-through answers may carry PIN tokens or keys.
    SecretBytes answer;
    ret = COSAPI_TryAlloc([&] {
        // Bytes 0 to kTagAt, that is 5 bytes, are echoed. Header bytes 5-6 are not echoed but
        // replaced by the reply length, high byte first, so a 300-byte reply gives 01 2C.
        answer.assign(a.command, a.command + kTagAt + 1);
        answer.push_back(static_cast<unsigned char>(reply.m_inDataLen >> 8));
        answer.push_back(static_cast<unsigned char>(reply.m_inDataLen));
        answer.insert(answer.end(), reply.m_inData, reply.m_inData + reply.m_inDataLen);
    });
    if (ret != COSRet::OK) {
        return ret;
    }
    // The whole framed answer, 7 bytes plus the reply, must fit the caller's buffer.
    return copyReplyOut(answer.data(), answer.size(), a.reply, a.replyLength);
}
