// Bridge between the framework's feature database and the records held by the
// fingerprint device. A device record is stored as one feature entry whose
// only sample is the base64 text of a _db_store_data.
#pragma once

#include <biometric_common.h>

#include <cstddef>
#include <cstdint>

#include "COSAPI/COSAPI_Types.h"
#include "COSAPI/device/DevInfo.h"
#include "devices/tevor_device.h"

// The stored sample record: 30,765 bytes, multi-byte integers little-endian
// except the slot index of an index record, which is stored high byte first.
constexpr size_t TEVOR_DB_STORE_SERIAL_LEN = 32;
constexpr size_t TEVOR_DB_STORE_DATA_LEN = 30720;
constexpr uint32_t TEVOR_DB_STORE_VERSION = 1;

struct _db_store_data {
    unsigned char version[4];                         // always 1
    unsigned char cos_version[4];                     // ulCOSVersion of the enrolling device
    unsigned char serial[TEVOR_DB_STORE_SERIAL_LEN];  // pbSerialNumber of the enrolling device
    unsigned char data_type;                          // 1 index record, 2 template data
    unsigned char data_len[4];                        // bytes of data in use (4 for an index)
    unsigned char data[TEVOR_DB_STORE_DATA_LEN];      // index (4 bytes) or template, zero padded
};
static_assert(sizeof(_db_store_data) == 30765, "stored sample record is 30,765 bytes");
static_assert(offsetof(_db_store_data, data_type) == 40, "layout");
static_assert(offsetof(_db_store_data, data) == 45, "layout");

// Base64 text of a whole _db_store_data (no padding: 30,765 is a multiple of 3).
constexpr size_t TEVOR_DB_SAMPLE_TEXT_LEN = sizeof(_db_store_data) / 3 * 4;
static_assert(TEVOR_DB_SAMPLE_TEXT_LEN == 41020, "sample text is 41,020 characters");

// The device behind the record's device reference, or null (also when the
// reference names a device object that no longer exists).
TevorDbDevice* tevor_db_device(const bio_dev* record);

// Every function answers a COS return code (0 success). A null record, a
// record without device reference or driver name, or a null required pointer
// answers ARGUMENTBAD. A database that cannot be opened or read (locked,
// damaged) answers UNKOWN: it is never taken for one without entries, and
// nothing is deleted on its account.

// A new feature entry {uid, biometric type, driver name, index, index name}
// holding the device record as sample 1. The caller frees it with
// bio_sto_free_feature_info.
uint32_t tevor_record_2_feature_info(bio_dev* record, int uid, int index, const char* index_name,
                                     const _COSAPI_FPRecord* fp_record, feature_info** info);

// Stores the device record in the database under uid and index.
uint32_t tevor_db_write(bio_dev* record, int uid, int index, const char* index_name, const _COSAPI_FPRecord* fp_record);

// Device records of the entries of uid with an index in [idx_start, idx_end]
// that still exist on the device, in database order; DEV_DATA_NOT_FOUND when
// there is none. A null records pointer asks only for the count. The caller
// frees the list with COSAPI_DeleteFPRecord.
uint32_t tevor_db_read_range(bio_dev* record, int uid, int idx_start, int idx_end, _COSAPI_FPRecord** records,
                             unsigned long* count);
uint32_t tevor_db_read_single(bio_dev* record, int uid, int index, _COSAPI_FPRecord** records, unsigned long* count);

// The framework feature list of the range (null when empty). Entries that do
// not hold device records of this device get "_无效指纹" appended to their
// index name. The caller frees it with bio_sto_free_feature_info_list.
uint32_t tevor_db_read_infolist(bio_dev* record, int uid, int idx_start, int idx_end, feature_info** list);

// The entries of the range that hold one of the matched records.
uint32_t tevor_db_read_infolist_from_verify_result(bio_dev* record, int uid, int idx_start, int idx_end,
                                                   const _COSAPI_VerifyFPResult* results, unsigned long count,
                                                   feature_info** list);

// Deletes every entry of the range.
uint32_t tevor_db_delete_range(bio_dev* record, int uid, int idx_start, int idx_end);

// With database synchronisation on: deletes entries that hold no record of
// the device, and device records that no entry holds. Each reads the
// database once and compares in memory.
uint32_t tevor_sync_invalid_db(bio_dev* record);
uint32_t tevor_sync_invalid_device_record(bio_dev* record);

// With database synchronisation on: the uid of the first entry (any user)
// holding the device record, else DEV_DATA_NOT_FOUND. Off: 0, uid untouched.
uint32_t tevor_get_uid_of_record(bio_dev* record, const _COSAPI_FPRecord* fp_record, int* uid);

// 0 when a row of db for the entry's uid and index holds the device record.
uint32_t tevor_check_db_info_valid(bio_dev* record, sqlite3* db, const feature_info* info,
                                   const _COSAPI_FPRecord* fp_record);

// 0 with the uid (when asked) of the first entry of any user holding the
// device record, else DEV_DATA_NOT_FOUND.
uint32_t tevor_check_record_valid(bio_dev* record, sqlite3* db, const _COSAPI_FPRecord* fp_record, int* uid);
