/*
 * Builds the library's firmware list from the embedded table when the library loads. Each entry
 * owns its own copies of the image bytes, the version and the name.
 */
#include "devices/firmware_configure.h"

#include <new>

firmware_configure::firmware_configure(const std::vector<uint8_t>& image, const std::string& version,
                                       const std::string& name)
    : m_image(image), m_version(version), m_name(name) {}

firmware_configure::firmware_configure(const firmware_configure& other) = default;

firmware_configure::~firmware_configure() = default;

std::vector<firmware_configure> tevor_firmware_list(const EmbeddedFirmwareImage* images, size_t count) {
    std::vector<firmware_configure> list;
    if (images == nullptr) {
        return list;
    }
    try {
        list.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            const EmbeddedFirmwareImage& e = images[i];
            // An entry is skipped when its name or version is null, or when its data is null but
            // its size is not. Null data with size 0 gives an empty image.
            if (e.name == nullptr || e.version == nullptr || (e.data == nullptr && e.size > 0)) {
                continue;
            }
            list.emplace_back(std::vector<uint8_t>(e.data, e.data + e.size), e.version, e.name);
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory yields an empty list rather than a partial one.
        list.clear();
    }
    return list;
}

std::vector<firmware_configure> g_dev_fw_list =
    tevor_firmware_list(tevor_embedded_firmware, tevor_embedded_firmware_count);
