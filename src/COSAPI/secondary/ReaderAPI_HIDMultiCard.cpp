/*
 * Each reader operation checks its arguments, then goes through exchange. exchange composes one
 * reader command for the slot, sends it with a fresh HID report block, maps the status word and,
 * only when a length pointer is given, copies the reply out. powerOff passes no output, so its
 * reply data is neither prepared nor copied.
 */
#include "COSAPI/secondary/ReaderAPI_HIDMultiCard.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/commands/CmdProtocal.h"
#include "COSAPI/commands/CmdSet_Reader.h"
#include "COSAPI/commands/ProtocalParam_HIDKey.h"

ReaderAPI_HIDMultiCard::ReaderAPI_HIDMultiCard(BaseAPIEx_HIDKey* sender)
    : FamilyAPI(sender), m_littleEndian(static_cast<uint8_t>(CommUtil_IsLittleEndian())) {}

ReaderAPI_HIDMultiCard::~ReaderAPI_HIDMultiCard() = default;

uint32_t ReaderAPI_HIDMultiCard::powerOn(void* device, void* context, uint64_t slot, unsigned char* answer,
                                         uint64_t* length) {
    const uint32_t ret = checkReady(length);
    if (ret != COSRet::OK) return ret;
    return exchange(device, context, kPowerOn, slot, nullptr, 0, answer, length);
}

uint32_t ReaderAPI_HIDMultiCard::powerOff(void* device, void* context, uint64_t slot) {
    const uint32_t ret = checkReady();
    if (ret != COSRet::OK) return ret;
    return exchange(device, context, kPowerOff, slot, nullptr, 0, nullptr, nullptr);
}

uint32_t ReaderAPI_HIDMultiCard::sendAPDU(void* device, void* context, uint64_t slot, const unsigned char* apdu,
                                          uint64_t apduLength, unsigned char* reply, uint64_t* length) {
    const uint32_t ret = checkReady(apdu, length);
    if (ret != COSRet::OK) return ret;
    // The command holds the length in one byte: 255 passes, but 256 is ARGUMENTBAD before anything
    // is composed.
    if (apduLength > kMaxAPDULength) return COSRet::ARGUMENTBAD;
    // An empty APDU goes as a null data pointer with length 0, whatever apdu points to.
    return exchange(device, context, kSendAPDU, slot, apduLength > 0 ? apdu : nullptr, apduLength, reply, length);
}

uint32_t ReaderAPI_HIDMultiCard::warmReset(void*, void*, uint64_t, unsigned char*, uint64_t*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t ReaderAPI_HIDMultiCard::coldReset(void*, void*, uint64_t, unsigned char*, uint64_t*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t ReaderAPI_HIDMultiCard::exchange(void* device, void* context, uint8_t command, uint64_t slot,
                                          const unsigned char* data, uint64_t length, unsigned char* out,
                                          uint64_t* outLength) {
    // Slot 255 is the highest accepted, so the cast to one byte in the next step loses nothing.
    if (slot > kMaxSlot) return COSRet::ARGUMENTBAD;
    CmdSet_Reader cmd;
    CmdSet_Reader reply;
    uint32_t ret = cmd.compose(command, static_cast<uint8_t>(slot), 0x00, data, length);
    // The reply's input buffer is prepared only when output is wanted. A compose or reset failure
    // returns before anything is sent.
    if (ret == COSRet::OK && outLength != nullptr) ret = reply.resetInData();
    if (ret != COSRet::OK) return ret;
    ProtocalParam_HIDKey param;
    ret = m_sender->sendCommand(device, static_cast<const _cosDeviceContext*>(context), m_sender->m_pCurCryptParam,
                                nullptr, &param, &cmd, &reply);
    if (ret != COSRet::OK) return ret;
    // A completed exchange can still fail here on its status word; no output is copied then.
    ret = RecvParser_SKF::receiveData2COSRet(reply.m_sw);
    // Calls without a length pointer (powerOff) end here with the mapped status.
    if (ret != COSRet::OK || outLength == nullptr) return ret;
    // The reply data and its length go to putOutput. The caller's buffer and length are touched
    // only on this path.
    return CmdProtocal::putOutput(reply.m_inData, reply.m_inDataLen, out, outLength);
}
