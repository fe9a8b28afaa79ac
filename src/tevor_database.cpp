/*
 * Keeps device fingerprint records in the framework's feature database as base64 texts of one
 * fixed-size stored record, each tagged with the enrolling device's COS version and serial, and
 * reads them back as device records. Every reader decodes a sample, checks its serial when the
 * device binds to it and converts it, and usually keeps it only when the device still holds an
 * identical record. The sync calls go both ways: they delete database rows whose records the
 * device lacks, and device records that no row holds. Each call opens and closes its own
 * connection through the replaceable connector unless it is handed one, and its scratch space is
 * wiped when the call ends.
 */
#include "tevor_database.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <sqlite3.h>

#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "devices/FingerDevice.h"
#include "tevor_database_internal.h"
#include "tevor_util.h"

namespace {

// Appended to the index name of an entry whose records the device no longer holds.
const char kInvalidFingerSuffix[] = "_无效指纹";

// Database reads, writes and deletions the framework did not carry out.
constexpr uint32_t kDatabaseFailure = COSRet::UNKOWN;

// When set, tevor_db_device asks this resolver for the device instead of FingerDevice::lookup;
// calls made after tevor_db_set_device_resolver see the new value.
TevorDbDeviceResolver g_resolver = nullptr;
// Every DbHandle connects and disconnects through these two; tevor_db_set_connector replaces them
// and restores the framework's functions for a null argument.
TevorDbConnect g_connect = bio_sto_connect_db;
TevorDbDisconnect g_disconnect = bio_sto_disconnect_db;

// The device of a record that names its driver, or null.
TevorDbDevice* deviceOf(const bio_dev* record) {
    // The database calls pass record->device_name, so a record without a name gets no device.
    if (record == nullptr || record->device_name == nullptr) return nullptr;
    return tevor_db_device(record);
}

// One connection per object: it connects when constructed, and the connection may be null. Because
// it cannot be copied, each non-null connection is disconnected exactly once, at scope exit.
struct DbHandle {
    sqlite3* db = g_connect();
    DbHandle() = default;
    DbHandle(const DbHandle&) = delete;
    DbHandle& operator=(const DbHandle&) = delete;
    ~DbHandle() {
        if (db != nullptr) g_disconnect(db);
    }
};

// Owns a framework feature_info list and frees it at scope exit unless release() has handed the
// list to a caller.
struct InfoList {
    feature_info* head = nullptr;
    InfoList() = default;
    explicit InfoList(feature_info* list) : head(list) {}
    InfoList(const InfoList&) = delete;
    InfoList& operator=(const InfoList&) = delete;
    ~InfoList() { bio_sto_free_feature_info_list(head); }
    feature_info* release() {
        feature_info* list = head;
        head = nullptr;
        return list;
    }
};

// Owns count device records, as filled in by getFPList or COSAPI_NewFPRecord, and deletes all of
// them at scope exit.
struct RecordList {
    _COSAPI_FPRecord* records = nullptr;
    unsigned long count = 0;
    RecordList() = default;
    RecordList(const RecordList&) = delete;
    RecordList& operator=(const RecordList&) = delete;
    ~RecordList() { COSAPI_DeleteFPRecord(records, count); }
};

// Work space of one call: a stored record, the decoder's output and the
// encoder's text.
// A stored record may hold a template: all of it is cleared when it goes.
struct Scratch {
    _db_store_data store;
    // The buffer has the text's length, which is more than the decoder writes for that text (four
    // characters decode to three bytes), so decoding cannot overrun it before the size check.
    unsigned char decoded[TEVOR_DB_SAMPLE_TEXT_LEN];
    // One more than the text length, for the encoder's terminator.
    char text[TEVOR_DB_SAMPLE_TEXT_LEN + 1];
    // The wipe covers the stored record, the decoded bytes and the text alike.
    ~Scratch() { CommUtil_WipeSecret(this, sizeof(*this)); }
};

std::unique_ptr<Scratch> newScratch() {
    // Allocation failure yields null instead of an exception, and callers report it as
    // HOST_MEMORY.
    return std::unique_ptr<Scratch>(new (std::nothrow) Scratch);
}

// The framework's print shows only the first characters of each sample
// (version, COS version and the start of the serial), never a template.
void printEntries(feature_info* list) {
    if (list != nullptr) print_feature_info(list);
}

// Entries of uid with an index in [idx_start, idx_end] into *list, null when
// there is none. The framework answers null for no entry and for a failed
// read alike; SQLite's code on the handle tells the two apart. A database
// that is not open or cannot be read (locked, damaged) answers
// kDatabaseFailure, never "no entry".
uint32_t readEntries(sqlite3* db, bio_dev* record, int uid, int idx_start, int idx_end, feature_info** list) {
    *list = nullptr;
    if (db == nullptr) {
        // A failed connect reaches here as a null handle.
        TEVOR_LOG("feature database not open");
        return kDatabaseFailure;
    }
    feature_info* entries =
        bio_sto_get_feature_info(db, uid, record->bioinfo.biotype, record->device_name, idx_start, idx_end);
    // sqlite3_errcode reports the last result on the handle; ROW and DONE are normal results of
    // stepping through a query, so only other codes count as a failed read.
    const int code = sqlite3_errcode(db);
    if (code != SQLITE_OK && code != SQLITE_ROW && code != SQLITE_DONE) {
        TEVOR_LOG("feature database not read: %s", sqlite3_errmsg(db));
        // A partial list read before the error is freed and not handed out.
        bio_sto_free_feature_info_list(entries);
        return kDatabaseFailure;
    }
    *list = entries;
    return COSRet::OK;
}

// Entries of a fresh handle, printed; the handle is closed again.
uint32_t readEntries(bio_dev* record, int uid, int idx_start, int idx_end, feature_info** list) {
    DbHandle handle;
    // The handle closes at scope exit, after the list has been read; the caller owns the list.
    uint32_t rc = readEntries(handle.db, record, uid, idx_start, idx_end, list);
    // On failure *list is null and nothing is printed.
    printEntries(*list);
    return rc;
}

bool isBase64Digit(char c) {
    // The standard base64 alphabet without '=', so padded texts fail the check in decodeSample.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Decodes a sample text into one whole stored record. Anything else (another
// length, padding, foreign characters, a length field beyond the data field)
// is refused before any of it is used.
bool decodeSample(const char* text, Scratch* scratch) {
    if (text == nullptr) return false;
    // strnlen is bounded at one past the expected length, so an overlong text is refused without
    // being scanned to its end.
    if (strnlen(text, TEVOR_DB_SAMPLE_TEXT_LEN + 1) != TEVOR_DB_SAMPLE_TEXT_LEN) return false;
    for (size_t i = 0; i < TEVOR_DB_SAMPLE_TEXT_LEN; ++i)
        if (!isBase64Digit(text[i])) return false;
    int decoded = bio_base64_decode(const_cast<char*>(text), scratch->decoded);
    // The decoded size must match the stored record exactly; texts from another layout are refused
    // here.
    if (decoded != static_cast<int>(sizeof(_db_store_data))) return false;
    std::memcpy(&scratch->store, scratch->decoded, sizeof(_db_store_data));
    // data_len is stored little-endian; a value past the data field is refused before
    // recordFromStore reads that many bytes.
    return tevor_get_le32(scratch->store.data_len) <= TEVOR_DB_STORE_DATA_LEN;
}

// A device record made from a stored record: an index record from the first
// four data bytes, high byte first, or a data record of the stored bytes.
uint32_t recordFromStore(const _db_store_data& store, _COSAPI_FPRecord** record) {
    return FingerDevice::newFPRecord(store.data_type, store.data, tevor_get_le32(store.data_len), record);
}

// Accepted gives a usable record. Refused means the text is not a stored record, or its serial
// differs from the device's (or the device's info is missing), and callers skip it. Failed means
// conversion returned an error code.
enum class Sample { Accepted, Refused, Failed };

// The common step of every reader: decode, check the serial binding, convert.
// Accepted leaves the converted record in *converted (freed by the caller in
// every case), Failed leaves the conversion's code in *code.
Sample acceptSample(TevorDbDevice* device, const feature_sample* sample, Scratch* scratch, bool logSerials,
                    _COSAPI_FPRecord** converted, uint32_t* code) {
    if (!decodeSample(sample->data, scratch)) {
        TEVOR_LOG("sample %d is not a stored record, skipped", sample->no);
        return Sample::Refused;
    }
    // Without serial binding, a stored record carrying any serial is accepted.
    if (device->snBinding()) {
        const _COSAPI_DevInfo* info = device->getDevInfo();
        if (info == nullptr) return Sample::Refused;
        if (logSerials) {
            TEVOR_LOG_DATA("device serial number", info->pbSerialNumber, TEVOR_DB_STORE_SERIAL_LEN);
            TEVOR_LOG_DATA("storage serial number", scratch->store.serial, TEVOR_DB_STORE_SERIAL_LEN);
        }
        if (std::memcmp(info->pbSerialNumber, scratch->store.serial, TEVOR_DB_STORE_SERIAL_LEN) != 0)
            return Sample::Refused;
    }
    *code = recordFromStore(scratch->store, converted);
    // *converted may already be set when this is Failed, which is why every caller deletes it
    // regardless of the verdict.
    return *code == COSRet::OK ? Sample::Accepted : Sample::Failed;
}

// Position of the first device record identical to the converted one, or -1;
// each comparison is logged.
long findOnDevice(const RecordList& device, const _COSAPI_FPRecord* converted) {
    // Linear scan in device order; isFingerIdentical answers OK for identical records.
    for (unsigned long i = 0; i < device.count; ++i) {
        uint32_t rc = FingerDevice::isFingerIdentical(&device.records[i], converted);
        TEVOR_LOG("fpList %zd and tempRecord isFingerIdentical return %s", static_cast<size_t>(i),
                  Tevor_Util_GetCOSAPIRetString(rc));
        if (rc == COSRet::OK) return static_cast<long>(i);
    }
    return -1;
}

// Walks the accepted samples of the entries that match a device record and
// hands each converted record to onMatch. A conversion failure ends the walk.
template <typename OnMatch>
uint32_t walkMatches(TevorDbDevice* device, const feature_info* entries, const RecordList& onDevice, Scratch* scratch,
                     OnMatch onMatch) {
    // Entries are visited in list order and their samples in sample order. Every accepted sample
    // with a device match is handed over, so duplicated samples are handed over more than once.
    for (const feature_info* info = entries; info != nullptr; info = info->next) {
        for (const feature_sample* s = info->sample; s != nullptr; s = s->next) {
            _COSAPI_FPRecord* converted = nullptr;
            uint32_t code = COSRet::OK;
            Sample verdict = acceptSample(device, s, scratch, false, &converted, &code);
            uint32_t rc = COSRet::OK;
            // Refused samples pass silently; a failed conversion ends the walk with its code.
            if (verdict == Sample::Failed) rc = code;
            else if (verdict == Sample::Accepted && findOnDevice(onDevice, converted) >= 0) rc = onMatch(converted);
            // Freed before any return, so onMatch must copy what it keeps.
            COSAPI_DeleteFPRecord(converted, 1);
            // A non-OK answer from onMatch also ends the walk.
            if (rc != COSRet::OK) return rc;
        }
    }
    return COSRet::OK;
}

// True when an accepted sample of the entry is identical to one of the
// device records. Samples that cannot be used are skipped.
bool entryHoldsAnyOf(TevorDbDevice* device, const feature_info* entry, const _COSAPI_FPRecord* records,
                     unsigned long count, Scratch* scratch) {
    // With count 0 the answer is always false.
    for (const feature_sample* s = entry->sample; s != nullptr; s = s->next) {
        _COSAPI_FPRecord* converted = nullptr;
        uint32_t code = COSRet::OK;
        bool held = false;
        if (acceptSample(device, s, scratch, false, &converted, &code) == Sample::Accepted) {
            for (unsigned long i = 0; i < count && !held; ++i)
                held = FingerDevice::isFingerIdentical(&records[i], converted) == COSRet::OK;
        }
        COSAPI_DeleteFPRecord(converted, 1);
        if (held) return true;
    }
    return false;
}

// True when an entry of the list that has the uid and index of entry (the
// rows the database holds for them) holds one of the device records.
bool rowsHoldAnyOf(TevorDbDevice* device, const feature_info* list, const feature_info* entry,
                   const _COSAPI_FPRecord* records, unsigned long count, Scratch* scratch) {
    for (const feature_info* row = list; row != nullptr; row = row->next) {
        // Several rows may share one uid and index; one of them holding a record keeps them all.
        if (row->uid == entry->uid && row->index == entry->index &&
            entryHoldsAnyOf(device, row, records, count, scratch))
            return true;
    }
    return false;
}

// The first entry of the list that holds the device record, or null.
const feature_info* holderOf(TevorDbDevice* device, const feature_info* list, const _COSAPI_FPRecord* fp_record,
                             Scratch* scratch) {
    // In list order, so the first holder wins when several entries hold the record.
    for (const feature_info* entry = list; entry != nullptr; entry = entry->next)
        if (entryHoldsAnyOf(device, entry, fp_record, 1, scratch)) return entry;
    return nullptr;
}

// Replaces the entry's index name by the name with the invalid-finger mark;
// the texts are allocated and released the way the framework frees them.
uint32_t markInvalid(feature_info* info) {
    // A null name counts as empty. sizeof the suffix includes its terminator: a 6-byte name gets 6
    // plus that many bytes, which ends the copy below with the NUL.
    const char* old = info->index_name != nullptr ? info->index_name : "";
    size_t oldLen = std::strlen(old);
    char* name = static_cast<char*>(std::malloc(oldLen + sizeof(kInvalidFingerSuffix)));
    // On failure the entry keeps its old name.
    if (name == nullptr) return COSRet::HOST_MEMORY;
    std::memcpy(name, old, oldLen);
    std::memcpy(name + oldLen, kInvalidFingerSuffix, sizeof(kInvalidFingerSuffix));
    std::free(info->index_name);
    info->index_name = name;
    return COSRet::OK;
}

}  // namespace

void tevor_db_set_device_resolver(TevorDbDeviceResolver resolver) {
    // No locking; calls made afterwards see the new resolver.
    g_resolver = resolver;
}

void tevor_db_set_connector(TevorDbConnect connect, TevorDbDisconnect disconnect) {
    g_connect = connect != nullptr ? connect : bio_sto_connect_db;
    g_disconnect = disconnect != nullptr ? disconnect : bio_sto_disconnect_db;
}

TevorDbDevice* tevor_db_device(const bio_dev* record) {
    // Without dev_priv there is nothing to resolve, even when a resolver is set.
    if (record == nullptr || record->dev_priv == nullptr) return nullptr;
    if (g_resolver != nullptr) return g_resolver(record->dev_priv);
    // A reference to a device object the manager has discarded (a failed
    // probe of an open on another thread) is never read.
    return FingerDevice::lookup(record->dev_priv);
}

// The stored record of a device record and the device that enrolled it.
static uint32_t tevor_record_2_storage(TevorDbDevice* device, const _COSAPI_FPRecord* fp_record,
                                       _db_store_data* store) {
    TEVOR_ENTER();
    uint32_t rc = COSRet::OK;
    const _COSAPI_DevInfo* info = device->getDevInfo();
    // Zeroed first so unused data bytes and padding are zero, which makes the encoded text depend
    // only on the record and device.
    std::memset(store, 0, sizeof(*store));
    if (info == nullptr) {
        rc = COSRet::ARGUMENTBAD;
    } else if (fp_record->type == COSAPI_FPDATA_INDEX) {
        // The index must fit the 32-bit field: index 5 becomes data_len 04 00 00 00
        // (little-endian) and data 00 00 00 05 (big-endian).
        if (fp_record->index > UINT32_MAX) {
            rc = COSRet::IN_DATA_INVALID;
        } else {
            tevor_put_le32(store->data_len, 4);
            tevor_put_be32(store->data, static_cast<uint32_t>(fp_record->index));
        }
    } else if (fp_record->type == COSAPI_FPDATA_DATA) {
        if (fp_record->length > TEVOR_DB_STORE_DATA_LEN) {
            rc = COSRet::IN_DATA_INVALID;
        } else if (fp_record->length != 0 && fp_record->data == nullptr) {
            rc = COSRet::ARGUMENTBAD;
        } else {
            tevor_put_le32(store->data_len, static_cast<uint32_t>(fp_record->length));
            if (fp_record->length != 0) std::memcpy(store->data, fp_record->data, fp_record->length);
        }
    } else {
        rc = COSRet::ARGUMENTBAD;
    }
    // The header fields are written only for a record that passed, so a refused one leaves the
    // zeroed store.
    if (rc == COSRet::OK) {
        tevor_put_le32(store->version, TEVOR_DB_STORE_VERSION);
        tevor_put_le32(store->cos_version, info->ulCOSVersion);
        std::memcpy(store->serial, info->pbSerialNumber, TEVOR_DB_STORE_SERIAL_LEN);
        store->data_type = static_cast<unsigned char>(fp_record->type);
    }
    TEVOR_LEAVE(rc);
    return rc;
}

// Builds one entry holding a single sample numbered 1, whose text encodes the stored record. On
// success the caller owns *info; on any failure *info is untouched.
uint32_t tevor_record_2_feature_info(bio_dev* record, int uid, int index, const char* index_name,
                                     const _COSAPI_FPRecord* fp_record, feature_info** info) {
    TEVOR_ENTER();
    uint32_t rc = COSRet::OK;
    TevorDbDevice* device = deviceOf(record);
    std::unique_ptr<Scratch> scratch;
    if (device == nullptr || index_name == nullptr || fp_record == nullptr || info == nullptr) {
        rc = COSRet::ARGUMENTBAD;
    } else if (!(scratch = newScratch())) {
        rc = COSRet::HOST_MEMORY;
    } else {
        rc = tevor_record_2_storage(device, fp_record, &scratch->store);
    }
    if (rc == COSRet::OK) {
        int length = bio_base64_encode(reinterpret_cast<unsigned char*>(&scratch->store), scratch->text,
                                       static_cast<int>(sizeof(_db_store_data)));
        // An encoded length other than the fixed sample length would give a text decodeSample
        // refuses, so it fails here instead.
        if (length != static_cast<int>(TEVOR_DB_SAMPLE_TEXT_LEN)) rc = COSRet::UNKOWN;
    }
    if (rc == COSRet::OK) {
        // The framework copies every text it is given.
        feature_info* entry = bio_sto_new_feature_info(uid, record->bioinfo.biotype, record->device_name, index,
                                                       const_cast<char*>(index_name));
        feature_sample* sample = bio_sto_new_feature_sample(1, scratch->text);
        // A sample without data means the framework's copy of the text failed; both partial
        // objects are freed.
        if (entry == nullptr || sample == nullptr || sample->data == nullptr) {
            bio_sto_free_feature_sample(sample);
            bio_sto_free_feature_info(entry);
            rc = COSRet::HOST_MEMORY;
        } else {
            entry->sample = sample;
            *info = entry;
        }
    }
    TEVOR_LEAVE(rc);
    return rc;
}

uint32_t tevor_db_write(bio_dev* record, int uid, int index, const char* index_name,
                        const _COSAPI_FPRecord* fp_record) {
    TEVOR_ENTER();
    feature_info* entry = nullptr;
    uint32_t rc = tevor_record_2_feature_info(record, uid, index, index_name, fp_record, &entry);
    if (rc == COSRet::OK) {
        // The entry is freed after the framework has stored it. The handle is declared later, so
        // it disconnects before the list is freed.
        InfoList owned(entry);
        DbHandle handle;
        printEntries(entry);
        // The framework answers nonzero when the write fails.
        if (handle.db == nullptr || bio_sto_set_feature_info(handle.db, entry) != 0) rc = kDatabaseFailure;
    }
    TEVOR_LEAVE(rc);
    return rc;
}

// Counts, or copies out, the stored records in the range that the device still holds. With records
// null only *count is set. Otherwise two walks run over the same entries: the first counts the
// matches, the second copies them into an array of that size. The device list is fetched before
// the database is read.
uint32_t tevor_db_read_range(bio_dev* record, int uid, int idx_start, int idx_end, _COSAPI_FPRecord** records,
                             unsigned long* count) {
    TEVOR_ENTER();
    uint32_t rc = COSRet::OK;
    TevorDbDevice* device = deviceOf(record);
    RecordList onDevice;
    InfoList entries;
    std::unique_ptr<Scratch> scratch;
    unsigned long found = 0;
    if (device == nullptr || count == nullptr) {
        rc = COSRet::ARGUMENTBAD;
    } else if (!(scratch = newScratch())) {
        rc = COSRet::HOST_MEMORY;
    } else {
        // Cleared only after the arguments are checked and scratch is allocated, so early failures
        // leave *records as it was.
        if (records != nullptr) *records = nullptr;
        rc = device->getFPList(&onDevice.records, &onDevice.count);
    }
    if (rc == COSRet::OK) rc = readEntries(record, uid, idx_start, idx_end, &entries.head);
    if (rc == COSRet::OK) {
        if (entries.head == nullptr) {
            // No entries: count mode answers 0 with OK, while copy mode answers
            // DEV_DATA_NOT_FOUND.
            if (records != nullptr) rc = COSRet::DEV_DATA_NOT_FOUND;
            else *count = 0;
        } else {
            rc = walkMatches(device, entries.head, onDevice, scratch.get(), [&](const _COSAPI_FPRecord*) -> uint32_t {
                ++found;
                return COSRet::OK;
            });
            // found counts matching samples, not entries, so one entry can add more than one.
            if (rc == COSRet::OK && records == nullptr) *count = found;
        }
    }
    if (rc == COSRet::OK && entries.head != nullptr && records != nullptr) {
        RecordList out;
        if (found == 0) {
            // Entries exist but none matches the device, so there is nothing to return.
            rc = COSRet::DEV_DATA_NOT_FOUND;
        } else {
            rc = COSAPI_NewFPRecord(found, &out.records);
            if (rc == COSRet::OK) out.count = found;
        }
        unsigned long copied = 0;
        if (rc == COSRet::OK) {
            rc = walkMatches(device, entries.head, onDevice, scratch.get(),
                             [&](const _COSAPI_FPRecord* match) -> uint32_t {
                                 // Guards the array should the second walk find more matches than
                                 // the first.
                                 if (copied >= out.count) return COSRet::UNKOWN;
                                 return COSAPI_CopyFPRecord(&out.records[copied++], match);
                             });
        }
        if (rc == COSRet::OK) {
            *records = out.records;
            *count = copied;
            // Cleared so the destructor of out does not free the array just handed to the caller;
            // on failure out frees it instead.
            out.records = nullptr;
            out.count = 0;
        }
    }
    TEVOR_LEAVE(rc);
    return rc;
}

uint32_t tevor_db_read_single(bio_dev* record, int uid, int index, _COSAPI_FPRecord** records, unsigned long* count) {
    TEVOR_ENTER();
    // A single index is the range from index to index.
    uint32_t rc = tevor_db_read_range(record, uid, index, index, records, count);
    TEVOR_LEAVE(rc);
    return rc;
}

// Hands the caller every entry in the range. An entry with a sample that is refused or absent from
// the device has the invalid mark added to its index name; an entry without samples stays
// unmarked. Any failure frees the list and leaves *list null.
uint32_t tevor_db_read_infolist(bio_dev* record, int uid, int idx_start, int idx_end, feature_info** list) {
    TEVOR_ENTER();
    uint32_t rc = COSRet::OK;
    TevorDbDevice* device = deviceOf(record);
    RecordList onDevice;
    InfoList entries;
    std::unique_ptr<Scratch> scratch;
    if (device == nullptr || list == nullptr) {
        rc = COSRet::ARGUMENTBAD;
    } else if (!(scratch = newScratch())) {
        rc = COSRet::HOST_MEMORY;
    } else {
        *list = nullptr;
        rc = device->getFPList(&onDevice.records, &onDevice.count);
    }
    if (rc == COSRet::OK) rc = readEntries(record, uid, idx_start, idx_end, &entries.head);
    if (rc == COSRet::OK) {
        if (entries.head != nullptr) {
            TEVOR_LOG("fpCount = %zd", static_cast<size_t>(onDevice.count));
            TEVOR_LOG("sn_binding = %d", device->snBinding() ? 1 : 0);
        }
    }
    for (feature_info* info = entries.head; rc == COSRet::OK && info != nullptr; info = info->next) {
        bool invalid = false;
        // Checking an entry stops at its first invalid sample.
        for (const feature_sample* s = info->sample; s != nullptr && !invalid && rc == COSRet::OK; s = s->next) {
            _COSAPI_FPRecord* converted = nullptr;
            uint32_t code = COSRet::OK;
            // This reader alone logs both serials for each bound comparison.
            Sample verdict = acceptSample(device, s, scratch.get(), true, &converted, &code);
            if (verdict == Sample::Failed) rc = code;
            else if (verdict == Sample::Refused || findOnDevice(onDevice, converted) < 0) invalid = true;
            COSAPI_DeleteFPRecord(converted, 1);
        }
        if (rc == COSRet::OK && invalid) rc = markInvalid(info);
    }
    if (rc == COSRet::OK && list != nullptr) *list = entries.release();
    TEVOR_LEAVE(rc);
    return rc;
}

// Keeps only the entries in the range that have an accepted sample identical to one of the verify
// results' records, in their original order. With count 0 every entry is dropped and *list ends
// null with OK.
uint32_t tevor_db_read_infolist_from_verify_result(bio_dev* record, int uid, int idx_start, int idx_end,
                                                   const _COSAPI_VerifyFPResult* results, unsigned long count,
                                                   feature_info** list) {
    TEVOR_ENTER();
    uint32_t rc = COSRet::OK;
    TevorDbDevice* device = deviceOf(record);
    InfoList entries;
    std::unique_ptr<Scratch> scratch;
    if (device == nullptr || list == nullptr || (results == nullptr && count != 0)) {
        rc = COSRet::ARGUMENTBAD;
    } else if (!(scratch = newScratch())) {
        rc = COSRet::HOST_MEMORY;
    } else {
        *list = nullptr;
        rc = readEntries(record, uid, idx_start, idx_end, &entries.head);
    }
    // link points at the pointer to the current entry, so unlinking the head and unlinking an
    // inner entry take the same steps.
    feature_info** link = &entries.head;
    while (rc == COSRet::OK && *link != nullptr) {
        feature_info* info = *link;
        bool keep = false;
        for (const feature_sample* s = info->sample; s != nullptr && !keep && rc == COSRet::OK; s = s->next) {
            _COSAPI_FPRecord* converted = nullptr;
            uint32_t code = COSRet::OK;
            Sample verdict = acceptSample(device, s, scratch.get(), false, &converted, &code);
            if (verdict == Sample::Failed) {
                rc = code;
            } else if (verdict == Sample::Accepted) {
                for (unsigned long i = 0; i < count && !keep; ++i) {
                    uint32_t same = FingerDevice::isFingerIdentical(&results[i].record, converted);
                    TEVOR_LOG("verifyResult %zd and tempRecord isFingerIdentical return %s", static_cast<size_t>(i),
                              Tevor_Util_GetCOSAPIRetString(same));
                    keep = same == COSRet::OK;
                }
            }
            COSAPI_DeleteFPRecord(converted, 1);
        }
        if (rc != COSRet::OK) break;
        if (keep) {
            // A kept entry moves link on; after an unlink, link stays put and the next loop reads
            // the successor.
            link = &info->next;
        } else {
            *link = info->next;
            // Detached first so freeing one entry does not free the rest of the list.
            info->next = nullptr;
            bio_sto_free_feature_info(info);
        }
    }
    if (rc == COSRet::OK) *list = entries.release();
    TEVOR_LEAVE(rc);
    return rc;
}

uint32_t tevor_db_delete_range(bio_dev* record, int uid, int idx_start, int idx_end) {
    TEVOR_ENTER();
    uint32_t rc = COSRet::OK;
    if (deviceOf(record) == nullptr) {
        rc = COSRet::ARGUMENTBAD;
    } else {
        DbHandle handle;
        // Deletes every row of uid in the range for this device; the framework answers nonzero on
        // failure.
        if (handle.db == nullptr || bio_sto_clean_feature_info(handle.db, uid, record->bioinfo.biotype,
                                                               record->device_name, idx_start, idx_end) != 0)
            rc = kDatabaseFailure;
    }
    TEVOR_LEAVE(rc);
    return rc;
}

// Runs only when the device wants its records synced. Otherwise it answers OK without reading
// anything.
uint32_t tevor_sync_invalid_db(bio_dev* record) {
    TEVOR_ENTER();
    uint32_t rc = COSRet::OK;
    TevorDbDevice* device = deviceOf(record);
    RecordList onDevice;
    std::unique_ptr<Scratch> scratch;
    bool sync = false;
    if (device == nullptr) {
        rc = COSRet::ARGUMENTBAD;
    } else if (!(sync = device->syncDeviceRecords())) {
        // Nothing to do.
    } else if (!(scratch = newScratch())) {
        rc = COSRet::HOST_MEMORY;
    } else {
        rc = device->getFPList(&onDevice.records, &onDevice.count);
    }
    if (rc == COSRet::OK && sync) {
        // One read of every entry; a database that cannot be read deletes nothing.
        DbHandle handle;
        InfoList all;
        // The same handle serves the read and every deletion below, and a null handle fails the
        // read.
        rc = readEntries(handle.db, record, -1, 0, -1, &all.head);
        printEntries(all.head);
        for (const feature_info* info = all.head; rc == COSRet::OK && info != nullptr; info = info->next) {
            // The in-memory list still holds rows already deleted, so a uid and index are judged
            // the same way each time they recur. With no device records, every entry's rows are
            // deleted.
            if (rowsHoldAnyOf(device, all.head, info, onDevice.records, onDevice.count, scratch.get())) continue;
            if (bio_sto_clean_feature_info(handle.db, info->uid, record->bioinfo.biotype, record->device_name,
                                           info->index, info->index) != 0) {
                rc = kDatabaseFailure;
                break;
            }
            TEVOR_LOG("remove invalid info, uid=%d, index=%d", info->uid, info->index);
        }
    }
    TEVOR_LEAVE(rc);
    return rc;
}

// Deletes, one at a time and in device order, each device record that no entry holds, stopping at
// the first failed deletion. It acts only when syncing is on and the device holds records. An
// empty database makes every device record a candidate for deletion.
uint32_t tevor_sync_invalid_device_record(bio_dev* record) {
    TEVOR_ENTER();
    uint32_t rc = COSRet::OK;
    TevorDbDevice* device = deviceOf(record);
    RecordList onDevice;
    if (device == nullptr) {
        rc = COSRet::ARGUMENTBAD;
    } else if (device->syncDeviceRecords()) {
        rc = device->getFPList(&onDevice.records, &onDevice.count);
    }
    std::unique_ptr<Scratch> scratch;
    InfoList all;
    if (rc == COSRet::OK && onDevice.count != 0) {
        // One read of every entry; a database that cannot be read deletes nothing.
        if (!(scratch = newScratch())) {
            rc = COSRet::HOST_MEMORY;
        } else {
            // The handle closes after the read; the list stays in memory for the loop.
            DbHandle handle;
            rc = readEntries(handle.db, record, -1, 0, -1, &all.head);
        }
        for (unsigned long i = 0; i < onDevice.count && rc == COSRet::OK; ++i) {
            const _COSAPI_FPRecord* fp = &onDevice.records[i];
            if (holderOf(device, all.head, fp, scratch.get()) != nullptr) continue;
            TEVOR_LOG("delete invalid device record: fpList[%zd].dataType = %d", static_cast<size_t>(i),
                      static_cast<int>(fp->type));
            if (fp->type == COSAPI_FPDATA_INDEX)
                TEVOR_LOG("delete invalid device record: fpList[%zd].data.fingerIndex = %zd", static_cast<size_t>(i),
                          static_cast<size_t>(fp->index));
            // onDevice is the earlier snapshot, so these deletions do not shift the walk.
            rc = device->deleteFPList(fp, 1);
        }
    }
    TEVOR_LEAVE(rc);
    return rc;
}

uint32_t tevor_get_uid_of_record(bio_dev* record, const _COSAPI_FPRecord* fp_record, int* uid) {
    TEVOR_ENTER();
    uint32_t rc = COSRet::OK;
    TevorDbDevice* device = deviceOf(record);
    if (device == nullptr || fp_record == nullptr || uid == nullptr) {
        rc = COSRet::ARGUMENTBAD;
    } else if (device->syncDeviceRecords()) {
        DbHandle handle;
        // A failed connect reaches tevor_check_record_valid as a null handle and answers
        // ARGUMENTBAD.
        rc = tevor_check_record_valid(record, handle.db, fp_record, uid);
    }
    TEVOR_LEAVE(rc);
    return rc;
}

// Uses the caller's connection and does not close it. It reads only the rows of the entry's uid
// and exact index.
uint32_t tevor_check_db_info_valid(bio_dev* record, sqlite3* db, const feature_info* info,
                                   const _COSAPI_FPRecord* fp_record) {
    TEVOR_ENTER();
    uint32_t rc = COSRet::OK;
    TevorDbDevice* device = deviceOf(record);
    std::unique_ptr<Scratch> scratch;
    if (device == nullptr || db == nullptr || info == nullptr || fp_record == nullptr) {
        rc = COSRet::ARGUMENTBAD;
    } else if (!(scratch = newScratch())) {
        rc = COSRet::HOST_MEMORY;
    } else {
        InfoList rows;
        rc = readEntries(db, record, info->uid, info->index, info->index, &rows.head);
        if (rc == COSRet::OK && !rowsHoldAnyOf(device, rows.head, info, fp_record, 1, scratch.get()))
            rc = COSRet::DEV_DATA_NOT_FOUND;
    }
    TEVOR_LEAVE(rc);
    return rc;
}

// Looks up the first entry in the whole database that holds the record. uid may be null to check
// existence only, and *uid is written only when a holder is found.
uint32_t tevor_check_record_valid(bio_dev* record, sqlite3* db, const _COSAPI_FPRecord* fp_record, int* uid) {
    TEVOR_ENTER();
    uint32_t rc = COSRet::OK;
    TevorDbDevice* device = deviceOf(record);
    std::unique_ptr<Scratch> scratch;
    InfoList all;
    if (device == nullptr || db == nullptr || fp_record == nullptr) {
        rc = COSRet::ARGUMENTBAD;
    } else if (!(scratch = newScratch())) {
        rc = COSRet::HOST_MEMORY;
    } else {
        rc = readEntries(db, record, -1, 0, -1, &all.head);
    }
    if (rc == COSRet::OK) {
        const feature_info* holder = holderOf(device, all.head, fp_record, scratch.get());
        if (holder == nullptr) rc = COSRet::DEV_DATA_NOT_FOUND;
        else if (uid != nullptr) *uid = holder->uid;
    }
    TEVOR_LEAVE(rc);
    return rc;
}
