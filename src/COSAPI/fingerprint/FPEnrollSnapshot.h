// The new record of an enrolment, for the families whose device chooses the
// slot of a new finger: the list is read when the enrolment starts (the
// before-list) and again when the device reports it done (the after-list),
// and the one record present after and absent before is handed out
// (FPAPI::findDiff with capacity 1). Both lists hold 128 records made with
// COSAPI_NewFPRecord; a list that could not be allocated stays null, so its
// read only counts and the comparison refuses the missing list (ARGUMENTBAD).
// The lists are read through the object's own getFPList (virtual: a
// subclass's list is the one used), with the caller's handle and context.
// A failed read leaves the list empty (count 0, no template bytes kept), so
// the next comparison never reads past the 128 records.
//   uint32_t X::enrollFP(void* hDev, void* ctx, const _COSAPI_EnrollFPMessage*) {
//       return m_snapshot.enroll(*this, hDev, ctx, [&] { return sendEnrolCommand(hDev, ctx); });
//   }
//   // in getEnrollFPState, when the device reports the enrolment done:
//   return m_snapshot.newRecord(*this, hDev, ctx, record);
// FPRecords below fills a caller's records: index records of slots, and data
// records of the 32-byte identifiers by which some devices name their fingers.
#pragma once

#include <cstdint>

#include "COSAPI/COSAPI_Types.h"
#include "COSAPI/COSCommon.h"

class FPAPI;

class FPEnrollSnapshot {
public:
    static constexpr uint64_t kCapacity = 128;

    FPEnrollSnapshot();
    ~FPEnrollSnapshot();
    FPEnrollSnapshot(const FPEnrollSnapshot&) = delete;
    FPEnrollSnapshot& operator=(const FPEnrollSnapshot&) = delete;

    // Reads the before-list; a failure is answered and the list left empty.
    [[nodiscard]] uint32_t snapshot(FPAPI& fp, void* hDev, void* ctx);
    // The snapshot, then the family's enrol step (a callable answering a
    // code) when the snapshot succeeded.
    template <class EnrolStep>
    [[nodiscard]] uint32_t enroll(FPAPI& fp, void* hDev, void* ctx, EnrolStep&& enrol) {
        const uint32_t ret = snapshot(fp, hDev, ctx);
        return ret != COSRet::OK ? ret : enrol();
    }
    // Reads the after-list and copies the one new record into out (null only
    // counts): 0, BUFFER_TOO_SMALL when more than one is new (the first is
    // copied), or the failure of the read or of the comparison.
    [[nodiscard]] uint32_t newRecord(FPAPI& fp, void* hDev, void* ctx, _COSAPI_FPRecord* out);

    uint64_t beforeCount() const { return m_beforeCount; }

private:
    // Reads the list into list; on failure empties it and answers the code.
    [[nodiscard]] static uint32_t readList(FPAPI& fp, void* hDev, void* ctx, _COSAPI_FPRecord* list, uint64_t* count);

    _COSAPI_FPRecord* m_before = nullptr;
    uint64_t m_beforeCount = 0;
    _COSAPI_FPRecord* m_after = nullptr;
    uint64_t m_afterCount = 0;
};

// Filling the records a caller hands in.
class FPRecords {
public:
    // An identifier of a finger is this many bytes.
    static constexpr uint64_t kIdentifierLength = 32;

    // Makes a caller's record an index record of slot; template bytes that it
    // held are released first, the length word of other records left alone.
    static void setIndex(_COSAPI_FPRecord* record, uint64_t slot);

    // Makes a caller's record a data record of the identifier's 32 bytes. A
    // record that holds a 32-byte buffer keeps it; other template bytes are
    // released and a fresh buffer allocated (HOST_MEMORY when that fails).
    [[nodiscard]] static uint32_t setIdentifier(_COSAPI_FPRecord* record, const unsigned char* identifier);

    // The identifiers of a reply (its whole 32-byte groups; a remainder is
    // ignored) handed out by the two-call rule: null entries ask for the
    // number only; a capacity *count below it writes the number back,
    // releases the template bytes of the entries given (as many as the
    // capacity) and answers BUFFER_TOO_SMALL; otherwise entry i receives
    // identifier i (a result's score is left alone) and *count the number.
    [[nodiscard]] static uint32_t handOutIdentifiers(const unsigned char* reply, uint64_t length,
                                                     _COSAPI_FPRecord* records, uint64_t* count);
    [[nodiscard]] static uint32_t handOutIdentifiers(const unsigned char* reply, uint64_t length,
                                                     _COSAPI_VerifyFPResult* results, uint64_t* count);

    // The slot bytes of a reply (one per record) handed out as index records
    // by the two-call rule: null entries ask for the number only; a capacity
    // *count below it writes the number back and answers BUFFER_TOO_SMALL;
    // otherwise entry i becomes the index record of slot byte i (a result's
    // score is left alone) and *count the number.
    // Entry: _COSAPI_FPRecord or _COSAPI_VerifyFPResult.
    template <class Entry>
    [[nodiscard]] static uint32_t handOutSlots(const unsigned char* reply, uint64_t length, Entry* entries,
                                               uint64_t* count);
};
