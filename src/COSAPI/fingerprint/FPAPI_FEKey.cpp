/*
 * Sends the class-FE fingerprint commands over the HID key sender and maps their answers. Every
 * operation builds one APDU and passes it through exchange, which sends it and turns the status
 * word into a COSRet. pollState and readList add the state byte and the list. The enrolment goes
 * through the snapshot object, which gets this object and a callback that sends the family's enrol
 * command. Every public operation checks readiness before it sends anything.
 */
#include "COSAPI/fingerprint/FPAPI_FEKey.h"

#include <cstring>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/ProtocalParam_HIDKey.h"

FPAPI_FEKey::FPAPI_FEKey(BaseAPIEx_HIDKey* sender, const Commands& commands)
    : FamilyAPI(sender), m_commands(commands) {}

FPAPI_FEKey::~FPAPI_FEKey() = default;

uint32_t FPAPI_FEKey::exchange(void* hDev, void* ctx, const CmdSet_UKeyEx& cmd, CmdSet_UKeyEx* reply,
                               const CmdCryptParam* crypt) {
    CmdSet_UKeyEx unread;
    // With no reply wanted, a local one still receives the answer, because the status word is read
    // from it in every case.
    CmdSet_UKeyEx* answer = reply != nullptr ? reply : &unread;
    if (reply != nullptr) {
        const uint32_t ret = reply->resetInData();
        if (ret != COSRet::OK) return ret;
    }
    ProtocalParam_HIDKey param;
    const uint32_t ret =
        m_sender->sendCommand(hDev, static_cast<const _cosDeviceContext*>(ctx), crypt, nullptr, &param, &cmd, answer);
    if (ret != COSRet::OK) return ret;
    // The transfer's own failure comes first; only a completed transfer gets its status word
    // mapped.
    return RecvParser_SKF::receiveData2COSRet(answer->m_sw);
}

uint32_t FPAPI_FEKey::send(void* hDev, void* ctx, const Command& command) {
    CmdSet_UKeyEx cmd;
    // Text wins over Le: a command with both a text and hasLe is sent as case 3, and its le is not
    // sent.
    if (command.text != nullptr) {
        cmd.compose(kClass, command.ins, 0x00, 0x00, reinterpret_cast<const unsigned char*>(command.text),
                    strlen(command.text));
    } else if (command.hasLe) {
        cmd.compose(kClass, command.ins, 0x00, 0x00, command.le);
    } else {
        cmd.compose(kClass, command.ins, 0x00, 0x00);
    }
    return exchange(hDev, ctx, cmd, nullptr);
}

uint32_t FPAPI_FEKey::pollState(void* hDev, void* ctx, uint64_t le) {
    CmdSet_UKeyEx cmd;
    cmd.compose(kClass, kState, 0x00, 0x00, le);
    CmdSet_UKeyEx reply;
    const uint32_t ret = exchange(hDev, ctx, cmd, &reply);
    if (ret != COSRet::OK) return ret;
    if (reply.m_inDataLen == 0) return COSRet::RECEIVE_DATA_INVALID;
    // Only the first data byte is the state; any further bytes are ignored.
    return RecvParser_SKF::fpState2COSRet(reply.m_inData[0]);
}

uint32_t FPAPI_FEKey::readList(void* hDev, void* ctx, CmdSet_UKeyEx* reply) {
    CmdSet_UKeyEx cmd;
    cmd.compose(kClass, kList, kListAll, 0x00, 0);
    return exchange(hDev, ctx, cmd, reply);
}

uint32_t FPAPI_FEKey::checkSlot(const _COSAPI_FPRecord& record) {
    // The bound keeps slot + 1 in one byte: slot 254 travels as 255, while a slot of 255 would
    // wrap to 0, the code for every finger.
    return record.type == COSAPI_FPDATA_INDEX && record.index <= kMaxSlot ? uint32_t(COSRet::OK)
                                                                          : uint32_t(COSRet::ARGUMENTBAD);
}

uint32_t FPAPI_FEKey::enrollFP(void* hDev, void* ctx, const _COSAPI_EnrollFPMessage*) {
    const uint32_t ret = checkReady();
    if (ret != COSRet::OK) return ret;
    // The snapshot runs the enrol command through the callback, so the list is read before the key
    // starts enrolling.
    return m_snapshot.enroll(*this, hDev, ctx, [&] { return send(hDev, ctx, m_commands.enroll); });
}

uint32_t FPAPI_FEKey::getEnrollFPState(void* hDev, void* ctx, const _COSAPI_GetFPStatusParam*,
                                       _COSAPI_FPRecord* record) {
    uint32_t ret = checkReady();
    if (ret == COSRet::OK) ret = pollState(hDev, ctx, 1);
    if (ret != COSRet::OK) return ret;
    // pollState returns a non-zero state until the enrolment is done, so the snapshot is asked for
    // the new record only after the key reports it finished.
    return m_snapshot.newRecord(*this, hDev, ctx, record);
}

uint32_t FPAPI_FEKey::verifyFP(void* hDev, void* ctx, const _COSAPI_VerifyFPMessage*) {
    const uint32_t ret = checkReady();
    if (ret != COSRet::OK) return ret;
    return send(hDev, ctx, m_commands.verify);
}

uint32_t FPAPI_FEKey::abortFP(void* hDev, void* ctx) {
    const uint32_t ret = checkReady();
    if (ret != COSRet::OK) return ret;
    return send(hDev, ctx, m_commands.abort);
}

uint32_t FPAPI_FEKey::calibrateFP(void*, void*) {
    const uint32_t ret = checkReady();
    // A device that is not ready reports that, not NOT_SUPPORTED.
    return ret != COSRet::OK ? ret : uint32_t(COSRet::NOT_SUPPORTED);
}
