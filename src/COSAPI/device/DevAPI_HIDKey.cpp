/*
 * Implements the HID key operations. Each one sends a single APDU through DevAPI_SendApdu with a
 * fresh HID key parameter block and no crypt block, so the mapped status word decides the result.
 * The serial number is the only information step. The challenge and the serial-number write check
 * readiness before sending, and the pass-through hands the caller's bytes to the shared stream
 * helper.
 */
#include "COSAPI/device/DevAPI_HIDKey.h"

#include <cstring>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/device/DevAPI_PassThrough.h"

namespace {
constexpr uint8_t kClass = 0x80;
constexpr uint8_t kInsSerialNumber = 0x30;
constexpr uint8_t kInsWriteSN = 0x38;
constexpr uint8_t kInsChallenge = 0xFA;
constexpr uint64_t kSerialNumberReplyLen = 25;
}  // namespace

DevAPI_HIDKey::DevAPI_HIDKey(BaseAPIEx_HIDKey* sender) : DevAPI_WithInfoSteps(sender) {}

DevAPI_HIDKey::~DevAPI_HIDKey() = default;

uint32_t DevAPI_HIDKey::readSerialNumber(void* device, void* context, _COSAPI_DevInfo* info) {
    CmdSet_UKeyEx cmd;
    CmdSet_UKeyEx reply;
    cmd.compose(kClass, kInsSerialNumber, 0x00, 0x00, kSerialNumberReplyLen);
    const uint32_t ret = DevAPI_SendApdu<ProtocalParam_HIDKey>(m_sender, device, context, nullptr, cmd, &reply);
    if (ret != COSRet::OK) {
        return ret;
    }
    // The reply needs at least 17 bytes (9 + 8); a shorter one is RECEIVE_DATA_INVALID, where the
    // legacy keys answer UNKOWN.
    if (reply.m_inDataLen < kSerialNumberAt + kSerialNumberLen) {
        return COSRet::RECEIVE_DATA_INVALID;
    }
    // The whole field is zeroed first, so bytes past the 8 copied ones never keep earlier
    // contents.
    memset(info->pbSerialNumber, 0, sizeof(info->pbSerialNumber));
    memcpy(info->pbSerialNumber, reply.m_inData + kSerialNumberAt, kSerialNumberLen);
    return COSRet::OK;
}

uint32_t DevAPI_HIDKey::getChallenge(void* device, void* context, unsigned char* out, unsigned long* length) {
    uint32_t ret = checkReady(out, length);
    if (ret != COSRet::OK) {
        return ret;
    }
    CmdSet_UKey cmd;
    CmdSet_UKey reply;
    // Class 00 here, not the family's 80, and no expected length is given.
    cmd.compose(0x00, kInsChallenge, 0x00, 0x00, 0);
    ret = DevAPI_SendApdu<ProtocalParam_HIDKey>(m_sender, device, context, nullptr, cmd, &reply);
    if (ret != COSRet::OK) {
        return ret;
    }
    // The reply goes out as it came, whatever its length; the caller's length bounds it.
    return copyReplyOut(reply.m_inData, reply.m_inDataLen, out, length);
}

uint32_t DevAPI_HIDKey::onWriteSN(void* device, void* context, const DevAPI_DataArgs& args) {
    const uint32_t ret = checkReady(args.data);
    if (ret != COSRet::OK) {
        return ret;
    }
    // A number over 255 bytes does not fit the one-byte Lc: the APDU refuses it unsent.
    CmdSet_UKey cmd;
    CmdSet_UKey reply;
    cmd.compose(kClass, kInsWriteSN, 0x00, 0x00, args.data, args.length);
    return DevAPI_SendApdu<ProtocalParam_HIDKey>(m_sender, device, context, nullptr, cmd, &reply);
}

uint32_t DevAPI_HIDKey::onSendCommand(void* device, void* context, const DevAPI_PassThroughArgs& args) {
    return DevAPI_PassThrough<CmdSet_BinStream, ProtocalParam_HIDKey>(checkSender(), m_sender, device, context, args);
}
