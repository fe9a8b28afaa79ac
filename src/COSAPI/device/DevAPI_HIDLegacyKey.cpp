/*
 * Implements the older HID keys over the legacy HID parameter block. The serial number is the only
 * information step: it is read with a short APDU and written into the record as hex text. The raw
 * pass-through uses the shared stream helper. The offset and length of the number are taken from
 * DevAPI_HIDKey.
 */
#include "COSAPI/device/DevAPI_HIDLegacyKey.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/device/DevAPI_HIDKey.h"
#include "COSAPI/device/DevAPI_PassThrough.h"

namespace {
constexpr uint8_t kClass = 0x80;
constexpr uint8_t kInsSerialNumber = 0x30;
constexpr uint64_t kSerialNumberReplyLen = 25;
}  // namespace

DevAPI_HIDLegacyKey::DevAPI_HIDLegacyKey(BaseAPIEx_HIDKey* sender) : DevAPI_WithInfoSteps(sender) {}

DevAPI_HIDLegacyKey::~DevAPI_HIDLegacyKey() = default;

uint32_t DevAPI_HIDLegacyKey::readSerialNumber(void* device, void* context, _COSAPI_DevInfo* info) {
    CmdSet_UKey cmd;
    CmdSet_UKey reply;
    cmd.compose(kClass, kInsSerialNumber, 0x00, 0x00, kSerialNumberReplyLen);
    uint32_t ret = DevAPI_SendApdu<ProtocalParam_HIDLegacyKey>(m_sender, device, context, nullptr, cmd, &reply);
    if (ret != COSRet::OK) {
        return ret;
    }
    // The reply needs at least 17 bytes, 9 before the number plus its 8.
    if (reply.m_inDataLen < DevAPI_HIDKey::kSerialNumberAt + DevAPI_HIDKey::kSerialNumberLen) {
        return COSRet::UNKOWN;
    }
    // length starts as the field's size, so the conversion is bounded by it; 8 bytes become 16 hex
    // digits.
    size_t length = sizeof(info->pbSerialNumber);
    ret = CommUtil_Hex2String(reply.m_inData + DevAPI_HIDKey::kSerialNumberAt, DevAPI_HIDKey::kSerialNumberLen,
                              reinterpret_cast<char*>(info->pbSerialNumber), &length, 1);
    // The conversion's own return code is mapped into a COS return code.
    return COSCommon_CommUtilRetConvert(ret);
}

uint32_t DevAPI_HIDLegacyKey::onSendCommand(void* device, void* context, const DevAPI_PassThroughArgs& args) {
    return DevAPI_PassThrough<CmdSet_BinStream, ProtocalParam_HIDLegacyKey>(checkSender(), m_sender, device, context,
                                                                            args);
}
