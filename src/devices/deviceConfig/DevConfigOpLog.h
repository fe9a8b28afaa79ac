// One entry of operation_logs: device serial text, operation and time stamp.
#pragma once

#include <cstdint>
#include <string>

#include "devices/deviceConfig/JsonObject.h"

// The getters expose the three strings, which stay empty unless a parse succeeded.
class DevConfigOpLog : public JsonObject {
public:
    DevConfigOpLog();
    ~DevConfigOpLog() override;

    void clear() override;
    uint32_t parseJson(const char* text) override;

    const std::string& getSN() const { return m_sn; }
    const std::string& getOperation() const { return m_operation; }
    const std::string& getTimeStamp() const { return m_timestamp; }

private:
    uint32_t fill(const cJSON* root);

    // The serial text exactly as it appears in the device_sn key.
    std::string m_sn;
    std::string m_operation;
    std::string m_timestamp;
};
