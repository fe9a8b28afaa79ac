/*
 * Provides the shared parse frame and typed key readers for the configuration objects. parseWith
 * owns the cJSON tree for one call, stores the source text only when fill succeeds, and clears the
 * object on every failure. The readers tell an absent key apart from a key of the wrong type, so
 * callers can decide which keys are optional.
 */
#include "devices/deviceConfig/JsonObject.h"

#include <cjson/cJSON.h>

#include <new>

#include "COSAPI/COSCommon.h"

JsonObject::JsonObject() : m_inited(false) {}

JsonObject::~JsonObject() = default;

void JsonObject::clear() {}

uint32_t JsonObject::parseJson(const char* /*text*/) {
    return COSRet::NOT_SUPPORTED;
}

std::string JsonObject::getJSON() const {
    // An object that never parsed, or whose last parse failed, reports empty text.
    return m_inited ? m_json : std::string();
}

uint32_t JsonObject::parseWith(const char* text, const std::function<uint32_t(const cJSON* root)>& fill) {
    if (text == nullptr) return COSRet::ARGUMENTBAD;
    // Clearing first drops the values of an earlier parse, so a fill that sets only some fields
    // cannot mix old and new values.
    clear();
    cJSON* root = cJSON_Parse(text);
    if (root == nullptr) {
        clear();
        return COSRet::IN_DATA_INVALID;
    }
    uint32_t rc;
    // An allocation failure while filling is answered as HOST_MEMORY, and the tree is still freed
    // below.
    try {
        rc = fill(root);
        if (rc == COSRet::OK) {
            m_json = text;
            m_inited = true;
        }
    } catch (const std::bad_alloc&) {
        rc = COSRet::HOST_MEMORY;
    }
    cJSON_Delete(root);
    // fill writes fields directly, so a failed fill leaves partial values, which this clear
    // removes.
    if (rc != COSRet::OK) clear();
    return rc;
}

JsonObject::Field JsonObject::getString(const cJSON* object, const char* key, std::string* out) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    if (item == nullptr) return Field::Absent;
    if (!cJSON_IsString(item) || item->valuestring == nullptr) return Field::Bad;
    *out = item->valuestring;
    return Field::Ok;
}

JsonObject::Field JsonObject::getNumber(const cJSON* object, const char* key, int* out) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    if (item == nullptr) return Field::Absent;
    // This reads the integer form that cJSON keeps, so 2.7 yields 2.
    if (!cJSON_IsNumber(item)) return Field::Bad;
    *out = item->valueint;
    return Field::Ok;
}

JsonObject::Field JsonObject::getArray(const cJSON* object, const char* key, const cJSON** out) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    if (item == nullptr) return Field::Absent;
    if (!cJSON_IsArray(item)) return Field::Bad;
    *out = item;
    return Field::Ok;
}

JsonObject::Field JsonObject::getObject(const cJSON* object, const char* key, const cJSON** out) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    if (item == nullptr) return Field::Absent;
    if (!cJSON_IsObject(item)) return Field::Bad;
    *out = item;
    return Field::Ok;
}

JsonObject::Field JsonObject::getNumberArray(const cJSON* object, const char* key, std::vector<uint32_t>* out) {
    const cJSON* array = nullptr;
    Field f = getArray(object, key, &array);
    if (f != Field::Ok) return f;
    // Values are gathered in a local vector, so *out is untouched when any entry is not a number.
    // An empty array gives an empty list.
    std::vector<uint32_t> values;
    const cJSON* entry = nullptr;
    cJSON_ArrayForEach(entry, array) {
        if (!cJSON_IsNumber(entry)) return Field::Bad;
        values.push_back(static_cast<uint32_t>(entry->valueint));
    }
    *out = std::move(values);
    return Field::Ok;
}

uint32_t JsonObject::parseEntry(JsonObject& target, const cJSON* entry) {
    // The entry is printed back to text because parseJson works on text, and the printed buffer is
    // freed once the parse ends.
    char* text = cJSON_Print(entry);
    if (text == nullptr) return COSRet::HOST_MEMORY;
    uint32_t rc = target.parseJson(text);
    cJSON_free(text);
    return rc;
}
