// driver_config: the names and type codes of the framework's driver record.
#pragma once

#include <cstdint>
#include <string>

#include "devices/deviceConfig/JsonObject.h"

// Holds the driver_config values. Every field is zero or empty until a parse succeeds, and again
// after any failed one.
class DevConfigDriverConfig : public JsonObject {
public:
    DevConfigDriverConfig();
    ~DevConfigDriverConfig() override;

    void clear() override;
    uint32_t parseJson(const char* text) override;

    // These are references into this object, so they change with the next parseJson or clear.
    const std::string& getDeviceName() const { return m_device_name; }
    const std::string& getFullName() const { return m_full_name; }
    uint8_t getBioType() const { return m_biotype; }
    uint8_t getStoType() const { return m_stotype; }
    uint8_t getEigType() const { return m_eigtype; }
    uint8_t getVerType() const { return m_vertype; }
    uint8_t getIdType() const { return m_idtype; }
    uint8_t getBusType() const { return m_bustype; }

private:
    uint32_t fill(const cJSON* root);

    std::string m_device_name;
    std::string m_full_name;
    // Each type code holds the low byte of the configured number.
    uint8_t m_biotype;
    uint8_t m_stotype;
    uint8_t m_eigtype;
    uint8_t m_vertype;
    uint8_t m_idtype;
    uint8_t m_bustype;
};
