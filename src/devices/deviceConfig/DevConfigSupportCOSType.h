// One entry of support_cos_types: a COS type the driver drives and its behaviour.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devices/deviceConfig/JsonObject.h"

// Values of one supported COS type. After a failed parse, every field is back at its clear()
// default.
class DevConfigSupportCOSType : public JsonObject {
public:
    DevConfigSupportCOSType();
    ~DevConfigSupportCOSType() override;

    void clear() override;
    uint32_t parseJson(const char* text) override;

    uint32_t getCOSType() const { return m_cos_type; }
    // The flag getters return the raw low byte, so any non-zero value means on.
    uint8_t getSnBinding() const { return m_sn_binding; }
    uint64_t get_max_user_record_count() const { return m_max_user_record_count; }
    uint64_t get_max_total_record_count() const { return m_max_total_record_count; }
    // True only when start_enroll_id was present; otherwise get_start_enroll_id returns 0.
    bool get_start_enroll_id_valid() const { return m_start_enroll_id_valid; }
    uint64_t get_start_enroll_id() const { return m_start_enroll_id; }
    uint8_t get_sync_device_records() const { return m_sync_device_records; }
    uint8_t get_update_firmware_valid() const { return m_update_firmware_valid; }
    // Filled only when update_firmware_valid is non-zero.
    const std::vector<uint32_t>& get_loader_cos_types() const { return m_loader_cos_types; }
    const std::string& get_update_fw_name() const { return m_update_fw_name; }
    uint8_t get_download_firmware_valid() const { return m_download_firmware_valid; }
    // Filled only when download_firmware_valid is non-zero.
    const std::vector<uint32_t>& get_raw_loader_cos_types() const { return m_raw_loader_cos_types; }
    const std::string& get_download_fw_name() const { return m_download_fw_name; }
    uint8_t get_record_is_vector() const { return m_record_is_vector; }
    uint8_t get_support_usb_selective_suspend() const { return m_support_usb_selective_suspend; }
    uint8_t get_verify_before_enroll() const { return m_verify_before_enroll; }
    uint8_t get_support_led_control() const { return m_support_led_control; }

private:
    uint32_t fill(const cJSON* root);

    // Stored from the configured int with no range check.
    uint32_t m_cos_type;
    uint8_t m_sn_binding;
    uint64_t m_max_user_record_count;
    uint64_t m_max_total_record_count;
    uint64_t m_start_enroll_id;
    bool m_start_enroll_id_valid;
    // Defaults to 1, while every other uint8_t flag defaults to 0.
    uint8_t m_sync_device_records;
    uint8_t m_update_firmware_valid;
    // Loader list for the update step, with each number cast to 32 bits.
    std::vector<uint32_t> m_loader_cos_types;
    std::string m_update_fw_name;
    uint8_t m_download_firmware_valid;
    std::vector<uint32_t> m_raw_loader_cos_types;
    std::string m_download_fw_name;
    uint8_t m_record_is_vector;
    uint8_t m_support_usb_selective_suspend;
    uint8_t m_verify_before_enroll;
    uint8_t m_support_led_control;
};
