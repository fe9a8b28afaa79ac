// Fingerprint records of the module kept in files on the host: one folder per
// user under the storage root, one numbered file ("0", "1", ...) per record;
// and the free-slot search of the enrollment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI/COSAPI_Types.h"
#include "COSAPI/device/DevInfo.h"

#define FINGER_STORAGE_ROOT "/etc/quorvenix/k775/storage/"

constexpr size_t QX_STORE_SERIAL_LEN = 32;
constexpr size_t QX_STORE_NAME_LEN = 128;  // at most 127 characters and a zero
constexpr size_t QX_STORE_DATA_LEN = 30720;

// One record file, written and read whole. Numbers in host byte order except
// the index of an index record, which is stored high byte first.
struct _qx_store_data {
    unsigned char reserved[4];                  // zero
    unsigned char cos_version[4];               // ulCOSVersion of the device
    unsigned char serial[QX_STORE_SERIAL_LEN];  // pbSerialNumber of the device
    char name[QX_STORE_NAME_LEN];               // zero-terminated, zero-filled
    unsigned char data_type;                    // 1 index record, 2 template data
    unsigned char data_len[4];                  // bytes of data in use (4 for an index)
    unsigned char data[QX_STORE_DATA_LEN];      // index or template, zero padded
};
static_assert(sizeof(_qx_store_data) == 30893, "record file is 30,893 bytes");
static_assert(offsetof(_qx_store_data, name) == 40, "layout");
static_assert(offsetof(_qx_store_data, data_type) == 168, "layout");
static_assert(offsetof(_qx_store_data, data_len) == 169, "layout");
static_assert(offsetof(_qx_store_data, data) == 173, "layout");

// Every operation answers a COS return code (0 success). A user text names a
// folder under the storage root: it must be one plain path component (not
// empty, ".", ".." and without '/'), else ARGUMENTBAD. Record files that are
// not regular files of exactly one record with a well-formed content are
// skipped by every operation.
class FingerStorage {
public:
    // 0 when the stored record may be used.
    typedef int (*RecordFilter)(const _qx_store_data* stored, const void* context);

    // The record file content of a device record. Names of more than 127
    // characters and templates of more than 30,720 bytes do not fit
    // (DATA_LEN_ERROR), nor do indexes above 32 bits (IN_DATA_INVALID).
    static uint32_t fpRecord2StoreData(const _COSAPI_DevInfo* info, const char* name, const _COSAPI_FPRecord* record,
                                       _qx_store_data* out);

    // Writes data as the user's lowest free record number.
    static uint32_t storeFinger(const char* user, const _qx_store_data* data);

    // The user's records in ascending file number order. A null out only
    // counts; a count below the number of files answers BUFFER_TOO_SMALL with
    // that number. On success *count is the number of records read.
    static uint32_t readFingers(const char* user, _qx_store_data* out, unsigned long* count);

    // Removes the user's record files whose content equals one of the records.
    static uint32_t deleteFingers(const char* user, const _qx_store_data* records, unsigned long count);

    // Removes the whole storage root.
    static uint32_t deleteAllFingers();

    // Renames the first record (in folder order) whose name is old_name.
    static uint32_t renameFinger(const char* user, const char* old_name, const char* new_name);

    // Renumbers the user's record files 0 to n - 1, keeping their order.
    static uint32_t reorderFinger(const char* user);

    // The device records (COSAPI_GetFPList on the connection device, 100
    // records of kind) that match the user's stored records named name (all
    // when null), in stored order. Stored records the filter accepts but the
    // device no longer holds are deleted. A null out only counts.
    static uint32_t getValidRecords(const char* user, void* device, _COSAPI_FPDataType kind, _COSAPI_FPRecord* out,
                                    unsigned long* count, RecordFilter filter, const void* filter_context,
                                    const char* name);
    // The same, handing out the stored records themselves.
    static uint32_t getValidStores(const char* user, void* device, _COSAPI_FPDataType kind, _qx_store_data* out,
                                   unsigned long* count, RecordFilter filter, const void* filter_context,
                                   const char* name);

    // 0 when the filter accepts the stored record and it holds the device
    // record; the filter's answer when it refuses; else IN_DATA_INVALID.
    static uint32_t isSameRecord(const _qx_store_data* stored, const _COSAPI_FPRecord* record, RecordFilter filter,
                                 const void* filter_context);

    // 0 when name holds only the digits 0 to 9, else IN_DATA_INVALID.
    static uint32_t validateRecordFileName(const char* name);

    // The first index from start on that the records (ascending, as the
    // device lists them) do not hold. No upper bound: the caller checks it.
    static uint32_t findFreeIndex(unsigned long start, const _COSAPI_FPRecord* records, unsigned long count,
                                  unsigned long* free_index);
    static uint32_t findFreeIndex(unsigned long start, const unsigned long* indexes, unsigned long count,
                                  unsigned long* free_index);
};
