// bios_fingers: the BIOS fingers resolved against the BIOS user table. A valid
// array switches BIOS-finger mode on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devices/deviceConfig/JsonObject.h"

class DevConfigBIOSFinger : public JsonObject {
public:
    // user_type values.
    enum : uint32_t {
        USER_TYPE_UNKNOWN = 0,
        USER_TYPE_ROOT = 1,
        USER_TYPE_SECADM = 2,
        USER_TYPE_AUDITADM = 3,
        USER_TYPE_COMMON = 4
    };

    struct userDetail {
        uint64_t finger_id;  // finger_id of the configuration (the device slot)
        uint32_t user_type;
        std::string user_name;          // BIOS user name
        std::vector<unsigned char> sn;  // placeholder serial of the BIOS lookup
    };

    DevConfigBIOSFinger();
    ~DevConfigBIOSFinger() override;

    void clear() override;
    // Takes the whole configuration text and reads its bios_fingers array.
    uint32_t parseJson(const char* text) override;

    static uint32_t getUserTypeFromString(const std::string& text);

    bool m_bios_finger_on;            // BIOS-finger mode
    std::vector<userDetail> m_users;  // in configuration order

private:
    uint32_t fill(const cJSON* root);
};
