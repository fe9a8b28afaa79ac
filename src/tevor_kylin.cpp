/*
 * Implements the framework's driver operations for the fingerprint device. ops_configure fills the
 * bio_dev record from the current configuration and installs the operation table. ops_open gets
 * the shared device from DeviceManager, calibrates it and stores it as the record's device
 * reference; on a fresh connection of a device marked for it, it also reconciles database entries
 * with device records. Enrollment and cleaning start through startChange. Verification,
 * identification and search run through runMatch, which chooses the candidate records and drives
 * the device's verification with a callback. Each operation holds the device through a
 * FingerDeviceHold until it returns, and ops_detach marks the device so that the next fresh open
 * synchronises.
 */
#include "tevor_kylin.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "devices/DeviceManager.h"
#include "devices/FingerDevice.h"
#include "devices/deviceConfig/ConfigManager.h"
#include "devices/one_time_actions.h"
#include "tevor_bios_finger.h"
#include "tevor_database.h"
#include "tevor_util.h"

namespace {

// Framework status, result and notify codes of the operations.
enum : int {
    // The running codes are set as device status while an operation lasts; the others are reported
    // through outcome or as a notify.
    kOpenRunning = 101,
    kOpened = 100,
    kOpenFailed = 101,
    kNotifyOpening = 1091,
    kEnrollRunning = 201,
    kEnrollFailed = 202,
    kVerifyRunning = 301,
    kVerifyFailed = 302,
    kIdentifyRunning = 401,
    kIdentifyFailed = 402,
    kSearchRunning = 601,
    kSearchFailed = 602,
    kCleanRunning = 701,
    kCleaned = 700,
    kCleanFailed = 701,
    kListRunning = 801,
    kListed = 800,
    kListFailed = 801,
    kCloseRunning = 1001,
};

// Room for the enumeration; grown when more devices are found.
constexpr unsigned long kEnumCapacity = 256;
// Bad images re-armed during one verification.
constexpr unsigned long kBadImageLimit = 3;

// Device status idle, result and notify id r.
void outcome(bio_dev* record, int r) {
    // Status 0 marks the device idle, and r serves as both result and notify id; for example,
    // outcome(record, kCleaned) reports 700 for both.
    tevor_set_outcome(record, 0, r, r);
}

// The record's device object, held until the operation ends so that an open
// on another thread does not discard it meanwhile; null without one.
FingerDevice* holdDevice(const bio_dev* record, FingerDeviceHold& hold) {
    // Without a record the hold stays empty and get answers null, which startChange and runMatch
    // report as CONNECT_FAIL.
    if (record != nullptr) hold.acquire(record->dev_priv);
    return hold.get();
}

// The copy includes the terminating NUL and is freed with std::free; it is null when malloc fails,
// which callers report as HOST_MEMORY.
char* copyText(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Frees a table built by newUsbTable; a null table is ignored.
void freeUsbTable(const usb_id* table) {
    if (table == nullptr) return;
    usb_id* entries = const_cast<usb_id*>(table);
    // Every entry but the last holds a description.
    for (usb_id* e = entries; e->description != nullptr; ++e) std::free(e->description);
    // The loop stops at the zeroed terminator that calloc left, so all n descriptions are freed
    // before the array.
    std::free(entries);
}

// The id table of the configuration, ended by an all-zero entry.
uint32_t newUsbTable(const DevConfigAll* config, usb_id** table) {
    const size_t n = config->getUSBIDTableCount();
    // There are n+1 zeroed entries, and the extra one is the terminator; for example, two ids give
    // three entries with the last all zero.
    auto* entries = static_cast<usb_id*>(std::calloc(n + 1, sizeof(usb_id)));
    if (entries == nullptr) return COSRet::HOST_MEMORY;
    for (size_t i = 0; i < n; ++i) {
        const DevConfigUSBID* id = config->getUSBID(i);
        entries[i].idVendor = id->getVID();
        entries[i].idProduct = id->getPID();
        entries[i].description = copyText(id->getDesc());
        // When a copy fails, the descriptions made so far (entries 0 to i-1) and the array are
        // freed, so *table stays untouched and the caller owns nothing.
        if (entries[i].description == nullptr) {
            for (size_t j = 0; j < i; ++j) std::free(entries[j].description);
            std::free(entries);
            return COSRet::HOST_MEMORY;
        }
    }
    *table = entries;
    return COSRet::OK;
}

// Candidate records of a verification: the user's BIOS finger in BIOS-finger
// mode (whatever the indexes), else the database records of the index or
// range that exist on the device.
uint32_t readCandidates(bio_dev* record, int uid, bool single, int idx_start, int idx_end, bool* bios,
                        _COSAPI_FPRecord** records, unsigned long* count) {
    // The mode must be known before a source is chosen; a failure to read it ends the read with
    // that code.
    uint32_t rc = tevor_bios_finger_mode(bios);
    if (rc != COSRet::OK) return rc;
    // In BIOS-finger mode uid alone selects the finger, and single and the indexes are ignored.
    if (*bios) return tevor_bios_finger_read(record, uid, records, count);
    // Verification passes single with idx_start equal to idx_end; identification and search read
    // the whole range.
    if (single) return tevor_db_read_single(record, uid, idx_start, records, count);
    return tevor_db_read_range(record, uid, idx_start, idx_end, records, count);
}

// Start of an operation that changes the fingers: the device's running status
// and the write check. A failure reports the operation's failed outcome.
uint32_t startChange(bio_dev* record, int running, int failed, FingerDeviceHold& hold, FingerDevice** device) {
    *device = holdDevice(record, hold);
    uint32_t rc = COSRet::OK;
    if (*device == nullptr) {
        rc = COSRet::CONNECT_FAIL;
    } else {
        // The status is set before the write check, so a refused change shows the running status
        // until the failed outcome replaces it.
        tevor_set_dev_status(record, running);
        // Refused in BIOS-finger mode and without a configuration.
        rc = tevor_bios_check_write();
    }
    // A null record can only reach this point as CONNECT_FAIL, so an outcome is reported only when
    // there is a record.
    if (rc != COSRet::OK && record != nullptr) outcome(record, failed);
    return rc;
}

// Verification, identification and search: the device's running status, the
// candidate records and the device's verification, answered through the
// callback's finish. A failure before the verification reports the
// operation's failed outcome.
uint32_t runMatch(bio_dev* record, int running, int failed, int uid, bool single, int idx_start, int idx_end,
                  bool* bios, tevor_verify_callback_t callback, void* context) {
    // The hold lives until runMatch returns, so it covers the verification and every callback.
    FingerDeviceHold hold;
    FingerDevice* device = holdDevice(record, hold);
    _COSAPI_FPRecord* records = nullptr;
    unsigned long count = 0;
    uint32_t rc = COSRet::OK;
    if (device == nullptr) {
        rc = COSRet::CONNECT_FAIL;
    } else {
        tevor_set_dev_status(record, running);
        rc = readCandidates(record, uid, single, idx_start, idx_end, bios, &records, &count);
    }
    // A failure to hold the device or to read candidates skips verification, and the callback
    // never runs.
    if (rc != COSRet::OK) {
        if (record != nullptr) outcome(record, failed);
    } else {
        rc = device->verify(records, count, kBadImageLimit, callback, context);
        // The result of tevor_verify_finish replaces the device code and becomes the operation's
        // answer.
        rc = tevor_verify_finish(callback, rc, context);
    }
    // This is reached on every path, with null and 0 when no candidates were read.
    FingerDevice::freeFPList(records, count);
    return rc;
}

// Identification: the framework is answered with the owner of the matched
// record. The callback looks it up only while the database is kept in step
// with the device; otherwise it is looked up here.
struct IdentifyContext {
    // base comes first, so the same context pointer serves tevor_identify_callback and is cast
    // back to IdentifyContext here.
    tevor_identify_context base;
    // runMatch sets this through readCandidates; in BIOS-finger mode the owner lookup in
    // identifyCallback is skipped.
    bool bios;
};

// The shared callback answers first; the lookup below runs only on the final report with state 0
// and at least one result, outside BIOS-finger mode.
int identifyCallback(int state, unsigned char final, const _COSAPI_VerifyFPResult* results, unsigned long count,
                     void* context) {
    const int answer = tevor_identify_callback(state, final, results, count, context);
    auto* ctx = static_cast<IdentifyContext*>(context);
    if (ctx == nullptr || !final || state != 0 || results == nullptr || count == 0 || ctx->bios) return answer;
    bio_dev* record = ctx->base.op.record;
    TevorDbDevice* device = record != nullptr ? tevor_db_device(record) : nullptr;
    // The owner is looked up here only when the operation finished with OK and syncDeviceRecords
    // answers false; otherwise the answer stands unchanged.
    if (!ctx->base.op.finished || ctx->base.op.code != COSRet::OK || device == nullptr || device->syncDeviceRecords())
        return answer;
    // A connection is opened just for the lookup; if it cannot be opened, uid keeps the value
    // already in the context.
    sqlite3* db = bio_sto_connect_db();
    if (db != nullptr) {
        int owner = ctx->base.uid;
        // Only the first result is checked, and owner is copied back only on success; for example,
        // an entry of uid 1001 holding the record makes 1001 the answered uid.
        if (tevor_check_record_valid(record, db, &results[0].record, &owner) == COSRet::OK) ctx->base.uid = owner;
        bio_sto_disconnect_db(db);
    }
    return answer;
}

}  // namespace

// Each allocation stays in a local until every check passes, then moves into the record; the frees
// at the end release only what was not handed over.
extern "C" int ops_configure(bio_dev* record, GKeyFile* conf) {
    TEVOR_ENTER();
    uint32_t rc = COSRet::OK;
    DevConfigAll* config = nullptr;
    char* device_name = nullptr;
    char* full_name = nullptr;
    usb_id* table = nullptr;
    try {
        if (record == nullptr) {
            rc = COSRet::ARGUMENTBAD;
        } else {
            rc = ConfigManager::getInstance()->getCurConfig(&config);
        }
        if (rc == COSRet::OK) {
            const DevConfigDriverConfig* driver = config->getDriverConfig();
            device_name = copyText(driver->getDeviceName());
            full_name = copyText(driver->getFullName());
            if (device_name == nullptr || full_name == nullptr) rc = COSRet::HOST_MEMORY;
        }
        // The hardware type is read only after success, and the invalid value keeps every later
        // branch from using config.
        const _devConfigHardwareType hw = rc == COSRet::OK ? config->getHardwareType() : DEV_CONFIG_HW_INVALID;
        if (rc == COSRet::OK && hw == DEV_CONFIG_HW_USB) rc = newUsbTable(config, &table);
        if (rc == COSRet::OK) {
            // A UART device needs at least one path, and it must fit the record's path buffer with
            // its NUL; a path as long as the buffer is refused.
            if (hw == DEV_CONFIG_HW_UART && config->getUartPathCount() == 0) {
                rc = COSRet::NOT_SUPPORTED;
            } else if (hw == DEV_CONFIG_HW_UART && config->getUartPath(0).size() >= sizeof(record->serial_info.path)) {
                TEVOR_LOG("uart path of %zd characters does not fit", config->getUartPath(0).size());
                rc = COSRet::DEVNAME_TOO_LONG;
            } else if (hw != DEV_CONFIG_HW_UART && hw != DEV_CONFIG_HW_USB) {
                rc = COSRet::NOT_SUPPORTED;
            }
        }
        if (rc == COSRet::OK) {
            const DevConfigDriverConfig* driver = config->getDriverConfig();
            record->driver_id = bio_get_empty_driver_id();
            record->device_name = device_name;
            record->full_name = full_name;
            record->bioinfo.biotype = static_cast<BioType>(driver->getBioType());
            record->bioinfo.stotype = static_cast<StoType>(driver->getStoType());
            record->bioinfo.eigtype = static_cast<EigType>(driver->getEigType());
            record->bioinfo.vertype = static_cast<VerType>(driver->getVerType());
            record->bioinfo.idtype = static_cast<IdType>(driver->getIdType());
            record->bioinfo.bustype = static_cast<BusType>(driver->getBusType());
            if (hw == DEV_CONFIG_HW_USB) {
                record->usb_info.id_table = table;
                record->usb_info.driver_data = 0;
            } else {
                const std::string& path = config->getUartPath(0);
                // Copying size()+1 bytes includes the terminator, and the length check above
                // guarantees that it fits.
                std::memcpy(record->serial_info.path, path.c_str(), path.size() + 1);
                record->serial_info.driver_data = 0;
            }
            // Ownership has passed to the record, so these are nulled to keep the frees below from
            // releasing them; ops_free releases them later.
            device_name = nullptr;
            full_name = nullptr;
            table = nullptr;

            record->ops_configure = ops_configure;
            record->ops_driver_init = ops_driver_init;
            record->ops_free = ops_free;
            record->ops_discover = ops_discover;
            record->ops_open = ops_open;
            record->ops_close = ops_close;
            // Capture and feature renaming are not offered.
            record->ops_capture = nullptr;
            record->ops_enroll = ops_enroll;
            record->ops_verify = ops_verify;
            record->ops_identify = ops_identify;
            record->ops_search = ops_search;
            record->ops_clean = ops_clean;
            record->ops_get_feature_list = ops_get_feature_list;
            record->ops_feature_rename = nullptr;
            record->ops_stop_by_user = ops_stop_by_user;
            record->ops_get_dev_status_mesg = ops_get_dev_status_mesg;
            record->ops_get_ops_result_mesg = ops_get_ops_result_mesg;
            record->ops_get_notify_mid_mesg = ops_get_notify_mid_mesg;
            record->ops_attach = ops_attach;
            record->ops_detach = ops_detach;
            record->drv_api_version.major = 0;
            record->drv_api_version.minor = 10;
            record->drv_api_version.function = 2;

            // Status, result and notify all start at 0.
            tevor_set_outcome(record, 0, 0, 0);
            record->enable = bio_dev_is_enable(record, conf);
            // No device reference until an open hands one out.
            record->dev_priv = nullptr;
        }
    } catch (...) {
        // Any exception is reported as HOST_MEMORY, and the locals are still freed below.
        rc = COSRet::HOST_MEMORY;
    }
    std::free(device_name);
    std::free(full_name);
    freeUsbTable(table);
    TEVOR_LEAVE(rc);
    // The framework sees only 0 or -1; the COS code goes to the trace.
    return rc == COSRet::OK ? 0 : -1;
}

// There is nothing to prepare, so this always succeeds.
int ops_driver_init(bio_dev* record) {
    (void)record;
    TEVOR_ENTER();
    TEVOR_LEAVE(COSRet::OK);
    return 0;
}

// Releases what ops_configure handed over, and nulls each pointer so that a second call finds
// nothing to free.
void ops_free(bio_dev* record) {
    TEVOR_ENTER();
    if (record != nullptr) {
        std::free(record->device_name);
        record->device_name = nullptr;
        std::free(record->full_name);
        record->full_name = nullptr;
        freeUsbTable(record->usb_info.id_table);
        record->usb_info.id_table = nullptr;
    }
    TEVOR_LEAVE(COSRet::OK);
}

// Answers 1 when at least one device is enumerated and the configuration is read, else 0; the COS
// code goes only to the trace.
int ops_discover(bio_dev* record) {
    TEVOR_ENTER();
    uint32_t rc = COSRet::OK;
    int found = 0;
    try {
        std::vector<_COSAPI_ENUM_ELEMENT> elements(kEnumCapacity);
        unsigned long count = elements.size();
        rc = FingerDevice::enumDevice(elements.data(), &count);
        // When 256 slots are too few, the first call reports the needed count, and one retry with
        // that size follows; for example, 300 devices resize the vector to 300.
        if (rc == COSRet::BUFFER_TOO_SMALL && count > elements.size()) {
            elements.resize(count);
            rc = FingerDevice::enumDevice(elements.data(), &count);
        }
        // An empty enumeration counts as a failure, so elements[0] always exists below.
        if (rc == COSRet::OK && count == 0) rc = COSRet::ENUM_FAIL;
        DevConfigAll* config = nullptr;
        if (rc == COSRet::OK) {
            _cosDeviceContext context;
            std::memset(&context, 0, sizeof(context));
            FingerDevice::getDeviceContext(&context);
            // A firmware update is tried on the first enumerated device with the current device
            // context; nothing it answers is used.
            FingerDevice::try_update_firmware(elements[0], context);
            rc = ConfigManager::getInstance()->getCurConfig(&config);
        }
        if (rc == COSRet::OK) {
            if (record != nullptr && config->getHardwareType() == DEV_CONFIG_HW_UART) {
                const _COSAPI_ENUM_ELEMENT& first = elements[0];
                // devName may lack a terminator, so strnlen bounds the length; a name that does
                // not fit leaves the path as configured.
                const size_t length = strnlen(first.devName, sizeof(first.devName));
                if (length < sizeof(record->serial_info.path)) {
                    std::memcpy(record->serial_info.path, first.devName, length);
                    record->serial_info.path[length] = '\0';
                }
            }
            found = 1;
        }
    } catch (...) {
        rc = COSRet::HOST_MEMORY;
    }
    TEVOR_LEAVE(rc);
    return found;
}

int ops_open(bio_dev* record) {
    TEVOR_ENTER();
    uint32_t rc = COSRet::OK;
    if (record == nullptr) {
        TEVOR_LEAVE(COSRet::ARGUMENTBAD);
        return -1;
    }
    // Status and notify show opening while the device is fetched and calibrated.
    tevor_set_dev_status(record, kOpenRunning);
    tevor_set_notify(record, kNotifyOpening);
    FingerDeviceHold held;
    unsigned char already_connected = 0;
    // already_connected says whether the manager already had the device connected, and it gates
    // synchronisation below.
    rc = DeviceManager::getInstance()->getDevice(held, already_connected);
    FingerDevice* device = held.get();
    // Calibration runs only when a device was obtained.
    if (rc == COSRet::OK) rc = Tevor_Util_SmartCalibrate(device);
    if (rc != COSRet::OK) {
        // The hold is released before the record's reference is decided.
        held.reset();
        // A device that an operation still runs on stays the record's, so
        // that the framework's stop reaches that operation.
        if (!FingerDevice::referenceInUse(record->dev_priv)) record->dev_priv = nullptr;
        outcome(record, kOpenFailed);
        TEVOR_LEAVE(rc);
        return -1;
    }
    // The record keeps the device as a TevorDbDevice reference, which tevor_db_device later
    // resolves for the database bridge.
    record->dev_priv = static_cast<TevorDbDevice*>(device);
    TEVOR_LOG("already_connected = %d", already_connected);
    // The mark is cleared even when synchronisation is skipped, so a later open does not retry it
    // unless the device is marked again.
    if (already_connected == 0 && device->needSync()) {
        // In BIOS-finger mode the database holds nothing of the driver and the
        // module's fingers are the BIOS's: both are left as they are.
        // Without the configuration nothing is deleted either.
        bool bios = false;
        if (tevor_bios_finger_mode(&bios) != COSRet::OK) {
            TEVOR_LOG("no configuration, records not synchronised");
        } else if (bios) {
            TEVOR_LOG("BIOS finger mode, records not synchronised");
        } else {
            // Entries without a device record are removed first, then device records that no entry
            // holds; their codes are not used.
            tevor_sync_invalid_db(record);
            tevor_sync_invalid_device_record(record);
        }
        device->setNeedSync(false);
    }
    outcome(record, kOpened);
    TEVOR_LEAVE(rc);
    return 0;
}

// Nothing is released: the status passes through closing to idle, and dev_priv is left as it is.
void ops_close(bio_dev* record) {
    TEVOR_ENTER();
    if (record != nullptr) {
        tevor_set_dev_status(record, kCloseRunning);
        tevor_set_dev_status(record, 0);
    }
    TEVOR_LEAVE(COSRet::OK);
}

int ops_enroll(bio_dev* record, OpsActions action, int uid, int index, char* index_name) {
    (void)action;
    TEVOR_ENTER();
    FingerDeviceHold hold;
    FingerDevice* device = nullptr;
    uint32_t rc = startChange(record, kEnrollRunning, kEnrollFailed, hold, &device);
    if (rc != COSRet::OK) {
        TEVOR_LEAVE(rc);
        return -1;
    }
    // The context carries the record, a finished flag and code (false and 0 at the start), and the
    // uid, index and name that the finger is stored under.
    tevor_enroll_context ctx{{record, false, 0}, uid, index, index_name};
    rc = device->enroll(tevor_enroll_callback, &ctx);
    // The callback has reported the outcome; its code says whether the
    // finger is on the device and in the database.
    rc = tevor_enroll_finish(rc, &ctx);
    TEVOR_LEAVE(rc);
    return rc == COSRet::OK ? 0 : -1;
}

int ops_verify(bio_dev* record, OpsActions action, int uid, int index) {
    (void)action;
    TEVOR_ENTER();
    TEVOR_LOG("uid = %d, idx = %d", uid, index);
    bool bios = false;
    tevor_verify_context ctx{{record, false, 0}, uid, index};
    uint32_t rc =
        runMatch(record, kVerifyRunning, kVerifyFailed, uid, true, index, index, &bios, tevor_verify_callback, &ctx);
    TEVOR_LEAVE(rc);
    return rc == COSRet::OK ? 0 : -1;
}

int ops_identify(bio_dev* record, OpsActions action, int uid, int idx_start, int idx_end) {
    (void)action;
    TEVOR_ENTER();
    TEVOR_LOG("uid = %d, idx_start = %d, idx_end = %d", uid, idx_start, idx_end);
    // ctx.base.uid starts as uid, and the callbacks may replace it with the matched owner.
    IdentifyContext ctx{{{record, false, 0}, uid, idx_start, idx_end}, false};
    uint32_t rc = runMatch(record, kIdentifyRunning, kIdentifyFailed, uid, false, idx_start, idx_end, &ctx.bios,
                           identifyCallback, &ctx);
    TEVOR_LEAVE(rc);
    // On success the uid left in the context is answered, otherwise the requested uid.
    return rc == COSRet::OK ? ctx.base.uid : uid;
}

feature_info* ops_search(bio_dev* record, OpsActions action, int uid, int idx_start, int idx_end) {
    (void)action;
    TEVOR_ENTER();
    TEVOR_LOG("uid = %d, idx_start = %d, idx_end = %d", uid, idx_start, idx_end);
    bool bios = false;
    tevor_search_context ctx{{record, false, 0}, uid, idx_start, idx_end, nullptr};
    uint32_t rc = runMatch(record, kSearchRunning, kSearchFailed, uid, false, idx_start, idx_end, &bios,
                           tevor_search_callback, &ctx);
    feature_info* list = nullptr;
    if (rc == COSRet::OK) {
        // The search callback builds result_list; on failure any partial list is freed and null is
        // answered.
        list = ctx.result_list;
    } else {
        bio_sto_free_feature_info_list(ctx.result_list);
    }
    TEVOR_LEAVE(rc);
    return list;
}

int ops_clean(bio_dev* record, OpsActions action, int uid, int idx_start, int idx_end) {
    (void)action;
    TEVOR_ENTER();
    TEVOR_LOG("uid = %d, idx_start = %d, idx_end = %d", uid, idx_start, idx_end);
    FingerDeviceHold hold;
    FingerDevice* device = nullptr;
    uint32_t rc = startChange(record, kCleanRunning, kCleanFailed, hold, &device);
    if (rc != COSRet::OK) {
        TEVOR_LEAVE(rc);
        return -1;
    }
    _COSAPI_FPRecord* records = nullptr;
    unsigned long count = 0;
    // The device records of the range are read from the database before its entries are deleted,
    // since afterwards nothing would name them.
    uint32_t device_rc = tevor_db_read_range(record, uid, idx_start, idx_end, &records, &count);
    if (device_rc == COSRet::OK) {
        device_rc = device->deleteFPList(records, count);
    } else if (device_rc == COSRet::DEV_DATA_NOT_FOUND) {
        // Nothing of the range is on the device.
        device_rc = COSRet::OK;
    }
    FingerDevice::freeFPList(records, count);
    // The database entries go in any case, so that no deleted finger stays a
    // candidate of a verification.
    rc = tevor_db_delete_range(record, uid, idx_start, idx_end);
    // A database failure takes precedence over a device failure; with the database deletion at OK,
    // a failed device deletion is what gets answered.
    if (rc == COSRet::OK) rc = device_rc;
    outcome(record, rc == COSRet::OK ? kCleaned : kCleanFailed);
    TEVOR_LEAVE(rc);
    return rc == COSRet::OK ? 0 : -1;
}

feature_info* ops_get_feature_list(bio_dev* record, OpsActions action, int uid, int idx_start, int idx_end) {
    (void)action;
    TEVOR_ENTER();
    TEVOR_LOG("uid = %d, idx_start = %d, idx_end = %d", uid, idx_start, idx_end);
    uint32_t rc = COSRet::OK;
    feature_info* list = nullptr;
    bool bios = false;
    // The database reads the device's features through the record.
    FingerDeviceHold hold;
    // The device is held for the whole read even though its pointer is not used here.
    holdDevice(record, hold);
    if (record == nullptr) {
        rc = COSRet::ARGUMENTBAD;
    } else {
        tevor_set_dev_status(record, kListRunning);
        rc = tevor_bios_finger_mode(&bios);
    }
    if (rc == COSRet::OK) {
        // In BIOS-finger mode the index range is ignored.
        if (bios) rc = tevor_bios_read_infolist(record, uid, &list);
        else rc = tevor_db_read_infolist(record, uid, idx_start, idx_end, &list);
    }
    if (rc != COSRet::OK) {
        bio_sto_free_feature_info_list(list);
        list = nullptr;
    }
    if (record != nullptr) outcome(record, rc == COSRet::OK ? kListed : kListFailed);
    TEVOR_LEAVE(rc);
    return list;
}

int ops_stop_by_user(bio_dev* record, int waiting_ms) {
    TEVOR_ENTER();
    uint32_t rc = COSRet::OK;
    FingerDeviceHold hold;
    FingerDevice* device = holdDevice(record, hold);
    if (device != nullptr) {
        // A zero or negative wait, such as 0 or -1, falls back to FingerDevice::kStopWaitMs.
        const unsigned long wait_ms =
            waiting_ms > 0 ? static_cast<unsigned long>(waiting_ms) : FingerDevice::kStopWaitMs;
        // With no device held there is nothing to stop, and 0 is answered.
        rc = device->stopEnroll(wait_ms);
    }
    TEVOR_LEAVE(rc);
    return rc == COSRet::OK ? 0 : -1;
}

void ops_attach(bio_dev* record) {
    (void)record;
    TEVOR_ENTER();
    TEVOR_LEAVE(COSRet::OK);
}

void ops_detach(bio_dev* record) {
    TEVOR_ENTER();
    FingerDeviceHold hold;
    FingerDevice* device = holdDevice(record, hold);
    // The mark makes the next open that finds the device not already connected reconcile database
    // entries with device records.
    if (device != nullptr) device->setNeedSync(true);
    TEVOR_LEAVE(COSRet::OK);
}
