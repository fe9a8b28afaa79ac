/*
 * Creates, fills, copies and frees fingerprint records, enrollment and verification requests,
 * verification results and secure-connection records. A fingerprint record owns template bytes
 * only when its type is DATA, and every path that drops those bytes goes through releaseData,
 * which wipes them before free. Requests and results embed a record and reuse the record helpers.
 * An array of any of the four kinds is one block from COSAPI_Inner_AllocArray, each element set up
 * by the kind's Init and released by its Free. Secure-connection records are built from tables of
 * member pointers to blob fields, so New, failure cleanup and Free walk the same field order.
 */
#include "COSAPI/COSAPI_Biometric.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSAPI_Blob.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"

// Lengths arrive as uint64_t and are cast to size_t for allocation and memcpy; this assertion
// makes sure those casts cannot truncate.
static_assert(sizeof(size_t) >= sizeof(uint64_t), "lengths are 64-bit");

namespace {

// A fresh copy of length bytes (at least one byte allocated), or null.
unsigned char* copyBytes(const unsigned char* data, uint64_t length) {
    // COSAPI_Inner_Alloc turns length 0 into a one-byte block, so an empty copy is still non-null;
    // memcpy is skipped then, which lets data be null when length is 0.
    auto* copy = static_cast<unsigned char*>(COSAPI_Inner_Alloc(static_cast<size_t>(length)));
    if (copy != nullptr && length != 0) std::memcpy(copy, data, static_cast<size_t>(length));
    return copy;
}

// Record data may be a template: cleared before it is given back.
void releaseData(_COSAPI_FPRecord* record) {
    // Only DATA records own bytes; INDEX and EMPTY records keep a slot number in the same union,
    // so passing it to free would be wrong.
    if (record->type != COSAPI_FPDATA_DATA) return;
    // Wipes exactly length bytes, then frees; type, data and length are left as they were, so
    // every caller overwrites or resets the record afterwards.
    if (record->data != nullptr) CommUtil_WipeSecret(record->data, static_cast<size_t>(record->length));
    std::free(record->data);
}

// The record takes bytes (owned) in place of what it held.
void adoptData(_COSAPI_FPRecord* record, unsigned char* bytes, uint64_t length) {
    // Releasing first lets a DATA record take new bytes without keeping the old template alive.
    releaseData(record);
    record->type = COSAPI_FPDATA_DATA;
    record->data = bytes;
    record->length = length;
}

// Releases nothing and writes the union through index, so it is only for records that own no
// bytes; Free calls releaseData before reaching it.
void makeEmpty(_COSAPI_FPRecord* record) {
    record->type = COSAPI_FPDATA_EMPTY;
    record->index = 0;
    record->length = 0;
}

// One block of count elements, each set up with init; null in *out on failure.
template <typename T>
uint32_t newArray(uint64_t count, T** out, uint32_t (*init)(T*)) {
    // A null out is rejected before anything is allocated; past this point *out is always written,
    // null on failure.
    if (out == nullptr) return COSRet::ARGUMENTBAD;
    // AllocArray checks count times sizeof(T) for overflow; count 0 still yields a one-byte,
    // non-null block.
    T* block = static_cast<T*>(COSAPI_Inner_AllocArray(static_cast<size_t>(count), sizeof(T)));
    *out = block;
    if (block == nullptr) return COSRet::HOST_MEMORY;
    // Init return codes are ignored: each Init used here returns OK for a non-null element.
    for (uint64_t i = 0; i < count; ++i) init(&block[i]);
    return COSRet::OK;
}

template <typename T>
void deleteArray(T* block, uint64_t count, uint32_t (*release)(T*)) {
    // A null block is a no-op; count must match the New call, since each element's Free releases
    // its owned bytes before the block itself goes.
    if (block == nullptr) return;
    for (uint64_t i = 0; i < count; ++i) release(&block[i]);
    std::free(block);
}

}  // namespace

// ---- Fingerprint records ----

uint32_t COSAPI_InitFPRecord(_COSAPI_FPRecord* record) {
    if (record == nullptr) return COSRet::ARGUMENTBAD;
    // Nothing is released here, so Init on a record that holds template bytes loses them; Free is
    // the call for such a record.
    makeEmpty(record);
    return COSRet::OK;
}

uint32_t COSAPI_InitFPRecord_Index(_COSAPI_FPRecord* record, uint64_t index) {
    if (record == nullptr) return COSRet::ARGUMENTBAD;
    // Sets only type and index, releasing nothing and leaving length as it was, so it suits a
    // record that holds no template bytes.
    record->type = COSAPI_FPDATA_INDEX;
    record->index = index;
    return COSRet::OK;
}

uint32_t COSAPI_InitFPRecord_Data(_COSAPI_FPRecord* record, const unsigned char* data, uint64_t length) {
    // Null data is rejected even for length 0; valid data with length 0 gives a DATA record with a
    // one-byte buffer and length 0.
    if (record == nullptr || data == nullptr) return COSRet::ARGUMENTBAD;
    // Copy before releasing: the record stays as it was on failure, and data
    // may be the record's own bytes.
    unsigned char* copy = copyBytes(data, length);
    if (copy == nullptr) return COSRet::HOST_MEMORY;
    adoptData(record, copy, length);
    return COSRet::OK;
}

uint32_t COSAPI_InitFPRecord_Buffer(_COSAPI_FPRecord* record, uint64_t length) {
    if (record == nullptr) return COSRet::ARGUMENTBAD;
    // The new bytes are not initialised; length 0 still allocates one byte, and the old contents
    // are released only after this succeeds.
    auto* buffer = static_cast<unsigned char*>(COSAPI_Inner_Alloc(static_cast<size_t>(length)));
    if (buffer == nullptr) return COSRet::HOST_MEMORY;
    adoptData(record, buffer, length);
    return COSRet::OK;
}

uint32_t COSAPI_FreeFPRecord(_COSAPI_FPRecord* record) {
    if (record == nullptr) return COSRet::ARGUMENTBAD;
    // Release, then reset to EMPTY, so a freed record can be freed again or reused without freeing
    // the same bytes twice.
    releaseData(record);
    return COSAPI_InitFPRecord(record);
}

uint32_t COSAPI_CopyFPRecord(_COSAPI_FPRecord* dest, const _COSAPI_FPRecord* src) {
    if (dest == nullptr || src == nullptr) return COSRet::ARGUMENTBAD;
    // Copying a record onto itself would free the source first.
    if (dest == src) return COSRet::ARGUMENTBAD;

    // The destination's old bytes are released before it takes the slot number.
    if (src->type == COSAPI_FPDATA_INDEX) {
        COSAPI_FreeFPRecord(dest);
        dest->type = COSAPI_FPDATA_INDEX;
        dest->index = src->index;
        return COSRet::OK;
    }
    if (src->type == COSAPI_FPDATA_DATA) {
        // A DATA source may have null data only with length 0; the copy is made before dest is
        // freed, so on HOST_MEMORY dest is untouched.
        if (src->data == nullptr && src->length != 0) return COSRet::ARGUMENTBAD;
        unsigned char* copy = copyBytes(src->data, src->length);
        if (copy == nullptr) return COSRet::HOST_MEMORY;
        COSAPI_FreeFPRecord(dest);
        dest->type = COSAPI_FPDATA_DATA;
        dest->data = copy;
        dest->length = src->length;
        return COSRet::OK;
    }
    // Empty or unknown kind: the destination keeps only the kind.
    COSAPI_FreeFPRecord(dest);
    // Dest has already been freed, so an EMPTY source leaves dest empty yet still returns
    // ARGUMENTBAD; an unknown type such as 7 gives dest type 7 with index and length 0, which a
    // later Free treats as owning nothing.
    dest->type = src->type;
    return COSRet::ARGUMENTBAD;
}

// ---- Enrollment requests ----

uint32_t COSAPI_InitEnrollFPMessage(_COSAPI_EnrollFPMessage* message) {
    if (message == nullptr) return COSRet::ARGUMENTBAD;
    // Resets the embedded record without releasing it; FreeEnrollFPMessage is the call for a
    // message whose record holds bytes.
    makeEmpty(&message->record);
    message->pressCount = 0;
    message->flag1 = 0;
    message->flag2 = 0;
    message->flag3 = 0;
    return COSRet::OK;
}

uint32_t COSAPI_FreeEnrollFPMessage(_COSAPI_EnrollFPMessage* message) {
    if (message == nullptr) return COSRet::ARGUMENTBAD;
    // Only a DATA record releases anything, so an enrollment into an index slot frees nothing.
    releaseData(&message->record);
    return COSAPI_InitEnrollFPMessage(message);
}

// ---- Verification requests ----

uint32_t COSAPI_InitVerifyFPMessage(_COSAPI_VerifyFPMessage* message) {
    if (message == nullptr) return COSRet::ARGUMENTBAD;
    // One memset zeroes mode, the union and verifyParam together; mode 0 matches neither
    // verification mode, so a later Free releases nothing.
    std::memset(static_cast<void*>(message), 0, sizeof(*message));
    return COSRet::OK;
}

uint32_t COSAPI_FreeVerifyFPMessage(_COSAPI_VerifyFPMessage* message) {
    if (message == nullptr) return COSRet::ARGUMENTBAD;
    // Mode 2's array belongs to the caller.
    if (message->mode == COSAPI_VERIFY_ONE) releaseData(&message->record);
    return COSAPI_InitVerifyFPMessage(message);
}

// ---- Verification results ----

uint32_t COSAPI_InitVerifyFPResult(_COSAPI_VerifyFPResult* result) {
    if (result == nullptr) return COSRet::ARGUMENTBAD;
    makeEmpty(&result->record);
    result->score = 0;
    return COSRet::OK;
}

uint32_t COSAPI_FreeVerifyFPResult(_COSAPI_VerifyFPResult* result) {
    if (result == nullptr) return COSRet::ARGUMENTBAD;
    // A DATA result record, such as a returned template, is wiped and freed; an index result frees
    // nothing.
    releaseData(&result->record);
    return COSAPI_InitVerifyFPResult(result);
}

// ---- Arrays of the four kinds: one block, each element set up with its Init
// and released with its Free ----

#define QV_BIOMETRIC_ARRAY(Kind, Type)                                                                                 \
    uint32_t COSAPI_New##Kind(uint64_t count, Type** out) {                                                            \
        return newArray(count, out, COSAPI_Init##Kind);                                                                \
    }                                                                                                                  \
    void COSAPI_Delete##Kind(Type* block, uint64_t count) {                                                            \
        deleteArray(block, count, COSAPI_Free##Kind);                                                                  \
    }

// Each line defines COSAPI_NewX and COSAPI_DeleteX; e.g. COSAPI_NewFPRecord(3, &p) gives p three
// EMPTY records, and COSAPI_DeleteFPRecord(p, 3) frees each one before the block.
QV_BIOMETRIC_ARRAY(FPRecord, _COSAPI_FPRecord)
QV_BIOMETRIC_ARRAY(EnrollFPMessage, _COSAPI_EnrollFPMessage)
QV_BIOMETRIC_ARRAY(VerifyFPMessage, _COSAPI_VerifyFPMessage)
QV_BIOMETRIC_ARRAY(VerifyFPResult, _COSAPI_VerifyFPResult)

#undef QV_BIOMETRIC_ARRAY

// ---- Secure-connection records ----

namespace {

// Every secure-connection record is a fixed list of owned blob pointers.
template <typename R, size_t N>
using BlobFields = _COSAPI_DATA_BLOB* R::*const (&)[N];

// Releases whatever a failed build left, blobs that exist and the record.
template <typename R, size_t N>
void discardRecord(R* record, BlobFields<R, N> fields) {
    // Fields still null were never created, so only existing blobs are freed; buildRecord nulls
    // every field first so this test holds.
    for (size_t i = 0; i < N; ++i) {
        if (record->*fields[i] != nullptr) COSAPI_DataBlob_Free(&(record->*fields[i]));
    }
    std::free(record);
}

// All inputs are checked before any allocation, so a bad argument returns with nothing allocated
// and *out untouched; e.g. a Handshake_Device call whose fix32b length is 0 fails before the
// record block exists.
template <typename R, size_t N>
uint32_t buildRecord(const unsigned char* const (&values)[N], const uint64_t (&lengths)[N], BlobFields<R, N> fields,
                     R** out) {
    for (size_t i = 0; i < N; ++i) {
        if (values[i] == nullptr || lengths[i] == 0) return COSRet::ARGUMENTBAD;
    }
    if (out == nullptr) return COSRet::ARGUMENTBAD;

    // COSAPI_Inner_Alloc does not zero memory, hence the explicit nulling of every field before
    // any blob is made.
    R* record = static_cast<R*>(COSAPI_Inner_Alloc(sizeof(R)));
    if (record == nullptr) return COSRet::HOST_MEMORY;
    for (size_t i = 0; i < N; ++i) record->*fields[i] = nullptr;

    for (size_t i = 0; i < N; ++i) {
        // Each blob gets its own copy of values[i]; on the first failure, say the third blob's Set
        // running out of memory, the two earlier blobs and the record are freed and *out stays
        // unchanged.
        uint32_t ret = COSAPI_DataBlob_New(&(record->*fields[i]));
        if (ret == COSRet::OK) ret = COSAPI_DataBlob_Set(record->*fields[i], values[i], lengths[i]);
        if (ret != COSRet::OK) {
            discardRecord(record, fields);
            return ret;
        }
    }
    *out = record;
    return COSRet::OK;
}

// Frees the blobs in field order; a missing blob stops the release there.
template <typename R, size_t N>
uint32_t freeRecord(R** record, BlobFields<R, N> fields) {
    // A record from buildRecord has every field set, so the loop frees all N blobs, then the
    // block, and nulls the caller's pointer; each DataBlob_Free also nulls its field.
    if (record == nullptr || *record == nullptr) return COSRet::ARGUMENTBAD;
    for (size_t i = 0; i < N; ++i) {
        uint32_t ret = COSAPI_DataBlob_Free(&((*record)->*fields[i]));
        if (ret != COSRet::OK) return ret;
    }
    std::free(*record);
    *record = nullptr;
    return COSRet::OK;
}

using HsHost = _COSAPI_SDCP_Handshake_Host;
using HsDevice = _COSAPI_SDCP_Handshake_Device;
using RcHost = _COSAPI_SDCP_Reconnect_Host;
using RcDevice = _COSAPI_SDCP_Reconnect_Device;

// Each table lists fields in the order of the matching New function's arguments, because
// buildRecord pairs values[i] with fields[i]; e.g. the seventh pointer and length of
// Handshake_Device_New land in fix32a.
_COSAPI_DATA_BLOB* HsHost::*const kHsHostFields[] = {&HsHost::value1, &HsHost::value2};
_COSAPI_DATA_BLOB* HsDevice::*const kHsDeviceFields[] = {
    &HsDevice::var1,   &HsDevice::var2,   &HsDevice::cert1,  &HsDevice::cert2,  &HsDevice::fix65a,
    &HsDevice::fix65b, &HsDevice::fix32a, &HsDevice::fix64a, &HsDevice::fix64b, &HsDevice::fix32b};
_COSAPI_DATA_BLOB* RcHost::*const kRcHostFields[] = {&RcHost::value};
_COSAPI_DATA_BLOB* RcDevice::*const kRcDeviceFields[] = {&RcDevice::value};

}  // namespace

uint32_t COSAPI_SDCP_Handshake_Host_New(const unsigned char* value1, uint64_t value1Len, const unsigned char* value2,
                                        uint64_t value2Len, _COSAPI_SDCP_Handshake_Host** record) {
    // Parallel arrays in kHsHostFields order, so the generic builder can walk pointers and lengths
    // together.
    const unsigned char* const values[] = {value1, value2};
    const uint64_t lengths[] = {value1Len, value2Len};
    return buildRecord(values, lengths, kHsHostFields, record);
}

uint32_t COSAPI_SDCP_Handshake_Host_Free(_COSAPI_SDCP_Handshake_Host** record) {
    return freeRecord(record, kHsHostFields);
}

uint32_t COSAPI_SDCP_Handshake_Device_New(const unsigned char* var1, uint64_t var1Len, const unsigned char* var2,
                                          uint64_t var2Len, const unsigned char* cert1, uint64_t cert1Len,
                                          const unsigned char* cert2, uint64_t cert2Len, const unsigned char* fix65a,
                                          uint64_t fix65aLen, const unsigned char* fix65b, uint64_t fix65bLen,
                                          const unsigned char* fix32a, uint64_t fix32aLen, const unsigned char* fix64a,
                                          uint64_t fix64aLen, const unsigned char* fix64b, uint64_t fix64bLen,
                                          const unsigned char* fix32b, uint64_t fix32bLen,
                                          _COSAPI_SDCP_Handshake_Device** record) {
    // N is deduced as 10 from these arrays and must equal the size of kHsDeviceFields, or the
    // buildRecord call fails to compile.
    const unsigned char* const values[] = {var1, var2, cert1, cert2, fix65a, fix65b, fix32a, fix64a, fix64b, fix32b};
    const uint64_t lengths[] = {var1Len,   var2Len,   cert1Len,  cert2Len,  fix65aLen,
                                fix65bLen, fix32aLen, fix64aLen, fix64bLen, fix32bLen};
    return buildRecord(values, lengths, kHsDeviceFields, record);
}

uint32_t COSAPI_SDCP_Handshake_Device_Free(_COSAPI_SDCP_Handshake_Device** record) {
    return freeRecord(record, kHsDeviceFields);
}

uint32_t COSAPI_SDCP_Reconnect_Host_New(const unsigned char* value, uint64_t length,
                                        _COSAPI_SDCP_Reconnect_Host** record) {
    // One-element arrays let the reconnect records share the same generic path with N = 1.
    const unsigned char* const values[] = {value};
    const uint64_t lengths[] = {length};
    return buildRecord(values, lengths, kRcHostFields, record);
}

uint32_t COSAPI_SDCP_Reconnect_Host_Free(_COSAPI_SDCP_Reconnect_Host** record) {
    return freeRecord(record, kRcHostFields);
}

uint32_t COSAPI_SDCP_Reconnect_Device_New(const unsigned char* value, uint64_t length,
                                          _COSAPI_SDCP_Reconnect_Device** record) {
    const unsigned char* const values[] = {value};
    const uint64_t lengths[] = {length};
    return buildRecord(values, lengths, kRcDeviceFields, record);
}

uint32_t COSAPI_SDCP_Reconnect_Device_Free(_COSAPI_SDCP_Reconnect_Device** record) {
    return freeRecord(record, kRcDeviceFields);
}
