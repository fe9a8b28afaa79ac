// Shared set-up of the configuration tests: a configuration file and a BIOS
// table in a temporary folder, with the holder pointed at them.
#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/syslog_capture.h"
#include "config_files.h"
#include "devices/deviceConfig/ConfigManager.h"
#include "devices/deviceConfig/ConfigManager_internal.h"
#include "temp_dir.h"

namespace configtest {

// A valid configuration with every key.
inline const char* kValidConfig = R"({
  "hw_type": "uart",
  "usb_id_table": [
    {"vid": "2109", "pid": "7638", "description": "fingerprint sensor"},
    {"vid": "21", "pid": "76381234", "description": "second"}
  ],
  "driver_config": {
    "device_name": "quorvenix-k775",
    "full_name": "Quorvenix K775",
    "biotype": 0,
    "stotype": 257,
    "eigtype": 2,
    "vertype": 3,
    "idtype": 4,
    "bustype": 5
  },
  "support_pids": [30001, 30002],
  "support_cos_types": [
    {"cos_type": 211, "sn_binding": 1, "max_user_record_count": 10, "max_total_record_count": 0},
    {"cos_type": 212, "sn_binding": 256, "max_user_record_count": -1, "max_total_record_count": 80,
     "start_enroll_id": 0, "sync_device_records": 0, "update_firmware_valid": 1,
     "loader_cos_types": [213, 214], "update_fw_name": "fw_1.2", "download_firmware_valid": 2,
     "raw_loader_cos_types": [215], "download_fw_name": "raw_1", "record_is_vector": 1,
     "support_usb_selective_suspend": 1, "verify_before_enroll": 1, "support_led_control": 1}
  ],
  "operation_logs": [
    {"device_sn": "0000000000000000", "operation": "update_firmware", "timestamp": "2024-01-02 03:04:05:006"}
  ],
  "uart_baudrate": 115200,
  "uart_paths": ["/dev/ttyS1", "/dev/ttyUSB0"]
})";

class ConfigTest : public qvtest::ConfigFilesTest {
protected:
    // Writes text as the configuration file and loads it anew.
    uint32_t Load(const std::string& text) {
        EXPECT_TRUE(qvtest::WriteTextFile(configPath, text));
        return ConfigManager::getInstance()->loadConfig(1);
    }
    DevConfigAll* Current() {
        DevConfigAll* all = nullptr;
        EXPECT_EQ(ConfigManager::getInstance()->getCurConfig(&all), 0u);
        return all;
    }
};

// Replaces (or, with a null value, deletes) the item at path in the JSON text.
// Path steps are object keys, or array indexes written as "#0", "#1", ...
inline std::string Mutate(const std::string& text, const std::vector<std::string>& path, const char* value) {
    cJSON* root = cJSON_Parse(text.c_str());
    cJSON* parent = root;
    for (size_t i = 0; i + 1 < path.size(); ++i)
        parent = path[i][0] == '#' ? cJSON_GetArrayItem(parent, std::stoi(path[i].substr(1)))
                                   : cJSON_GetObjectItemCaseSensitive(parent, path[i].c_str());
    const std::string& last = path.back();
    if (value == nullptr) {
        if (last[0] == '#') cJSON_DeleteItemFromArray(parent, std::stoi(last.substr(1)));
        else cJSON_DeleteItemFromObjectCaseSensitive(parent, last.c_str());
    } else {
        cJSON* item = cJSON_Parse(value);
        if (last[0] == '#') cJSON_ReplaceItemInArray(parent, std::stoi(last.substr(1)), item);
        else if (cJSON_GetObjectItemCaseSensitive(parent, last.c_str()) != nullptr)
            cJSON_ReplaceItemInObjectCaseSensitive(parent, last.c_str(), item);
        else cJSON_AddItemToObject(parent, last.c_str(), item);
    }
    char* printed = cJSON_Print(root);
    std::string out = printed;
    cJSON_free(printed);
    cJSON_Delete(root);
    return out;
}

}  // namespace configtest
