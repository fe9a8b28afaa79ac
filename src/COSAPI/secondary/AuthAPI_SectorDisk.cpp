/*
 * PIN operations of the sector disks for the Tulm and ReriVuda senders. Every command goes through
 * pinCommand, which joins an optional leading PIN-type byte and the PIN parts into one SecretBytes
 * buffer and sends it with Sector_Command under m_key. Info queries go through pinInfo, which also
 * demands a minimum reply length. m_typeLeads decides whether the type byte is sent and whether
 * reloadPIN is offered at all.
 */
#include "COSAPI/secondary/AuthAPI_SectorDisk.h"

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdControlParam.h"
#include "COSAPI/commands/CmdProtocal_Tulm.h"

template <class Sender>
uint32_t AuthAPI_SectorDisk<Sender>::pinCommand(void* hDev, void* ctx, const CmdControlParam* ctrl, uint8_t cmd,
                                                bool typeLeads, uint8_t type, std::initializer_list<Part> parts,
                                                CmdSet_Ostrel* reply) {
    // All parts are checked before anything is allocated, so a bad part sends nothing.
    for (const Part& part : parts) {
        if (part.data == nullptr && part.length > 0) return COSRet::ARGUMENTBAD;
        // More than a sector's length field holds; the sender refuses far less.
        if (part.length > CmdProtocal_Tulm::kMaxTotal) return COSRet::DATA_LEN_ERROR;
    }
    // The data hold PINs: one buffer of the whole length, cleared when it goes.
    uint64_t length = typeLeads ? 1 : 0;
    // For a change with typeLeads, a 6-byte old PIN and an 8-byte new one, length is 1 + 6 + 1 + 8
    // = 16: type, old PIN, separator, new PIN.
    for (const Part& part : parts) length += part.length;
    SecretBytes data;
    const uint32_t ret = COSAPI_TryAlloc([&] {
        data.reserve(length);
        if (typeLeads) data.push_back(type);
        for (const Part& part : parts) data.insert(data.end(), part.data, part.data + part.length);
    });
    if (ret != COSRet::OK) return ret;
    // With no type byte and no parts, the command goes out with a null data pointer and length 0.
    return Sector_Command(this->m_sender, hDev, ctx, m_key, ctrl, cmd, data.empty() ? nullptr : data.data(),
                          data.size(), reply);
}

template <class Sender>
uint32_t AuthAPI_SectorDisk<Sender>::pinInfo(void* hDev, void* ctx, uint8_t pinType, uint64_t minLen,
                                             CmdSet_Ostrel* reply) {
    const CmdControlParam wait{1};
    const uint32_t ret = pinCommand(hDev, ctx, &wait, kCmdInfo, m_typeLeads, pinType, {}, reply);
    if (ret != COSRet::OK) return ret;
    ByteReader reader(reply->m_inData, reply->m_inDataLen);
    // Callers index the reply only after this check: getRetryCount asks for 2 bytes and reads byte
    // 1, and getPINInitState asks for 1 and reads byte 0.
    return reader.need(minLen) ? uint32_t(COSRet::OK) : uint32_t(COSRet::DATA_LEN_ERROR);
}

template <class Sender>
uint32_t AuthAPI_SectorDisk<Sender>::verifyPIN(void* hDev, void* ctx, uint8_t pinType, const unsigned char* pin,
                                               uint64_t pinLen) {
    const uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    CmdSet_Ostrel reply;
    // Verify passes no control parameter, unlike the info, reload and verified-state commands.
    return pinCommand(hDev, ctx, nullptr, kCmdVerify, m_typeLeads, pinType, {{pin, pinLen}}, &reply);
}

template <class Sender>
uint32_t AuthAPI_SectorDisk<Sender>::changePIN(void* hDev, void* ctx, uint8_t pinType, const unsigned char* oldPin,
                                               uint64_t oldPinLen, const unsigned char* newPin, uint64_t newPinLen) {
    const uint32_t ret = this->checkSender();
    if (ret != COSRet::OK) return ret;
    const unsigned char separator = kPinSeparator;
    CmdSet_Ostrel reply;
    return pinCommand(hDev, ctx, nullptr, kCmdChange, m_typeLeads, pinType,
                      {{oldPin, oldPinLen}, {&separator, 1}, {newPin, newPinLen}}, &reply);
}

template <class Sender>
uint32_t AuthAPI_SectorDisk<Sender>::reloadPIN(void* hDev, void* ctx, uint8_t pinType, const unsigned char* adminPin,
                                               uint64_t adminPinLen, uint8_t newPinType, const unsigned char* newPin,
                                               uint64_t newPinLen) {
    // Without a leading type byte there is no reload command, and the base body answers
    // NOT_SUPPORTED.
    if (!m_typeLeads)
        return AuthAPI::reloadPIN(hDev, ctx, pinType, adminPin, adminPinLen, newPinType, newPin, newPinLen);
    const uint32_t ret = this->checkSender();
    if (ret != COSRet::OK) return ret;
    const CmdControlParam wait{1};
    CmdSet_Ostrel reply;
    // The type byte here is newPinType, and the only part is the new PIN.
    return pinCommand(hDev, ctx, &wait, kCmdReload, true, newPinType, {{newPin, newPinLen}}, &reply);
}

template <class Sender>
uint32_t AuthAPI_SectorDisk<Sender>::getRetryCount(void* hDev, void* ctx, uint8_t pinType, uint64_t* count) {
    uint32_t ret = this->checkSender();
    if (ret != COSRet::OK) return ret;
    if (count == nullptr) return COSRet::ARGUMENTBAD;
    CmdSet_Ostrel reply;
    ret = pinInfo(hDev, ctx, pinType, 2, &reply);
    if (ret != COSRet::OK) return ret;
    *count = reply.m_inData[1];
    return COSRet::OK;
}

template <class Sender>
uint32_t AuthAPI_SectorDisk<Sender>::getPINInitState(void* hDev, void* ctx, uint8_t pinType, uint8_t* state) {
    uint32_t ret = this->checkSender();
    if (ret != COSRet::OK) return ret;
    if (state == nullptr) return COSRet::ARGUMENTBAD;
    CmdSet_Ostrel reply;
    ret = pinInfo(hDev, ctx, pinType, 1, &reply);
    if (ret != COSRet::OK) return ret;
    *state = reply.m_inData[0] == 0 ? 1 : 0;
    return COSRet::OK;
}

template <class Sender>
uint32_t AuthAPI_SectorDisk<Sender>::getPINVerifyState(void* hDev, void* ctx, uint8_t pinType, uint8_t* state) {
    const uint32_t ret = this->checkSender();
    if (ret != COSRet::OK) return ret;
    if (state == nullptr) return COSRet::ARGUMENTBAD;
    // The type goes in the high nibble of the selector, 1 in the low one.
    if (pinType > kMaxPinType) return COSRet::ARGUMENTBAD;
    // For example, pinType 2 gives the selector 0x21.
    const unsigned char selector = static_cast<unsigned char>(pinType << 4 | 0x01);
    const CmdControlParam wait{1};
    CmdSet_Ostrel reply;
    // Sector_VerifiedState derives the state from the command's return code; the reply itself is
    // not passed to it.
    return Sector_VerifiedState(
        Sector_Command(this->m_sender, hDev, ctx, m_key, &wait, kCmdVerifyState, &selector, 1, &reply), state);
}

// The member templates are defined only in this file, so these two senders are the only
// instantiations that link.
template class AuthAPI_SectorDisk<BaseAPIEx_Tulm>;
template class AuthAPI_SectorDisk<BaseAPIEx_ReriVuda>;
