/*
 * Turns the driver configuration JSON into typed members. parseJson runs fill on the parsed tree
 * through parseWith; fill requires every top-level field except bios_fingers, and it reads object
 * arrays through readObjectArray, which builds one entry object per element with
 * JsonObject::parseEntry. appendOpLog reparses the kept text m_json and puts a new entry first in
 * operation_logs. It changes m_op_logs and m_json only after every fallible cJSON step has
 * succeeded. The hardware type maps between its enum and the texts usb and uart.
 */
#include "devices/deviceConfig/DevConfigAll.h"

#include <cjson/cJSON.h>
#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "COSAPI/COSCommon.h"
#include "tevor_util.h"

namespace {

// Reads an array of object entries, each through its own class.
template <typename T>
uint32_t readObjectArray(const cJSON* array, std::vector<std::unique_ptr<T>>* out) {
    // Stops at the first element that is not an object or fails to parse, answering
    // IN_DATA_INVALID or that entry's own code. Entries read before it stay appended to out.
    const cJSON* entry = nullptr;
    cJSON_ArrayForEach(entry, array) {
        if (!cJSON_IsObject(entry)) return COSRet::IN_DATA_INVALID;
        auto object = std::make_unique<T>();
        uint32_t rc = JsonObject::parseEntry(*object, entry);
        if (rc != COSRet::OK) return rc;
        out->push_back(std::move(object));
    }
    return COSRet::OK;
}

}  // namespace

DevConfigAll::DevConfigAll() : m_hw_type(DEV_CONFIG_HW_INVALID), m_uart_baudrate(0) {}

DevConfigAll::~DevConfigAll() = default;

// Also empties m_json and clears m_inited, so insertOpLog answers IN_DATA_INVALID until m_inited
// is set again.
void DevConfigAll::clear() {
    m_hw_type = DEV_CONFIG_HW_INVALID;
    m_usb_ids.clear();
    m_driver_config.clear();
    m_support_pids.clear();
    m_support_cos_types.clear();
    m_op_logs.clear();
    m_uart_baudrate = 0;
    m_uart_paths.clear();
    m_bios_fingers.clear();
    m_json.clear();
    m_inited = false;
}

uint32_t DevConfigAll::parseJson(const char* text) {
    TEVOR_ENTER();
    // fill receives the raw text besides the tree because bios_fingers parses the text itself.
    uint32_t rc = parseWith(text, [this, text](const cJSON* root) { return fill(root, text); });
    TEVOR_LEAVE(rc);
    return rc;
}

// Each required field that is missing or of the wrong type answers IN_DATA_INVALID at once, and
// the fields read before it stay filled. An unknown hw_type text does not fail; it becomes
// DEV_CONFIG_HW_INVALID.
uint32_t DevConfigAll::fill(const cJSON* root, const char* text) {
    std::string hw;
    if (getString(root, "hw_type", &hw) != Field::Ok) return COSRet::IN_DATA_INVALID;
    m_hw_type = getHwTypeFromString(hw.c_str());

    const cJSON* array = nullptr;
    if (getArray(root, "usb_id_table", &array) != Field::Ok) return COSRet::IN_DATA_INVALID;
    uint32_t rc = readObjectArray(array, &m_usb_ids);
    if (rc != COSRet::OK) return rc;

    const cJSON* object = nullptr;
    if (getObject(root, "driver_config", &object) != Field::Ok) return COSRet::IN_DATA_INVALID;
    rc = parseEntry(m_driver_config, object);
    if (rc != COSRet::OK) return rc;

    if (getNumberArray(root, "support_pids", &m_support_pids) != Field::Ok) return COSRet::IN_DATA_INVALID;

    if (getArray(root, "support_cos_types", &array) != Field::Ok) return COSRet::IN_DATA_INVALID;
    rc = readObjectArray(array, &m_support_cos_types);
    if (rc != COSRet::OK) return rc;

    if (getArray(root, "operation_logs", &array) != Field::Ok) return COSRet::IN_DATA_INVALID;
    rc = readObjectArray(array, &m_op_logs);
    if (rc != COSRet::OK) return rc;

    int baudrate = 0;
    if (getNumber(root, "uart_baudrate", &baudrate) != Field::Ok) return COSRet::IN_DATA_INVALID;
    m_uart_baudrate = static_cast<uint32_t>(baudrate);

    if (getArray(root, "uart_paths", &array) != Field::Ok) return COSRet::IN_DATA_INVALID;
    const cJSON* entry = nullptr;
    cJSON_ArrayForEach(entry, array) {
        // Any element of uart_paths that is not a string fails the whole parse.
        if (!cJSON_IsString(entry) || entry->valuestring == nullptr) return COSRet::IN_DATA_INVALID;
        m_uart_paths.emplace_back(entry->valuestring);
    }

    // A missing or bad bios_fingers only leaves BIOS-finger mode off.
    m_bios_fingers.parseJson(text);
    return COSRet::OK;
}

// Turns bad_alloc from string or vector growth inside insertOpLog into HOST_MEMORY.
uint32_t DevConfigAll::appendOpLog(const char* device_sn, const char* operation) {
    TEVOR_ENTER();
    uint32_t rc;
    try {
        rc = insertOpLog(device_sn, operation);
    } catch (const std::bad_alloc&) {
        rc = COSRet::HOST_MEMORY;
    }
    TEVOR_LEAVE(rc);
    return rc;
}

uint32_t DevConfigAll::insertOpLog(const char* device_sn, const char* operation) {
    using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;
    using TextPtr = std::unique_ptr<char, decltype(&cJSON_free)>;

    if (device_sn == nullptr || operation == nullptr) return COSRet::ARGUMENTBAD;
    // The entry is added to the kept text m_json, so this requires a parsed configuration.
    if (!m_inited) return COSRet::IN_DATA_INVALID;
    char timestamp[1024];
    uint32_t rc = getTimeString(timestamp, sizeof(timestamp));
    if (rc != COSRet::OK) return rc;

    // The edit works on a fresh tree built from m_json, so any failure before the end leaves both
    // m_json and m_op_logs unchanged.
    JsonPtr root(cJSON_Parse(m_json.c_str()), cJSON_Delete);
    cJSON* logs = root ? cJSON_GetObjectItemCaseSensitive(root.get(), "operation_logs") : nullptr;
    if (!cJSON_IsArray(logs)) return COSRet::IN_DATA_INVALID;

    // Built as JSON values, so the texts are escaped as needed.
    JsonPtr entry(cJSON_CreateObject(), cJSON_Delete);
    if (!entry || cJSON_AddStringToObject(entry.get(), "device_sn", device_sn) == nullptr ||
        cJSON_AddStringToObject(entry.get(), "operation", operation) == nullptr ||
        cJSON_AddStringToObject(entry.get(), "timestamp", timestamp) == nullptr)
        return COSRet::HOST_MEMORY;
    TextPtr entryText(cJSON_Print(entry.get()), cJSON_free);
    if (!entryText) return COSRet::HOST_MEMORY;
    // The entry goes through its own printed text, so m_op_logs holds what
    // DevConfigOpLog::parseJson makes of it.
    auto opLog = std::make_unique<DevConfigOpLog>();
    rc = opLog->parseJson(entryText.get());
    if (rc != COSRet::OK) return rc;

    // Index 0 puts the newest entry first, in step with the front insert into m_op_logs below.
    if (!cJSON_InsertItemInArray(logs, 0, entry.get())) return COSRet::HOST_MEMORY;
    entry.release();  // owned by root now
    TextPtr allText(cJSON_Print(root.get()), cJSON_free);
    if (!allText) return COSRet::HOST_MEMORY;
    // The new text is complete before either member changes, so a failed print changes neither.
    std::string newJson(allText.get());
    m_op_logs.insert(m_op_logs.begin(), std::move(opLog));
    m_json.swap(newJson);
    return COSRet::OK;
}

// Any other value, including DEV_CONFIG_HW_INVALID, gives the text invalid.
const char* DevConfigAll::getHwTypeString(int type) {
    switch (type) {
    case DEV_CONFIG_HW_USB: return "usb";
    case DEV_CONFIG_HW_UART: return "uart";
    default: return "invalid";
    }
}

// Matching is exact and case-sensitive; null or any other text gives DEV_CONFIG_HW_INVALID.
_devConfigHardwareType DevConfigAll::getHwTypeFromString(const char* text) {
    if (text == nullptr) return DEV_CONFIG_HW_INVALID;
    if (strcmp(text, "usb") == 0) return DEV_CONFIG_HW_USB;
    if (strcmp(text, "uart") == 0) return DEV_CONFIG_HW_UART;
    return DEV_CONFIG_HW_INVALID;
}

// Local time as year-month-day hours:minutes:seconds:milliseconds. For example, 09:05:07 plus
// 42,500 microseconds prints as 09:05:07:042.
uint32_t DevConfigAll::getTimeString(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return COSRet::ARGUMENTBAD;
    struct timeval now;
    gettimeofday(&now, nullptr);
    struct tm local;
    if (localtime_r(&now.tv_sec, &local) == nullptr) return COSRet::UNKOWN;
    // Milliseconds are the microseconds divided by 1000, truncated.
    int n = snprintf(buffer, size, "%04d-%02d-%02d %02d:%02d:%02d:%03ld", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<long>(now.tv_usec / 1000));
    // With a four-digit year the text is 23 characters, so it needs 24 bytes with the zero. A
    // smaller size truncates the text and answers BUFFER_TOO_SMALL.
    if (n < 0 || static_cast<size_t>(n) >= size) return COSRet::BUFFER_TOO_SMALL;
    return COSRet::OK;
}
