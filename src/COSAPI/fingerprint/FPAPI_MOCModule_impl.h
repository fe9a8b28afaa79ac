// Bodies of FPAPI_MOCModule; included by the source of each family, which
// instantiates them once:
//   template class FPAPI_MOCModule<XModuleExchange>;
#pragma once

#include <cstring>
#include <vector>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSFeature_FPModule.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/fingerprint/FPAPI_MOCModule.h"
#include "COSAPI/fingerprint/SModuleCommands.h"
#include "COSAPI/fingerprint/UUIDRecord.h"

namespace MOCModule {

using namespace SModuleCmd;

// These four statuses mean the chunked capture is still waiting for a finger or for the image.
// captureChunked keeps polling on them. Any other status ends the polling.
inline bool isChunkWaitState(uint32_t code) {
    return code == COSRet::DEV_WAITING || code == COSRet::DEV_FP_WAIT_FINGEROFF || code == COSRet::DEV_FP_NO_FINGER ||
           code == COSRet::DEV_FP_NOT_FULL_FINGER;
}

}  // namespace MOCModule

// The chunk polling bound starts at kChunkPollBoundMs (60000 ms). No enrollment start has been
// accepted yet, so completeEnroll refuses until one is.
template <class Exchange>
FPAPI_MOCModule<Exchange>::FPAPI_MOCModule(Sender* sender)
    : Family(sender), m_enrollIndex(0), m_enrollStarted(false), m_chunkPollBoundMs(kChunkPollBoundMs) {}

template <class Exchange>
FPAPI_MOCModule<Exchange>::~FPAPI_MOCModule() = default;

template <class Exchange>
uint32_t FPAPI_MOCModule<Exchange>::exchange(void* hDev, void* ctx, ModuleStep step, uint8_t command,
                                             const unsigned char* data, uint64_t length, CmdSet_SModule* reply) {
    // Every module command goes through the exchange policy. The policy, not this class, picks the
    // time-out and retry rule for the step and maps the reply's status.
    return Exchange::send(this->m_sender, this->m_parser, hDev, ctx, step, command, data, length, reply);
}

template <class Exchange>
uint32_t FPAPI_MOCModule<Exchange>::pollState(void* hDev, void* ctx, ModuleStep step, CmdSet_SModule* reply) {
    // The state poll carries no data. The step passed in lets the policy give enrollment and
    // verification polls their own time-outs.
    return exchange(hDev, ctx, step, MOCModule::CMD_STATE, nullptr, 0, reply);
}

template <class Exchange>
void FPAPI_MOCModule<Exchange>::setIndexRecord(_COSAPI_FPRecord* record, uint64_t slot) {
    // Only a data record holds bytes to release. For the other kinds, only type and index change.
    if (record->type == COSAPI_FPDATA_DATA) COSAPI_FreeFPRecord(record);
    record->type = COSAPI_FPDATA_INDEX;
    record->index = slot;
}

template <class Exchange>
uint32_t FPAPI_MOCModule<Exchange>::slotOf(const _COSAPI_FPRecord& record, uint64_t* slot) const {
    // Only index records name a slot here. The identity-record families override this so their
    // records are accepted too.
    if (record.type != COSAPI_FPDATA_INDEX) return COSRet::ARGUMENTBAD;
    *slot = record.index;
    return COSRet::OK;
}

template <class Exchange>
uint32_t FPAPI_MOCModule<Exchange>::prepareEnroll(uint64_t) {
    return COSRet::OK;
}

template <class Exchange>
void FPAPI_MOCModule<Exchange>::startedEnroll(uint64_t slot) {
    // This runs only after the module accepted the start, so m_enrollIndex always names the slot
    // of the last accepted start.
    m_enrollIndex = slot;
    m_enrollStarted = true;
}

template <class Exchange>
uint32_t FPAPI_MOCModule<Exchange>::completeEnroll(void*, void*, _COSAPI_FPRecord* record) {
    // A completion without an accepted start names no slot of ours.
    if (!m_enrollStarted) return COSRet::DEV_STATE_INVALID;
    // The caller's record is optional. With null, completion is only checked and acknowledged.
    if (record != nullptr) setIndexRecord(record, m_enrollIndex);
    return COSRet::OK;
}

template <class Exchange>
uint32_t FPAPI_MOCModule<Exchange>::takeMatch(void*, void*, uint16_t slot, uint16_t score,
                                              _COSAPI_VerifyFPResult* results, uint64_t* count) {
    if (results != nullptr) {
        // Only the first result is filled. The count is set to 1 whether or not results was given.
        setIndexRecord(&results[0].record, slot);
        results[0].score = score;
    }
    *count = 1;
    return COSRet::OK;
}

template <class Exchange>
uint32_t FPAPI_MOCModule<Exchange>::composeEnrollStart(const _COSAPI_EnrollFPMessage* message, uint8_t* command,
                                                       std::vector<unsigned char>* data) {
    // Only index records name a slot to enroll into.
    if (message->record.type != COSAPI_FPDATA_INDEX) return COSRet::ARGUMENTBAD;
    const uint64_t slot = message->record.index;
    // The slot travels as two bytes, high byte first, so a wider value is refused.
    if (slot > MOCModule::kMaxWideSlot) return COSRet::ARGUMENTBAD;
    // The family's hook runs after the request's checks and before anything is sent. For the
    // identity-record families this is where the slot's fresh identity is made.
    uint32_t ret = prepareEnroll(slot);
    if (ret != COSRet::OK) return ret;
    // Each flag sets one bit. For example, flag1 and flag3 set with flag2 clear give 0x04 | 0x01 =
    // 0x05.
    const unsigned char options = static_cast<unsigned char>((message->flag1 ? 0x04 : 0) | (message->flag2 ? 0x02 : 0) |
                                                             (message->flag3 ? 0x01 : 0));
    *command = MOCModule::CMD_ENROLL;
    return COSAPI_TryAlloc([&] {
        *data = {static_cast<unsigned char>(slot >> 8), static_cast<unsigned char>(slot),
                 static_cast<unsigned char>(message->pressCount), 0x00, options};
    });
}

template <class Exchange>
uint32_t FPAPI_MOCModule<Exchange>::enrollFP(void* hDev, void* ctx, const _COSAPI_EnrollFPMessage* message) {
    uint32_t ret = this->checkReady(message);
    if (ret != COSRet::OK) return ret;
    uint8_t command = 0;
    std::vector<unsigned char> data;
    ret = composeEnrollStart(message, &command, &data);
    if (ret != COSRet::OK) return ret;
    CmdSet_SModule reply;
    ret = exchange(hDev, ctx, ModuleStep::Enroll, command, data.data(), data.size(), &reply);
    if (ret != COSRet::OK) return ret;
    // The start is recorded only once the module accepted it. A refused start keeps the previous
    // slot and started flag, so a later completion still names an accepted slot.
    startedEnroll(message->record.index);
    return COSRet::OK;
}

template <class Exchange>
uint32_t FPAPI_MOCModule<Exchange>::getEnrollFPState(void* hDev, void* ctx, const _COSAPI_GetFPStatusParam*,
                                                     _COSAPI_FPRecord* record) {
    uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    CmdSet_SModule reply;
    ret = pollState(hDev, ctx, ModuleStep::EnrollState, &reply);
    // Non-OK poll statuses, including ones that mean the enrollment is still running, are returned
    // without touching record. Only an OK poll counts as a completion.
    if (ret != COSRet::OK) return ret;
    return completeEnroll(hDev, ctx, record);
}

template <class Exchange>
uint32_t FPAPI_MOCModule<Exchange>::composeVerifyStart(const _COSAPI_VerifyFPMessage* message, uint8_t* command,
                                                       std::vector<unsigned char>* data) const {
    uint64_t slot = 0;
    if (message->mode == COSAPI_VERIFY_ONE) {
        // The slot comes from the family's hook, so families that take other record kinds can
        // verify against them too.
        uint32_t ret = slotOf(message->record, &slot);
        if (ret != COSRet::OK) return ret;
        if (slot > MOCModule::kMaxWideSlot) return COSRet::ARGUMENTBAD;
        *command = MOCModule::CMD_VERIFY_ONE;
        return COSAPI_TryAlloc([&] {
            *data = {static_cast<unsigned char>(slot >> 8), static_cast<unsigned char>(slot),
                     static_cast<unsigned char>(message->verifyParam >> 8),
                     static_cast<unsigned char>(message->verifyParam)};
        });
    }
    if (message->mode != COSAPI_VERIFY_LIST) return COSRet::ARGUMENTBAD;

    // Only where the policy gates features must the sender's feature set allow list verification.
    // A missing feature set counts as not allowed.
    if (ModuleFeatureGates<Exchange>::value) {
        const COSFeature_FPModule* feature = this->m_sender->m_pFeature;
        if (feature == nullptr || !feature->m_listVerify) return COSRet::NOT_SUPPORTED;
    }
    const _COSAPI_FPRecord* records = message->list.records;
    const uint64_t count = message->list.count;
    if (records == nullptr) return COSRet::ARGUMENTBAD;
    // The list carries one byte per slot: a slot that does not fit would
    // verify against another record.
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t ret = slotOf(records[i], &slot);
        if (ret != COSRet::OK) return ret;
        if (slot > MOCModule::kMaxNarrowSlot) return COSRet::ARGUMENTBAD;
    }
    *command = MOCModule::CMD_VERIFY_LIST;
    // With a count of 0, the data stays empty and the start is sent with a null pointer.
    uint32_t ret = COSAPI_TryAlloc([&] { data->resize(count); });
    for (uint64_t i = 0; ret == COSRet::OK && i < count; ++i) {
        // The slots were all checked above, so each one fits in the byte it is stored into.
        ret = slotOf(records[i], &slot);
        (*data)[i] = static_cast<unsigned char>(slot);
    }
    return ret;
}

template <class Exchange>
uint32_t FPAPI_MOCModule<Exchange>::verifyFP(void* hDev, void* ctx, const _COSAPI_VerifyFPMessage* message) {
    uint32_t ret = this->checkReady(message);
    if (ret != COSRet::OK) return ret;
    uint8_t command = 0;
    std::vector<unsigned char> data;
    ret = composeVerifyStart(message, &command, &data);
    if (ret != COSRet::OK) return ret;
    CmdSet_SModule reply;
    return exchange(hDev, ctx, ModuleStep::Verify, command, data.empty() ? nullptr : data.data(), data.size(), &reply);
}

template <class Exchange>
uint32_t FPAPI_MOCModule<Exchange>::getVerifyFPState(void* hDev, void* ctx, const _COSAPI_GetFPStatusParam*,
                                                     _COSAPI_VerifyFPResult* results, uint64_t* count) {
    uint32_t ret = this->checkReady(count);
    if (ret != COSRet::OK) return ret;
    // Refuse before polling: a match read now would be lost.
    ret = FPAPI::checkResultRoom(results, count);
    if (ret != COSRet::OK) return ret;
    CmdSet_SModule reply;
    // The reply's input buffer is reset before polling, so SModule_ReadMatch reads only this
    // poll's bytes.
    ret = reply.resetInData();
    if (ret != COSRet::OK) return ret;
    ret = pollState(hDev, ctx, ModuleStep::VerifyState, &reply);
    if (ret != COSRet::OK) return ret;
    uint16_t slot = 0;
    uint16_t score = 0;
    // The match's slot and score come from the poll's reply bytes. A reply that does not parse is
    // refused before takeMatch, so results and count stay untouched.
    ret = SModule_ReadMatch(reply.m_inData, reply.m_inDataLen, &slot, &score);
    if (ret != COSRet::OK) return ret;
    return takeMatch(hDev, ctx, slot, score, results, count);
}

template <class Exchange>
uint32_t FPAPI_MOCModule<Exchange>::abortFP(void* hDev, void* ctx) {
    uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    CmdSet_SModule reply;
    // The abort carries no data. Its status is the module's reply, mapped by the policy.
    return exchange(hDev, ctx, ModuleStep::Abort, MOCModule::CMD_ABORT, nullptr, 0, &reply);
}

template <class Exchange>
uint32_t FPAPI_MOCModule<Exchange>::calibrateFP(void* hDev, void* ctx) {
    uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    CmdSet_SModule reply;
    return exchange(hDev, ctx, ModuleStep::Calibrate, MOCModule::CMD_CALIBRATE, nullptr, 0, &reply);
}

template <class Exchange>
uint32_t FPAPI_MOCModule<Exchange>::readIndexTable(void* hDev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) {
    return readIndexTable(hDev, ctx, 0, records, count);
}

template <class Exchange>
uint32_t FPAPI_MOCModule<Exchange>::readIndexTable(void* hDev, void* ctx, uint8_t selector, _COSAPI_FPRecord* records,
                                                   uint64_t* count) {
    uint32_t ret = this->checkReady(count);
    if (ret != COSRet::OK) return ret;
    // A non-zero selector asks for the BIOS table, which only policies with kBiosTable offer.
    if (selector != 0 && !Exchange::kBiosTable) return COSRet::NOT_SUPPORTED;
    CmdSet_SModule reply;
    ret = reply.resetInData();
    if (ret != COSRet::OK) return ret;
    const uint8_t command = selector != 0 ? MOCModule::CMD_BIOS_TABLE : MOCModule::CMD_INDEX_TABLE;
    ret = exchange(hDev, ctx, ModuleStep::IndexTable, command, nullptr, 0, &reply);
    if (ret != COSRet::OK) return ret;
    // The slot bitmap: the table's fixed part, or the whole reply.
    ByteReader r(reply.m_inData, reply.m_inDataLen);
    // With kIndexTableMin non-zero, exactly that many bytes are the bitmap, and a shorter reply
    // fails through the reader's status. With 0, the whole reply is the bitmap.
    uint64_t bitmapLen = Exchange::kIndexTableMin;
    const unsigned char* bitmap = bitmapLen != 0 ? r.bytes(bitmapLen) : r.rest(&bitmapLen);
    if (!r.ok()) return r.status();
    return UUIDRecord::readBitmap(bitmap, bitmapLen, records, count);
}

template <class Exchange>
uint32_t FPAPI_MOCModule<Exchange>::getFPList(void* hDev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) {
    if (count == nullptr) return COSRet::BASEAPI_INVALID;
    return readIndexTable(hDev, ctx, 0, records, count);
}

template <class Exchange>
uint32_t FPAPI_MOCModule<Exchange>::getFPListBios(void* hDev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) {
    // Without a BIOS table, FPAPI's own answer is returned and nothing is sent.
    if (!Exchange::kBiosTable) return FPAPI::getFPListBios(hDev, ctx, records, count);
    if (count == nullptr) return COSRet::BASEAPI_INVALID;
    return readIndexTable(hDev, ctx, 1, records, count);
}

template <class Exchange>
uint32_t FPAPI_MOCModule<Exchange>::deleteCharacter(void* hDev, void* ctx, uint64_t start, uint64_t count) {
    uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    // Both travel as two bytes: a wider value would delete other slots.
    if (start > MOCModule::kMaxWideSlot || count > MOCModule::kMaxWideSlot) return COSRet::ARGUMENTBAD;
    const unsigned char data[4] = {static_cast<unsigned char>(start >> 8), static_cast<unsigned char>(start),
                                   static_cast<unsigned char>(count >> 8), static_cast<unsigned char>(count)};
    CmdSet_SModule reply;
    return exchange(hDev, ctx, ModuleStep::Delete, MOCModule::CMD_DELETE, data, sizeof(data), &reply);
}

template <class Exchange>
uint32_t FPAPI_MOCModule<Exchange>::deleteAllCharacters(void* hDev, void* ctx) {
    uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    CmdSet_SModule reply;
    return exchange(hDev, ctx, ModuleStep::DeleteAll, MOCModule::CMD_DELETE_ALL, nullptr, 0, &reply);
}

template <class Exchange>
uint32_t FPAPI_MOCModule<Exchange>::deleteFP(void* hDev, void* ctx, const _COSAPI_FPRecord* records, uint64_t count) {
    uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    // A null record list deletes every slot.
    if (records == nullptr) return deleteAllCharacters(hDev, ctx);
    // Slots are deleted one at a time in list order. The loop stops at the first failure, and
    // slots deleted before it stay deleted. A count of 0 sends nothing.
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t slot = 0;
        ret = slotOf(records[i], &slot);
        if (ret == COSRet::OK) ret = deleteCharacter(hDev, ctx, slot, 1);
        if (ret != COSRet::OK) return ret;
    }
    return COSRet::OK;
}

template <class Exchange>
uint32_t FPAPI_MOCModule<Exchange>::readSysPara(void* hDev, void* ctx, _AutoModuleSysParam* param) {
    uint32_t ret = this->checkReady(param);
    if (ret != COSRet::OK) return ret;
    CmdSet_SModule reply;
    ret = reply.resetInData();
    if (ret != COSRet::OK) return ret;
    ret = exchange(hDev, ctx, ModuleStep::SysPara, MOCModule::CMD_SYSPARA, nullptr, 0, &reply);
    if (ret != COSRet::OK) return ret;
    ByteReader r(reply.m_inData, reply.m_inDataLen);
    // Exactly 38 bytes are copied into param. A shorter reply is reported through the reader's
    // status.
    r.copy(reinterpret_cast<unsigned char*>(param), sizeof(_AutoModuleSysParam));
    return r.status();
}

template <class Exchange>
uint32_t FPAPI_MOCModule<Exchange>::getSensorImage(void* hDev, void* ctx, uint8_t type, unsigned char* image,
                                                   uint64_t* length) {
    uint32_t ret = this->checkReady(length);
    if (ret != COSRet::OK) return ret;
    // Types above the policy's kMaxImageType are refused before anything is sent. With a maximum
    // of 2, type 3 is never reached.
    if (type > Exchange::kMaxImageType) return COSRet::NOT_SUPPORTED;
    // Type 3 is the chunked capture. The abort that follows runs on every outcome, its own status
    // is dropped, and the capture's status is returned.
    if (type == 3) {
        ret = captureChunked(hDev, ctx, image, length);
        (void)abortFP(hDev, ctx);  // ends the capture on the module whatever happened
        return ret;
    }
    CmdSet_SModule reply;
    ret = reply.resetInData();
    if (ret != COSRet::OK) return ret;
    // Types 0 to 2 map to consecutive commands starting at CMD_IMAGE_TYPE0.
    ret = exchange(hDev, ctx, ModuleStep::Image, static_cast<uint8_t>(MOCModule::CMD_IMAGE_TYPE0 + type), nullptr, 0,
                   &reply);
    if (ret != COSRet::OK) return ret;
    return FPAPI::handOut(reply.m_inData, reply.m_inDataLen, image, length);
}

template <class Exchange>
uint32_t FPAPI_MOCModule<Exchange>::captureChunked(void* hDev, void* ctx, unsigned char* out, uint64_t* length) {
    CmdSet_SModule reply;
    // The capture is started before polling. A refused start returns before any poll.
    uint32_t ret = exchange(hDev, ctx, ModuleStep::Chunk, MOCModule::CMD_CHUNK_START, nullptr, 0, &reply);
    if (ret != COSRet::OK) return ret;

    // Poll the capture state, pausing between polls, within an overall bound.
    const unsigned char stateReq[2] = {0x00, 0x00};
    const uint64_t deadline = CommUtil_GetMonotonicMs() + m_chunkPollBoundMs;
    for (;;) {
        ret = reply.resetInData();
        if (ret != COSRet::OK) return ret;
        ret = exchange(hDev, ctx, ModuleStep::Chunk, MOCModule::CMD_CHUNK, stateReq, sizeof(stateReq), &reply);
        if (!MOCModule::isChunkWaitState(ret)) break;
        // The deadline is checked only after a waiting status. A capture still waiting after
        // m_chunkPollBoundMs ends with DEV_TIMEOUT.
        if (CommUtil_GetMonotonicMs() >= deadline) return COSRet::DEV_TIMEOUT;
        CommUtil_Sleep(kChunkPollPauseMs);
    }
    // A non-waiting failure from the poll loop is returned here, before the reply is parsed.
    if (ret != COSRet::OK) return ret;
    ByteReader count(reply.m_inData, reply.m_inDataLen);
    // The first reply byte is the number of chunks, so there are at most 255. An empty reply is
    // IN_DATA_INVALID.
    const uint64_t chunks = count.u8();
    if (!count.ok()) return COSRet::IN_DATA_INVALID;

    // The image, cleared when it goes.
    SecretBytes image;
    // The buffer holds every chunk at full size plus one byte, so it is never empty. For example,
    // 3 chunks give 3 * 3400 + 1 = 10201 bytes.
    ret = COSAPI_TryAlloc([&] { image.resize(chunks * kChunkSize + 1); });
    if (ret != COSRet::OK) return ret;
    unsigned char* whole = image.data();
    uint64_t size = 0;
    for (uint64_t i = 0; i < chunks && ret == COSRet::OK; ++i) {
        // A chunk request is 0x01 followed by the chunk number. The number fits one byte because
        // the count was read from one byte.
        const unsigned char chunkReq[2] = {0x01, static_cast<unsigned char>(i)};
        ret = reply.resetInData();
        if (ret == COSRet::OK) {
            ret = exchange(hDev, ctx, ModuleStep::Chunk, MOCModule::CMD_CHUNK, chunkReq, sizeof(chunkReq), &reply);
        }
        if (ret != COSRet::OK) break;
        // A chunk longer than kChunkSize is refused. This keeps every copy inside the slot the
        // buffer sized for it.
        if (reply.m_inDataLen > kChunkSize) {
            ret = COSRet::IN_DATA_INVALID;
            break;
        }
        ByteReader r(reply.m_inData, reply.m_inDataLen);
        r.copy(whole + size, reply.m_inDataLen);
        ret = r.status();
        // size adds up the real chunk lengths, so short chunks leave no gaps in the image that is
        // handed out.
        size += reply.m_inDataLen;
    }
    if (ret == COSRet::OK) ret = FPAPI::handOut(whole, size, out, length);
    return ret;
}

template <class Exchange>
uint32_t FPAPI_MOCModule<Exchange>::isFPRecordsEqual(void* hDev, void* ctx, const _COSAPI_FPRecord* a,
                                                     const _COSAPI_FPRecord* b) {
    // Policies without device comparison use FPAPI's comparison of the records, and nothing is
    // sent.
    if (!Exchange::kDeviceCompare) return FPAPI::isFPRecordsEqual(hDev, ctx, a, b);
    uint32_t ret = this->checkReady(a, b);
    if (ret != COSRet::OK) return ret;
    if (a->type != COSAPI_FPDATA_INDEX || b->type != COSAPI_FPDATA_INDEX) return COSRet::ARGUMENTBAD;
    // The same slot is equal without asking the module.
    if (a->index == b->index) return COSRet::OK;
    // Slots travel as one byte each: a wider one would compare another record.
    if (a->index > MOCModule::kMaxNarrowSlot || b->index > MOCModule::kMaxNarrowSlot) return COSRet::ARGUMENTBAD;
    const unsigned char data[2] = {static_cast<unsigned char>(a->index), static_cast<unsigned char>(b->index)};
    CmdSet_SModule reply;
    // The module's reply status is the answer. The policy maps a mismatch to its own code.
    return exchange(hDev, ctx, ModuleStep::Compare, MOCModule::CMD_COMPARE, data, sizeof(data), &reply);
}
