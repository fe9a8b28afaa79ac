// Base of the configuration objects: each JSON object kind of the driver's
// configuration file is one subclass that parses its own text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct cJSON;

class JsonObject {
public:
    JsonObject();
    virtual ~JsonObject();

    // Resets the fields; the base has none of its own.
    virtual void clear();
    // Parses the object's JSON text; the base parses nothing (NOT_SUPPORTED).
    virtual uint32_t parseJson(const char* text);
    // The JSON text of the object when inited, else an empty text.
    virtual std::string getJSON() const;

    bool isInited() const { return m_inited; }

    // Hands one object entry to its class as its own formatted JSON text.
    static uint32_t parseEntry(JsonObject& target, const cJSON* entry);

protected:
    enum class Field { Absent, Ok, Bad };

    // Common parse frame: null check, clear, cJSON parse, fill, store the text.
    // On any failure the object is cleared and the failing code answered.
    uint32_t parseWith(const char* text, const std::function<uint32_t(const cJSON* root)>& fill);

    // Typed reads of one key of an object (case-sensitive key).
    static Field getString(const cJSON* object, const char* key, std::string* out);
    static Field getNumber(const cJSON* object, const char* key, int* out);  // integer value
    static Field getArray(const cJSON* object, const char* key, const cJSON** out);
    static Field getObject(const cJSON* object, const char* key, const cJSON** out);
    // An array whose every entry is a number, held as 32-bit integers.
    static Field getNumberArray(const cJSON* object, const char* key, std::vector<uint32_t>* out);

    std::string m_json;
    bool m_inited;
};
