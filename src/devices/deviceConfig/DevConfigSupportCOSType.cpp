/*
 * Parses one support_cos_types entry into typed fields. Four numbers are required, while
 * start_enroll_id and the flags are optional. Each enabled firmware step needs its loader COS type
 * list and its image name. getNumber delivers numbers as int, and they are narrowed here: flags
 * keep the low byte, and counts and ids are sign-widened to 64 bits.
 */
#include "devices/deviceConfig/DevConfigSupportCOSType.h"

#include "COSAPI/COSCommon.h"

namespace {

// A flag is the low byte of the number; any non-zero low byte is on.
uint8_t toFlag(int value) {
    // For example, 256 gives 0 and so reads as off, while 257 gives 1.
    return static_cast<uint8_t>(value);
}

// Counts and indexes: the integer value widened with its sign.
uint64_t toU64(int value) {
    // For example, -1 becomes 0xFFFFFFFFFFFFFFFF, not 0.
    return static_cast<uint64_t>(static_cast<int64_t>(value));
}

}  // namespace

DevConfigSupportCOSType::DevConfigSupportCOSType() {
    // Sets the defaults, so a default-constructed entry already matches the state after clear().
    clear();
}

DevConfigSupportCOSType::~DevConfigSupportCOSType() = default;

void DevConfigSupportCOSType::clear() {
    m_cos_type = 0;
    m_sn_binding = 0;
    m_max_user_record_count = 0;
    m_max_total_record_count = 0;
    m_start_enroll_id = 0;
    m_start_enroll_id_valid = false;
    // This is the one flag that is on when its key is absent.
    m_sync_device_records = 1;
    m_update_firmware_valid = 0;
    m_loader_cos_types.clear();
    m_update_fw_name.clear();
    m_download_firmware_valid = 0;
    m_raw_loader_cos_types.clear();
    m_download_fw_name.clear();
    m_record_is_vector = 0;
    m_support_usb_selective_suspend = 0;
    m_verify_before_enroll = 0;
    m_support_led_control = 0;
    m_json.clear();
    m_inited = false;
}

uint32_t DevConfigSupportCOSType::parseJson(const char* text) {
    return parseWith(text, [this](const cJSON* root) { return fill(root); });
}

uint32_t DevConfigSupportCOSType::fill(const cJSON* root) {
    int value = 0;

    if (getNumber(root, "cos_type", &value) != Field::Ok) return COSRet::IN_DATA_INVALID;
    // Negative numbers wrap, so -1 becomes 0xFFFFFFFF.
    m_cos_type = static_cast<uint32_t>(value);
    if (getNumber(root, "sn_binding", &value) != Field::Ok) return COSRet::IN_DATA_INVALID;
    m_sn_binding = toFlag(value);
    if (getNumber(root, "max_user_record_count", &value) != Field::Ok) return COSRet::IN_DATA_INVALID;
    m_max_user_record_count = toU64(value);
    if (getNumber(root, "max_total_record_count", &value) != Field::Ok) return COSRet::IN_DATA_INVALID;
    m_max_total_record_count = toU64(value);

    // start_enroll_id_valid records whether the key was given, so an absent key can be told apart
    // from a configured 0.
    switch (getNumber(root, "start_enroll_id", &value)) {
    case Field::Ok:
        m_start_enroll_id = toU64(value);
        m_start_enroll_id_valid = true;
        break;
    case Field::Absent: break;
    case Field::Bad: return COSRet::IN_DATA_INVALID;
    }

    // Optional flags keep their defaults when absent; a wrong type fails the entry.
    auto optionalFlag = [&](const char* key, uint8_t* flag) {
        // value is shared with the required reads, but the flag is written only when the key reads
        // as a number.
        switch (getNumber(root, key, &value)) {
        case Field::Ok: *flag = toFlag(value); return true;
        case Field::Absent: return true;
        case Field::Bad: break;
        }
        return false;
    };

    if (!optionalFlag("sync_device_records", &m_sync_device_records)) return COSRet::IN_DATA_INVALID;

    // A firmware step that is on needs its loader COS types and image name;
    // when it is off both keys are not read.
    if (!optionalFlag("update_firmware_valid", &m_update_firmware_valid)) return COSRet::IN_DATA_INVALID;
    // Any non-zero low byte enables the step. When the step is off, the list and the name stay
    // empty from the clear at the start of the parse.
    if (m_update_firmware_valid != 0) {
        if (getNumberArray(root, "loader_cos_types", &m_loader_cos_types) != Field::Ok) return COSRet::IN_DATA_INVALID;
        if (getString(root, "update_fw_name", &m_update_fw_name) != Field::Ok) return COSRet::IN_DATA_INVALID;
    }
    if (!optionalFlag("download_firmware_valid", &m_download_firmware_valid)) return COSRet::IN_DATA_INVALID;
    if (m_download_firmware_valid != 0) {
        if (getNumberArray(root, "raw_loader_cos_types", &m_raw_loader_cos_types) != Field::Ok)
            return COSRet::IN_DATA_INVALID;
        if (getString(root, "download_fw_name", &m_download_fw_name) != Field::Ok) return COSRet::IN_DATA_INVALID;
    }

    if (!optionalFlag("record_is_vector", &m_record_is_vector)) return COSRet::IN_DATA_INVALID;
    if (!optionalFlag("support_usb_selective_suspend", &m_support_usb_selective_suspend))
        return COSRet::IN_DATA_INVALID;
    if (!optionalFlag("verify_before_enroll", &m_verify_before_enroll)) return COSRet::IN_DATA_INVALID;
    if (!optionalFlag("support_led_control", &m_support_led_control)) return COSRet::IN_DATA_INVALID;
    return COSRet::OK;
}
