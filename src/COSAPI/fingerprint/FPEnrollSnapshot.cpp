/*
 * Compares the before and after lists of an enrolment and fills caller records. readList reads a
 * 128-record list through getFPList and empties it on any failure or overlong count. The FPRecords
 * helpers write slot indexes or 32-byte identifiers into records, using one two-call rule for
 * plain and verify-result entries, which recordOf maps to their record.
 */
#include "COSAPI/fingerprint/FPEnrollSnapshot.h"

#include <cstring>

#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/fingerprint/FPAPI.h"

FPEnrollSnapshot::FPEnrollSnapshot() {
    // A failed allocation leaves the list null, and later reads pass that null on to getFPList.
    if (COSAPI_NewFPRecord(kCapacity, &m_before) != COSRet::OK) m_before = nullptr;
    if (COSAPI_NewFPRecord(kCapacity, &m_after) != COSRet::OK) m_after = nullptr;
}

FPEnrollSnapshot::~FPEnrollSnapshot() {
    COSAPI_DeleteFPRecord(m_before, kCapacity);
    COSAPI_DeleteFPRecord(m_after, kCapacity);
}

uint32_t FPEnrollSnapshot::readList(FPAPI& fp, void* hDev, void* ctx, _COSAPI_FPRecord* list, uint64_t* count) {
    *count = kCapacity;
    const uint32_t ret = fp.getFPList(hDev, ctx, list, count);
    if (ret == COSRet::OK && (list == nullptr || *count <= kCapacity)) return COSRet::OK;
    // The count of a failed read may exceed the list.
    if (list != nullptr) {
        // All 128 records are released, not *count of them, because the count may be wrong after a
        // failure.
        for (uint64_t i = 0; i < kCapacity; ++i) COSAPI_FreeFPRecord(&list[i]);
    }
    *count = 0;
    // A successful read that reports 130 records for a 128-record list answers BUFFER_TOO_SMALL
    // with count 0.
    return ret != COSRet::OK ? ret : uint32_t(COSRet::BUFFER_TOO_SMALL);
}

uint32_t FPEnrollSnapshot::snapshot(FPAPI& fp, void* hDev, void* ctx) {
    return readList(fp, hDev, ctx, m_before, &m_beforeCount);
}

uint32_t FPEnrollSnapshot::newRecord(FPAPI& fp, void* hDev, void* ctx, _COSAPI_FPRecord* out) {
    const uint32_t ret = readList(fp, hDev, ctx, m_after, &m_afterCount);
    if (ret != COSRet::OK) return ret;
    // found carries the capacity 1 in, so at most one new record is copied into out.
    uint64_t found = 1;
    return FPAPI::findDiff(m_after, m_afterCount, m_before, m_beforeCount, out, &found);
}

// ---- records of a caller ----

namespace {

_COSAPI_FPRecord* recordOf(_COSAPI_FPRecord& record) {
    return &record;
}

_COSAPI_FPRecord* recordOf(_COSAPI_VerifyFPResult& result) {
    return &result.record;
}

template <class Entry>
uint32_t handOut(const unsigned char* reply, uint64_t length, Entry* entries, uint64_t* count) {
    if (count == nullptr || (reply == nullptr && length > 0)) return COSRet::ARGUMENTBAD;
    // A 70-byte reply gives 2 identifiers, and the remaining 6 bytes are ignored.
    const uint64_t found = length / FPRecords::kIdentifierLength;
    if (entries == nullptr) {
        *count = found;
        return COSRet::OK;
    }
    if (*count < found) {
        // Only the entries the caller said exist are released, before the needed number is written
        // back.
        for (uint64_t i = 0; i < *count; ++i) COSAPI_FreeFPRecord(recordOf(entries[i]));
        *count = found;
        return COSRet::BUFFER_TOO_SMALL;
    }
    // Entry i takes bytes 32*i to 32*i+31. A failed entry stops the loop and leaves *count
    // unchanged.
    for (uint64_t i = 0; i < found; ++i) {
        const uint32_t ret = FPRecords::setIdentifier(recordOf(entries[i]), reply + i * FPRecords::kIdentifierLength);
        if (ret != COSRet::OK) return ret;
    }
    *count = found;
    return COSRet::OK;
}

}  // namespace

void FPRecords::setIndex(_COSAPI_FPRecord* record, uint64_t slot) {
    if (record->type == COSAPI_FPDATA_DATA) COSAPI_FreeFPRecord(record);
    (void)COSAPI_InitFPRecord_Index(record, slot);
}

uint32_t FPRecords::setIdentifier(_COSAPI_FPRecord* record, const unsigned char* identifier) {
    if (record == nullptr || identifier == nullptr) return COSRet::ARGUMENTBAD;
    // Only a buffer known to hold 32 bytes is written into.
    const bool reusable =
        record->type == COSAPI_FPDATA_DATA && record->data != nullptr && record->length == kIdentifierLength;
    // Anything else, such as an index record or a 16-byte buffer, gets a fresh 32-byte buffer.
    if (!reusable) {
        const uint32_t ret = COSAPI_InitFPRecord_Buffer(record, kIdentifierLength);
        if (ret != COSRet::OK) return ret;
    }
    memcpy(record->data, identifier, kIdentifierLength);
    return COSRet::OK;
}

uint32_t FPRecords::handOutIdentifiers(const unsigned char* reply, uint64_t length, _COSAPI_FPRecord* records,
                                       uint64_t* count) {
    return handOut(reply, length, records, count);
}

uint32_t FPRecords::handOutIdentifiers(const unsigned char* reply, uint64_t length, _COSAPI_VerifyFPResult* results,
                                       uint64_t* count) {
    return handOut(reply, length, results, count);
}

template <class Entry>
uint32_t FPRecords::handOutSlots(const unsigned char* reply, uint64_t length, Entry* entries, uint64_t* count) {
    ByteReader reader(reply, length);
    uint64_t slots = 0;
    // Every remaining reply byte is one slot: a 3-byte reply gives three index records.
    const unsigned char* slot = reader.rest(&slots);
    if (!reader.ok()) return reader.status();
    if (entries != nullptr && *count < slots) {
        *count = slots;
        return COSRet::BUFFER_TOO_SMALL;
    }
    if (entries != nullptr) {
        for (uint64_t i = 0; i < slots; ++i) setIndex(recordOf(entries[i]), slot[i]);
    }
    *count = slots;
    return COSRet::OK;
}

template uint32_t FPRecords::handOutSlots(const unsigned char*, uint64_t, _COSAPI_FPRecord*, uint64_t*);
template uint32_t FPRecords::handOutSlots(const unsigned char*, uint64_t, _COSAPI_VerifyFPResult*, uint64_t*);
