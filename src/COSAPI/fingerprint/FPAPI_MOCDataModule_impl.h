// Bodies of FPAPI_MOCDataModule; included by the source of each family, which
// instantiates them once, with the match-on-chip bodies they build on:
//   template class FPAPI_MOCModule<XDataLink>;
//   template class FPAPI_MOCDataModule<XDataLink>;
#pragma once

#include <cstring>

#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSFeature_FPModule.h"
#include "COSAPI/DeviceIo/CommUtility/CommRandom.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/fingerprint/FPAPI_MOCDataModule.h"
#include "COSAPI/fingerprint/FPAPI_MOCModule_impl.h"
#include "COSAPI/fingerprint/SModuleCommands.h"
#include "COSAPI/fingerprint/SModuleExchange.h"

// Both identity records start value-initialized. m_ledActions decides whether ledAction and the
// destructor touch the ActionManager at all.
template <class Link>
FPAPI_MOCDataModule<Link>::FPAPI_MOCDataModule(Sender* sender, bool ledActions)
    : Base(sender), m_enrollRecord(), m_pendingRecord(), m_ledActions(ledActions) {}

template <class Link>
FPAPI_MOCDataModule<Link>::~FPAPI_MOCDataModule() {
    // Each action is registered with this as its owner in ledAction, so dropping by this removes
    // the object's pending actions before the object goes.
    if (m_ledActions) ActionManager::instance().drop_actions(this);
}

template <class Link>
void FPAPI_MOCDataModule<Link>::ledAction(ActionManager::ActionType type, uint64_t delayMs, void* hDev, void* ctx) {
    // With LED actions off, no action is queued and the copy of the context is never made.
    if (!m_ledActions) return;
    // The action keeps its own copy of the context: the caller's may be gone
    // when it runs.
    _cosDeviceContext copy;
    // The copy is zeroed first so that, with no caller context, it holds defined bytes. The lambda
    // then passes null instead of the copy.
    std::memset(&copy, 0, sizeof(copy));
    const bool hasContext = ctx != nullptr;
    if (hasContext) copy = *static_cast<const _cosDeviceContext*>(ctx);
    // The hook is chosen here, so the lambda calls led_start for a start action and led_stop for
    // every other type.
    auto hook =
        type == ActionManager::ACTION_LED_START ? &FPAPI_MOCDataModule::led_start : &FPAPI_MOCDataModule::led_stop;
    uint32_t id = 0;
    (void)ActionManager::instance().start_new_action(
        type, delayMs,
        [this, hook, hDev, copy, hasContext]() mutable { (this->*hook)(hDev, hasContext ? &copy : nullptr); }, id,
        this);
}

template <class Link>
uint32_t FPAPI_MOCDataModule<Link>::ledAfterStart(uint32_t ret, void* hDev, void* ctx) {
    // Both actions wait kLedDelayMs (10 ms). An accepted start queues an LED start. Any refusal,
    // including one from the request's checks, queues an LED stop. The start's own status is
    // handed back unchanged.
    ledAction(ret == COSRet::OK ? ActionManager::ACTION_LED_START : ActionManager::ACTION_LED_STOP, kLedDelayMs, hDev,
              ctx);
    return ret;
}

template <class Link>
uint32_t FPAPI_MOCDataModule<Link>::led_start(void*, void*) {
    return COSRet::OK;
}

template <class Link>
uint32_t FPAPI_MOCDataModule<Link>::led_stop(void*, void*) {
    return COSRet::OK;
}

// ---- storage area ----

template <class Link>
uint32_t FPAPI_MOCDataModule<Link>::readRange(void* hDev, void* ctx, uint64_t first, uint64_t last,
                                              CmdSet_SModule* reply) {
    // rangeHeader can refuse the range. In that case nothing is sent and the reply is left
    // untouched.
    unsigned char header[UUIDRecord::kRangeHeaderLen];
    uint32_t ret = UUIDRecord::rangeHeader(first, last, header);
    if (ret != COSRet::OK) return ret;
    ret = reply->resetInData();
    if (ret != COSRet::OK) return ret;
    return this->exchange(hDev, ctx, ModuleStep::Storage, SModuleCmd::CMD_STORAGE_READ, header, sizeof(header), reply);
}

template <class Link>
uint32_t FPAPI_MOCDataModule<Link>::readUUIDRecords(void* hDev, void* ctx, std::vector<uint64_t>& slots,
                                                    std::vector<_UUIDRecord>& records) {
    uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    if (slots.empty()) return COSRet::ARGUMENTBAD;
    records.clear();
    // Sorting puts the lowest slot first and the highest last, so one read of the range covers
    // every slot. For example, slots {7, 3, 5} become {3, 5, 7}, and slots 3..7 are read in one
    // exchange. parseRange then picks the asked slots out of it.
    UUIDRecord::quickSort(slots, 0, slots.size() - 1);
    CmdSet_SModule reply;
    ret = readRange(hDev, ctx, slots.front(), slots.back(), &reply);
    // COMMAND_INVALID is taken to mean the module has no storage area. It is answered with one
    // default record per asked slot, not as an error.
    if (ret == COSRet::COMMAND_INVALID) {
        // No storage area: every slot presents the default identity.
        return COSAPI_TryAlloc([&] {
            records.resize(slots.size());
            for (size_t i = 0; i < slots.size(); ++i) UUIDRecord::makeDefault(slots[i], &records[i]);
        });
    }
    // Any other failure of the read is returned with records left empty. records was cleared
    // above.
    if (ret != COSRet::OK) return ret;
    return UUIDRecord::parseRange(reply.m_inData, reply.m_inDataLen, slots, &records);
}

template <class Link>
uint32_t FPAPI_MOCDataModule<Link>::writeUUIDRecords(void* hDev, void* ctx, std::vector<_UUIDRecord>& records) {
    uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    if (records.empty()) return COSRet::ARGUMENTBAD;
    // Sorting by slot makes the front and back records the ends of the range. The range read below
    // covers every record to write.
    UUIDRecord::quickSort(records, 0, records.size() - 1);
    // Read before write: the slots between the given ones keep their records.
    CmdSet_SModule reply;
    ret = readRange(hDev, ctx, records.front().index, records.back().index, &reply);
    if (ret == COSRet::COMMAND_INVALID) {
        // No storage area: the records carry what reading them would give.
        for (_UUIDRecord& record : records) {
            // The fill length is capped at kMaxUUIDLen, so a record whose uuidLen is larger still
            // only has its uuid bytes set.
            const uint8_t n = record.uuidLen < UUIDRecord::kMaxUUIDLen ? record.uuidLen : UUIDRecord::kMaxUUIDLen;
            std::memset(record.uuid, UUIDRecord::kDefaultByte, n);
        }
        return COSRet::OK;
    }
    if (ret != COSRet::OK) return ret;
    std::vector<unsigned char> request;
    // composeWrite starts from the bytes just read and puts the given records into their places.
    // The slots between them are written back with what they held.
    ret = UUIDRecord::composeWrite(reply.m_inData, reply.m_inDataLen, records, &request);
    if (ret != COSRet::OK) return ret;
    CmdSet_SModule written;
    return this->exchange(hDev, ctx, ModuleStep::Storage, SModuleCmd::CMD_STORAGE_WRITE, request.data(), request.size(),
                          &written);
}

// ---- enrollment ----

template <class Link>
uint32_t FPAPI_MOCDataModule<Link>::prepareEnroll(uint64_t slot) {
    // The slot's identity must have a place in the storage area.
    if (slot > UUIDRecord::kMaxFirstSlot) return COSRet::ARGUMENTBAD;
    // The identity is kIdentityLen random bytes. A failure of the random source is mapped to a
    // COSRet code, and the pending record is left as it was.
    unsigned char uuid[UUIDRecord::kIdentityLen];
    uint32_t ret = CommUtil_GenRandom(uuid, sizeof(uuid));
    if (ret != 0) return COSCommon_CommUtilRetConvert(ret);
    // The cast keeps the slot's low 16 bits. The slot has already passed the kMaxFirstSlot check
    // above.
    UUIDRecord::make(static_cast<uint16_t>(slot), uuid, &m_pendingRecord);
    return COSRet::OK;
}

template <class Link>
void FPAPI_MOCDataModule<Link>::startedEnroll(uint64_t slot) {
    // The pending identity is copied only for a start the module accepted. A start that was
    // refused after prepareEnroll leaves m_enrollRecord as the last accepted one.
    Base::startedEnroll(slot);
    m_enrollRecord = m_pendingRecord;
}

template <class Link>
uint32_t FPAPI_MOCDataModule<Link>::enrollFP(void* hDev, void* ctx, const _COSAPI_EnrollFPMessage* message) {
    return ledAfterStart(Base::enrollFP(hDev, ctx, message), hDev, ctx);
}

template <class Link>
uint32_t FPAPI_MOCDataModule<Link>::completeEnroll(void* hDev, void* ctx, _COSAPI_FPRecord* record) {
    // A completion without an accepted start names no slot of ours.
    if (!this->m_enrollStarted) return COSRet::DEV_STATE_INVALID;
    // A one-element copy is written, not m_enrollRecord itself. writeUUIDRecords sorts its vector
    // and, on a module without a storage area, overwrites the identity bytes.
    std::vector<_UUIDRecord> written;
    uint32_t ret = COSAPI_TryAlloc([&] { written.assign(1, m_enrollRecord); });
    if (ret != COSRet::OK) return ret;
    ret = writeUUIDRecords(hDev, ctx, written);
    if (ret != COSRet::OK) return ret;
    if (record == nullptr) return COSRet::OK;
    // written[0] is read after the write, so a module without a storage area hands out the default
    // bytes, the same ones a later read gives.
    if (record->type == COSAPI_FPDATA_DATA)
        return UUIDRecord::uuid2FPRecord(this->m_enrollIndex, written[0].uuid, written[0].uuidLen, record);
    return COSAPI_InitFPRecord_Index(record, this->m_enrollIndex);
}

template <class Link>
uint32_t FPAPI_MOCDataModule<Link>::getEnrollFPState(void* hDev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                                                     _COSAPI_FPRecord* record) {
    const uint32_t ret = Base::getEnrollFPState(hDev, ctx, param, record);
    // The Link decides, from the poll's status, whether the LED stops. Polls whose status it
    // leaves out keep the LED on.
    if (Link::ledStopAfterEnrollPoll(ret)) ledAction(ActionManager::ACTION_LED_STOP, kLedDelayMs, hDev, ctx);
    return ret;
}

// ---- verification ----

template <class Link>
uint32_t FPAPI_MOCDataModule<Link>::slotOf(const _COSAPI_FPRecord& record, uint64_t* slot) const {
    return UUIDRecord::slotOf(record, slot);
}

template <class Link>
uint32_t FPAPI_MOCDataModule<Link>::verifyFP(void* hDev, void* ctx, const _COSAPI_VerifyFPMessage* message) {
    return ledAfterStart(Base::verifyFP(hDev, ctx, message), hDev, ctx);
}

template <class Link>
uint32_t FPAPI_MOCDataModule<Link>::takeMatch(void* hDev, void* ctx, uint16_t slot, uint16_t score,
                                              _COSAPI_VerifyFPResult* results, uint64_t* count) {
    if (results != nullptr) {
        _COSAPI_FPRecord* record = &results[0].record;
        uint32_t ret = COSRet::OK;
        // A data record is answered with the slot's stored identity, read from the storage area.
        // Any other kind becomes an index record of the slot.
        if (record->type == COSAPI_FPDATA_DATA) {
            std::vector<uint64_t> slots;
            std::vector<_UUIDRecord> stored;
            ret = COSAPI_TryAlloc([&] { slots.assign(1, slot); });
            if (ret == COSRet::OK) ret = readUUIDRecords(hDev, ctx, slots, stored);
            if (ret == COSRet::OK)
                ret = UUIDRecord::uuid2FPRecord(stored[0].index, stored[0].uuid, stored[0].uuidLen, record);
        } else {
            ret = COSAPI_InitFPRecord_Index(record, slot);
        }
        if (ret != COSRet::OK) return ret;
        // The score is set only after the record was filled. On a failure, results[0].score stays
        // as it was and count is not touched.
        results[0].score = score;
    }
    *count = 1;
    return COSRet::OK;
}

template <class Link>
uint32_t FPAPI_MOCDataModule<Link>::getVerifyFPState(void* hDev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                                                     _COSAPI_VerifyFPResult* results, uint64_t* count) {
    const uint32_t ret = Base::getVerifyFPState(hDev, ctx, param, results, count);
    // Only the two waiting statuses keep the LED on. Any other status, a match or a failure,
    // queues a stop after kLedStopAfterVerifyMs (3000 ms).
    if (ret != COSRet::DEV_WAITING && ret != COSRet::DEV_FP_WAIT_FINGEROFF)
        ledAction(ActionManager::ACTION_LED_STOP, kLedStopAfterVerifyMs, hDev, ctx);
    return ret;
}

// ---- the index list ----

template <class Link>
uint32_t FPAPI_MOCDataModule<Link>::getFPList(void* hDev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) {
    if (count == nullptr) return COSRet::BASEAPI_INVALID;
    // With no records, this is a size query, and only the count is filled.
    if (records == nullptr) return this->readIndexTable(hDev, ctx, 0, nullptr, count);
    // The caller asks for identity records by setting records[0] to the data kind. With a capacity
    // of 0 nothing is inspected, and index records are assumed.
    const _COSAPI_FPDataType asked = *count > 0 ? records[0].type : COSAPI_FPDATA_EMPTY;
    uint32_t ret = this->readIndexTable(hDev, ctx, 0, records, count);
    // A table with no slots, or a request for index records, keeps the index records that
    // readIndexTable filled.
    if (ret != COSRet::OK || asked != COSAPI_FPDATA_DATA || *count == 0) return ret;

    std::vector<uint64_t> slots;
    ret = COSAPI_TryAlloc([&] {
        for (uint64_t i = 0; i < *count; ++i) slots.push_back(records[i].index);
    });
    if (ret != COSRet::OK) return ret;
    // Each record is reinitialized before identities are written into it, after its slot was saved
    // in slots.
    for (uint64_t i = 0; i < *count; ++i) COSAPI_InitFPRecord(&records[i]);
    std::vector<_UUIDRecord> stored;
    ret = readUUIDRecords(hDev, ctx, slots, stored);
    // readUUIDRecords returns the records sorted by slot, so records[j] gets the j-th lowest
    // slot's identity. The loop stops at the first failure.
    for (size_t j = 0; ret == COSRet::OK && j < stored.size(); ++j)
        ret = UUIDRecord::uuid2FPRecord(stored[j].index, stored[j].uuid, stored[j].uuidLen, &records[j]);
    return ret;
}

// ---- comparison ----

template <class Link>
uint32_t FPAPI_MOCDataModule<Link>::identityOf(void* hDev, void* ctx, const _COSAPI_FPRecord* given,
                                               _COSAPI_FPRecord* identity) {
    if (given->type == COSAPI_FPDATA_DATA) {
        _UUIDRecord checked;
        // A data record is only parsed to check its form. The caller's bytes are what get copied
        // for the comparison.
        uint32_t ret = UUIDRecord::fpRecord2UUID(given, &checked);
        if (ret != COSRet::OK) return ret;
        return COSAPI_CopyFPRecord(identity, given);
    }
    // Only data and index records can be compared. An index record is resolved to its slot's
    // stored identity, so records of both kinds compare on identity bytes.
    if (given->type != COSAPI_FPDATA_INDEX) return COSRet::ARGUMENTBAD;
    std::vector<uint64_t> slots;
    std::vector<_UUIDRecord> stored;
    uint32_t ret = COSAPI_TryAlloc([&] { slots.assign(1, given->index); });
    if (ret == COSRet::OK) ret = readUUIDRecords(hDev, ctx, slots, stored);
    if (ret != COSRet::OK) return ret;
    return UUIDRecord::uuid2FPRecord(given->index, stored[0].uuid, stored[0].uuidLen, identity);
}

template <class Link>
uint32_t FPAPI_MOCDataModule<Link>::isFPRecordsEqual(void* hDev, void* ctx, const _COSAPI_FPRecord* a,
                                                     const _COSAPI_FPRecord* b) {
    uint32_t ret = this->checkReady(a, b);
    if (ret != COSRet::OK) return ret;
    _COSAPI_FPRecord* work = nullptr;
    // The two work records are released at the end on every path after this allocation succeeded.
    ret = COSAPI_NewFPRecord(2, &work);
    if (ret != COSRet::OK) return ret;
    ret = identityOf(hDev, ctx, a, &work[0]);
    if (ret == COSRet::OK) ret = identityOf(hDev, ctx, b, &work[1]);
    if (ret == COSRet::OK) {
        // Records are equal when their lengths and bytes match. Two empty identities are equal
        // without calling memcmp on their data pointers.
        const bool same = work[0].length == work[1].length &&
                          (work[0].length == 0 || std::memcmp(work[0].data, work[1].data, work[0].length) == 0);
        // A difference is reported as IN_DATA_INVALID, not as a separate yes/no value.
        ret = same ? uint32_t(COSRet::OK) : uint32_t(COSRet::IN_DATA_INVALID);
    }
    COSAPI_DeleteFPRecord(work, 2);
    return ret;
}
