#include "devices/deviceConfig/DevConfigUSBID.h"

#include <cjson/cJSON.h>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"

namespace {

// Hex text of up to 4 bytes; the first byte is the high byte of the id, the
// second the low byte (0 when the text holds one byte only).
bool hexTextToId(const std::string& text, uint16_t* id) {
    unsigned char bytes[4] = {0, 0, 0, 0};
    size_t length = sizeof(bytes);
    if (CommUtil_String2Hex(text.c_str(), bytes, &length) != CommUtilRet::OK) return false;
    if (length == 0 || length > sizeof(bytes)) return false;
    *id = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
    return true;
}

}  // namespace

DevConfigUSBID::DevConfigUSBID() : m_vid(0), m_pid(0) {}

DevConfigUSBID::~DevConfigUSBID() = default;

void DevConfigUSBID::clear() {
    m_vid = 0;
    m_pid = 0;
    m_desc.clear();
    m_json.clear();
    m_inited = false;
}

uint32_t DevConfigUSBID::parseJson(const char* text) {
    return parseWith(text, [this](const cJSON* root) { return fill(root); });
}

uint32_t DevConfigUSBID::fill(const cJSON* root) {
    std::string vid, pid, desc;
    if (getString(root, "vid", &vid) != Field::Ok) return COSRet::IN_DATA_INVALID;
    if (getString(root, "pid", &pid) != Field::Ok) return COSRet::IN_DATA_INVALID;
    if (getString(root, "description", &desc) != Field::Ok) return COSRet::IN_DATA_INVALID;
    if (!hexTextToId(vid, &m_vid) || !hexTextToId(pid, &m_pid)) return COSRet::IN_DATA_INVALID;
    m_desc = desc;
    return COSRet::OK;
}
