/*
 * Reads the bios_fingers array of the configuration and resolves each finger id to a BIOS user
 * name and serial through the BIOS user table. parseJson runs the shared JsonObject frame, and
 * only a successful fill turns BIOS-finger mode on. fill validates every entry first, then reads
 * the table once and keeps only the entries whose id it finds.
 */
#include "devices/deviceConfig/DevConfigBIOSFinger.h"

#include <cjson/cJSON.h>

#include "COSAPI/COSCommon.h"
#include "devices/deviceConfig/bios_info/user_info.h"
#include "tevor_util.h"

DevConfigBIOSFinger::DevConfigBIOSFinger() : m_bios_finger_on(false) {}

DevConfigBIOSFinger::~DevConfigBIOSFinger() = default;

void DevConfigBIOSFinger::clear() {
    m_bios_finger_on = false;
    m_users.clear();
    m_json.clear();
    m_inited = false;
}

uint32_t DevConfigBIOSFinger::getUserTypeFromString(const std::string& text) {
    if (text == "root") return USER_TYPE_ROOT;
    if (text == "secadm") return USER_TYPE_SECADM;
    if (text == "auditadm") return USER_TYPE_AUDITADM;
    if (text == "common") return USER_TYPE_COMMON;
    return USER_TYPE_UNKNOWN;
}

uint32_t DevConfigBIOSFinger::parseJson(const char* text) {
    TEVOR_ENTER();
    uint32_t rc = parseWith(text, [this](const cJSON* root) { return fill(root); });
    // parseWith cleared the object before filling, so a failed parse leaves the mode off.
    if (rc == COSRet::OK) m_bios_finger_on = true;
    TEVOR_LEAVE(rc);
    return rc;
}

uint32_t DevConfigBIOSFinger::fill(const cJSON* root) {
    const cJSON* array = nullptr;
    // A missing or non-array bios_fingers key fails the whole load, and the mode stays off.
    if (getArray(root, "bios_fingers", &array) != Field::Ok) return COSRet::IN_DATA_INVALID;

    // Every entry is checked before the BIOS table is read for any of them.
    const cJSON* entry = nullptr;
    cJSON_ArrayForEach(entry, array) {
        int id = 0;
        std::string type;
        if (!cJSON_IsObject(entry) || getNumber(entry, "finger_id", &id) != Field::Ok ||
            getString(entry, "user_type", &type) != Field::Ok)
            return COSRet::IN_DATA_INVALID;
    }

    // An empty array is valid: the mode turns on with no users and the BIOS table is never read.
    if (cJSON_GetArraySize(array) == 0) return COSRet::OK;

    // The table is read once for all entries: a missing table costs its open
    // retries once per load. Unreadable, it resolves no entry.
    _USER_INFO table[BIOS_USER_MAX];
    unsigned long count = 0;
    // Any table failure counts as an empty table, so the load still succeeds but resolves no user.
    if (get_bios_user_info(table, &count) != BIOS_INFO_OK) count = 0;
    cJSON_ArrayForEach(entry, array) {
        int id = 0;
        std::string type;
        getNumber(entry, "finger_id", &id);
        getString(entry, "user_type", &type);
        userDetail user;
        user.finger_id = static_cast<uint64_t>(static_cast<int64_t>(id));
        user.user_type = getUserTypeFromString(type);
        // The lookup uses only the low byte of the id, so 257 matches BIOS id 1 while finger_id
        // keeps 257. An unmatched entry is dropped, so m_users can be shorter than the array.
        if (find_user_name_and_sn_by_bio_id(table, count, static_cast<uint8_t>(id), user.user_name, user.sn) !=
            COSRet::OK)
            continue;
        m_users.push_back(std::move(user));
    }
    return COSRet::OK;
}
