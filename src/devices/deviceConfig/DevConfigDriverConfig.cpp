/*
 * Parses the driver_config object into two required name strings and six required numeric type
 * codes, each code stored as one byte.
 */
#include "devices/deviceConfig/DevConfigDriverConfig.h"

#include "COSAPI/COSCommon.h"

DevConfigDriverConfig::DevConfigDriverConfig()
    : m_biotype(0), m_stotype(0), m_eigtype(0), m_vertype(0), m_idtype(0), m_bustype(0) {}

DevConfigDriverConfig::~DevConfigDriverConfig() = default;

void DevConfigDriverConfig::clear() {
    m_device_name.clear();
    m_full_name.clear();
    m_biotype = m_stotype = m_eigtype = m_vertype = m_idtype = m_bustype = 0;
    m_json.clear();
    m_inited = false;
}

uint32_t DevConfigDriverConfig::parseJson(const char* text) {
    return parseWith(text, [this](const cJSON* root) { return fill(root); });
}

uint32_t DevConfigDriverConfig::fill(const cJSON* root) {
    if (getString(root, "device_name", &m_device_name) != Field::Ok) return COSRet::IN_DATA_INVALID;
    if (getString(root, "full_name", &m_full_name) != Field::Ok) return COSRet::IN_DATA_INVALID;
    // A table of key and target pairs lets the six codes share one required-number check.
    struct {
        const char* key;
        uint8_t* field;
    } const codes[] = {
        {"biotype", &m_biotype}, {"stotype", &m_stotype}, {"eigtype", &m_eigtype},
        {"vertype", &m_vertype}, {"idtype", &m_idtype},   {"bustype", &m_bustype},
    };
    for (const auto& code : codes) {
        int value = 0;
        // The first missing or non-number code fails the parse, and parseWith then clears the
        // names already read. Only the low byte is kept, so 300 becomes 44.
        if (getNumber(root, code.key, &value) != Field::Ok) return COSRet::IN_DATA_INVALID;
        *code.field = static_cast<uint8_t>(value);
    }
    return COSRet::OK;
}
