/*
 * Parses one operation_logs entry, which needs device_sn, operation and timestamp, all as strings.
 */
#include "devices/deviceConfig/DevConfigOpLog.h"

#include "COSAPI/COSCommon.h"

DevConfigOpLog::DevConfigOpLog() = default;

DevConfigOpLog::~DevConfigOpLog() = default;

void DevConfigOpLog::clear() {
    m_sn.clear();
    m_operation.clear();
    m_timestamp.clear();
    m_json.clear();
    m_inited = false;
}

uint32_t DevConfigOpLog::parseJson(const char* text) {
    return parseWith(text, [this](const cJSON* root) { return fill(root); });
}

uint32_t DevConfigOpLog::fill(const cJSON* root) {
    // A missing or non-string key fails the entry, and parseWith clears the fields.
    if (getString(root, "device_sn", &m_sn) != Field::Ok) return COSRet::IN_DATA_INVALID;
    if (getString(root, "operation", &m_operation) != Field::Ok) return COSRet::IN_DATA_INVALID;
    // The time stamp is kept as given; nothing here checks its format.
    if (getString(root, "timestamp", &m_timestamp) != Field::Ok) return COSRet::IN_DATA_INVALID;
    return COSRet::OK;
}
