/*
 * Reads the key module's device information, with one step per field, each driven by the
 * kInfoSteps table in the header. Every step sends one APDU through query and returns an exchange
 * failure unchanged. On a reply of the wrong length it answers RECEIVE_DATA_INVALID before writing
 * its field.
 */
#include "COSAPI/device/DevAPI_ModuleKey.h"

#include <cstring>

#include "COSAPI/COSCommon.h"

DevAPI_ModuleKey::DevAPI_ModuleKey(BaseAPIEx_HIDKey* sender) : DevAPI_WithInfoSteps(sender) {}

DevAPI_ModuleKey::~DevAPI_ModuleKey() = default;

uint32_t DevAPI_ModuleKey::query(void* device, void* context, uint8_t cla, uint8_t ins, CmdSet_UKeyEx* reply) {
    CmdSet_UKeyEx cmd;
    cmd.compose(cla, ins, 0x00, 0x00, 0);
    // Each query goes plain, with no key block, and the reply's data stays in reply for the
    // caller.
    return DevAPI_SendApdu<ProtocalParam_HIDKey>(m_sender, device, context, nullptr, cmd, reply);
}

uint32_t DevAPI_ModuleKey::readCOSVersion(void* device, void* context, _COSAPI_DevInfo* info) {
    CmdSet_UKeyEx reply;
    const uint32_t ret = query(device, context, 0x80, 0x3A, &reply);
    if (ret != COSRet::OK) {
        return ret;
    }
    // A reply longer than the field is accepted, and only its first bytes are copied.
    if (reply.m_inDataLen < sizeof(info->ulCOSVersion)) {
        return COSRet::RECEIVE_DATA_INVALID;
    }
    memcpy(&info->ulCOSVersion, reply.m_inData, sizeof(info->ulCOSVersion));
    return COSRet::OK;
}

uint32_t DevAPI_ModuleKey::readSerialNumber(void* device, void* context, _COSAPI_DevInfo* info) {
    CmdSet_UKeyEx reply;
    const uint32_t ret = query(device, context, 0x80, 0x39, &reply);
    if (ret != COSRet::OK) {
        return ret;
    }
    // Bytes 0-7 come from the reply only.
    if (reply.m_inDataLen < kSerialNumberLen || reply.m_inDataLen > kMaxSerialNumberReplyLen) {
        return COSRet::RECEIVE_DATA_INVALID;
    }
    memcpy(info->pbSerialNumber, reply.m_inData, kSerialNumberLen);
    return COSRet::OK;
}

uint32_t DevAPI_ModuleKey::readModuleVersion(void* device, void* context, _COSAPI_DevInfo* info) {
    CmdSet_UKeyEx reply;
    const uint32_t ret = query(device, context, 0xFE, 0x77, &reply);
    if (ret != COSRet::OK) {
        return ret;
    }
    // The length limit for the version text is applied by setModuleVersion, not here.
    return setModuleVersion(info, reply.m_inData, reply.m_inDataLen);
}
