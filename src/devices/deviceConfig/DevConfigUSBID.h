// One entry of usb_id_table: vendor id, product id and description.
#pragma once

#include <cstdint>
#include <string>

#include "devices/deviceConfig/JsonObject.h"

// Holds one USB id entry. vid, pid and description are all required, and the two ids come from hex
// text.
class DevConfigUSBID : public JsonObject {
public:
    DevConfigUSBID();
    ~DevConfigUSBID() override;

    void clear() override;
    uint32_t parseJson(const char* text) override;

    uint16_t getVID() const { return m_vid; }
    uint16_t getPID() const { return m_pid; }
    const std::string& getDesc() const { return m_desc; }

private:
    uint32_t fill(const cJSON* root);

    // Built from the first two decoded bytes, with the first byte high: bytes 0x1A and 0x2B give
    // 0x1A2B.
    uint16_t m_vid;
    uint16_t m_pid;
    std::string m_desc;
};
