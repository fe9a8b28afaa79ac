/*
 * Serves BIOS-finger mode from two sources: the configuration's list of BIOS users and the
 * device's index records. tevor_bios_finger_read turns a uid into its login name and finds the
 * first BIOS user with that name. It then checks that the device lists an index record with that
 * user's finger id and answers a new one-record list. The infolist functions turn records, or the
 * records inside verification results, into framework feature entries through
 * tevor_record_2_feature_info. The mode switch, the write check and the read all reach the
 * configuration through biosFingers.
 */
#include "tevor_bios_finger.h"

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "devices/deviceConfig/ConfigManager.h"
#include "tevor_database.h"
#include "tevor_util.h"

namespace {

// Room for the index name "finger_%d_%zd", terminating zero included.
constexpr size_t kIndexNameSize = 33;
// Upper bound of the buffer for one passwd entry.
constexpr size_t kMaxPasswdBuffer = 1024 * 1024;

// Login name of uid; false when there is no such user or it cannot be read.
bool loginName(int uid, std::string* name) {
    // Starts from the system's size hint, or 4096 bytes when there is none, and doubles the buffer
    // on ERANGE. From 4096 it reaches 1048576 after eight doublings, which is still tried; the
    // next doubling ends the loop with false.
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    size_t size = hint > 0 ? static_cast<size_t>(hint) : 4096;
    while (size <= kMaxPasswdBuffer) {
        std::vector<char> buffer(size);
        struct passwd entry;
        struct passwd* found = nullptr;
        int err = getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found);
        if (err == ERANGE) {
            size *= 2;
            continue;
        }
        // Any other error, or no entry for the uid, fails. The name is copied out because entry
        // points into buffer, which is freed at the end of this pass.
        if (err != 0 || found == nullptr || found->pw_name == nullptr) return false;
        name->assign(found->pw_name);
        return true;
    }
    return false;
}

// A successful read that yields no configuration object is reported as FILE_NOT_FOUND. The finger
// list belongs to the configuration and is not freed here.
uint32_t biosFingers(const DevConfigBIOSFinger** fingers) {
    DevConfigAll* all = nullptr;
    uint32_t rc = ConfigManager::getInstance()->getCurConfig(&all);
    if (rc != COSRet::OK) return rc;
    if (all == nullptr) return COSRet::FILE_NOT_FOUND;
    *fingers = all->getBiosFingers();
    return COSRet::OK;
}

// These overloads let buildInfoList take plain records and verification results alike; for a
// result it uses the record inside it.
const _COSAPI_FPRecord* recordOf(const _COSAPI_FPRecord& record) {
    return &record;
}
const _COSAPI_FPRecord* recordOf(const _COSAPI_VerifyFPResult& result) {
    return &result.record;
}

// One feature entry per item, each put in front of the list.
template <typename Item>
uint32_t buildInfoList(bio_dev* record, int uid, const Item* items, unsigned long count, feature_info** list) {
    // A null list is refused before anything is written. Every later failure leaves *list null.
    if (list == nullptr) return COSRet::ARGUMENTBAD;
    *list = nullptr;
    // Null items is refused even when count is 0. Counts above INT_MAX are refused because each
    // position is passed on as an int index.
    if (items == nullptr || count > static_cast<unsigned long>(INT_MAX)) return COSRet::ARGUMENTBAD;
    feature_info* head = nullptr;
    for (unsigned long i = 0; i < count; ++i) {
        char name[kIndexNameSize];
        // Widest name: a 7-character prefix, 11 characters for a negative int uid, 1 separator and
        // at most 10 digits for i. That is 29 characters plus the terminating zero, which fits in
        // 33.
        snprintf(name, sizeof(name), "finger_%d_%zd", uid, static_cast<ssize_t>(i));
        feature_info* info = nullptr;
        uint32_t rc = tevor_record_2_feature_info(record, uid, static_cast<int>(i), name, recordOf(items[i]), &info);
        // A success that gives no entry counts as out of memory. The entries built so far are
        // freed.
        if (rc != COSRet::OK || info == nullptr) {
            bio_sto_free_feature_info_list(head);
            return rc != COSRet::OK ? rc : COSRet::HOST_MEMORY;
        }
        // Prepending reverses the order: for three items the list runs entry 2, entry 1, entry 0.
        info->next = head;
        head = info;
    }
    *list = head;
    return COSRet::OK;
}

// Logs whether the BIOS user's serial is the device's. The serial of a BIOS
// user is a fixed placeholder, so the outcome never depends on it.
void logSerialMatch(const DevConfigBIOSFinger::userDetail& user, const _COSAPI_DevInfo* info, size_t position) {
    const int finger = static_cast<int>(user.finger_id);
    // The user's serial is compared as a prefix of the device's serial buffer, and only when it
    // fits in that buffer. An empty serial counts as a match.
    const bool comparable = info != nullptr && user.sn.size() <= sizeof(info->pbSerialNumber);
    if (comparable && (user.sn.empty() || std::memcmp(user.sn.data(), info->pbSerialNumber, user.sn.size()) == 0)) {
        TEVOR_LOG("matched fpList[%zd].data.fingerIndex = %d", static_cast<ssize_t>(position), finger);
        return;
    }
    TEVOR_LOG("matched fpList[%zd].data.fingerIndex = %d, but sn not matched", static_cast<ssize_t>(position), finger);
    TEVOR_LOG_DATA("bios sn", user.sn.data(), user.sn.size());
    if (info != nullptr) TEVOR_LOG_DATA("device sn", info->pbSerialNumber, sizeof(info->pbSerialNumber));
}

}  // namespace

uint32_t tevor_bios_finger_mode(bool* on) {
    // *on is cleared first, so a failed configuration read leaves it false.
    if (on == nullptr) return COSRet::ARGUMENTBAD;
    *on = false;
    const DevConfigBIOSFinger* fingers = nullptr;
    uint32_t rc = biosFingers(&fingers);
    if (rc == COSRet::OK) *on = fingers->m_bios_finger_on;
    return rc;
}

uint32_t tevor_bios_check_write() {
    TEVOR_ENTER();
    bool on = false;
    uint32_t rc = tevor_bios_finger_mode(&on);
    if (rc == COSRet::OK && on) {
        TEVOR_LOG("BIOS finger mode, fingers are not enrolled or deleted");
        rc = COSRet::NOT_SUPPORTED;
    }
    TEVOR_LEAVE(rc);
    return rc;
}

uint32_t tevor_bios_finger_read(bio_dev* record, int uid, _COSAPI_FPRecord** records, unsigned long* count) {
    TEVOR_ENTER();
    uint32_t rc = COSRet::OK;
    _COSAPI_FPRecord* list = nullptr;
    unsigned long listed = 0;
    try {
        // Each failure breaks out of this single pass, so the device list is freed below on every
        // path. A bad_alloc from the name lookup or the string work becomes HOST_MEMORY.
        do {
            TevorDbDevice* device = record != nullptr ? tevor_db_device(record) : nullptr;
            if (device == nullptr || records == nullptr || count == nullptr) {
                rc = COSRet::ARGUMENTBAD;
                break;
            }
            std::string name;
            // A uid without a readable passwd entry is handled like a user without a BIOS finger.
            if (!loginName(uid, &name)) {
                TEVOR_LOG("no user with uid %d", uid);
                rc = COSRet::NOT_SUPPORTED;
                break;
            }
            TEVOR_LOG("user name: %s", name.c_str());

            const DevConfigBIOSFinger* fingers = nullptr;
            rc = biosFingers(&fingers);
            if (rc != COSRet::OK) break;
            if (!fingers->m_bios_finger_on) {
                rc = COSRet::NOT_SUPPORTED;
                break;
            }

            const DevConfigBIOSFinger::userDetail* user = nullptr;
            size_t biosIndex = 0;
            // The first BIOS user with this login name is taken; later entries with the same name
            // are not read.
            for (; biosIndex < fingers->m_users.size(); ++biosIndex) {
                if (fingers->m_users[biosIndex].user_name == name) {
                    user = &fingers->m_users[biosIndex];
                    break;
                }
            }
            if (user == nullptr) {
                rc = COSRet::NOT_SUPPORTED;
                break;
            }
            TEVOR_LOG("biosIndex = %zd, fingerIndex = %d", static_cast<ssize_t>(biosIndex),
                      static_cast<int>(user->finger_id));

            rc = device->getFPList(&list, &listed);
            if (rc != COSRet::OK) break;
            if (list == nullptr || listed == 0) {
                rc = COSRet::DEV_DATA_NOT_FOUND;
                break;
            }
            // The type of the first record decides for the whole list: only devices that list
            // records by index are served.
            if (list[0].type != COSAPI_FPDATA_INDEX) {
                rc = COSRet::NOT_SUPPORTED;
                break;
            }
            size_t position = 0;
            // Records of other types further down are skipped. A match needs both the index type
            // and the BIOS user's finger id.
            while (position < listed &&
                   !(list[position].type == COSAPI_FPDATA_INDEX && list[position].index == user->finger_id))
                ++position;
            if (position == listed) {
                rc = COSRet::DEV_DATA_NOT_FOUND;
                break;
            }
            // Logging only; the result does not depend on the serial.
            logSerialMatch(*user, device->getDevInfo(), position);

            _COSAPI_FPRecord* result = nullptr;
            // The answer is a new one-record list built from the finger id, separate from the
            // device list. On failure *records and *count keep their old values.
            rc = COSAPI_NewFPRecord(1, &result);
            if (rc != COSRet::OK) break;
            rc = COSAPI_InitFPRecord_Index(result, user->finger_id);
            if (rc != COSRet::OK) {
                COSAPI_DeleteFPRecord(result, 1);
                break;
            }
            *records = result;
            *count = 1;
        } while (false);
    } catch (const std::bad_alloc&) {
        rc = COSRet::HOST_MEMORY;
    }
    // Freed with the count the device gave, on success as well as after bad_alloc.
    if (list != nullptr) COSAPI_DeleteFPRecord(list, listed);
    TEVOR_LEAVE(rc);
    return rc;
}

uint32_t tevor_bios_records_2_infolist(bio_dev* record, int uid, const _COSAPI_FPRecord* records, unsigned long count,
                                       feature_info** list) {
    TEVOR_ENTER();
    uint32_t rc = buildInfoList(record, uid, records, count, list);
    TEVOR_LEAVE(rc);
    return rc;
}

uint32_t tevor_bios_verify_results_2_infolist(bio_dev* record, int uid, const _COSAPI_VerifyFPResult* results,
                                              unsigned long count, feature_info** list) {
    TEVOR_ENTER();
    uint32_t rc = buildInfoList(record, uid, results, count, list);
    TEVOR_LEAVE(rc);
    return rc;
}

uint32_t tevor_bios_read_infolist(bio_dev* record, int uid, feature_info** list) {
    TEVOR_ENTER();
    uint32_t rc = COSRet::OK;
    _COSAPI_FPRecord* records = nullptr;
    unsigned long count = 0;
    if (list == nullptr) {
        rc = COSRet::ARGUMENTBAD;
    } else {
        *list = nullptr;
        // A failed read leaves *list null. The one-record list is converted, then freed below
        // whether or not the conversion succeeds.
        rc = tevor_bios_finger_read(record, uid, &records, &count);
        if (rc == COSRet::OK) rc = tevor_bios_records_2_infolist(record, uid, records, count, list);
    }
    if (records != nullptr) COSAPI_DeleteFPRecord(records, count);
    TEVOR_LEAVE(rc);
    return rc;
}
