// The firmware images carried inside the driver. The build turns the images
// listed in firmware/manifest.txt into a constant table; a static initialiser
// copies it into g_dev_fw_list when the library is loaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One image as the build embeds it.
struct EmbeddedFirmwareImage {
    const char* name;
    const char* version;
    const unsigned char* data;
    size_t size;
};

// The table generated from firmware/manifest.txt.
extern const EmbeddedFirmwareImage tevor_embedded_firmware[];
extern const size_t tevor_embedded_firmware_count;

class firmware_configure {
public:
    firmware_configure(const std::vector<uint8_t>& image, const std::string& version, const std::string& name);
    firmware_configure(const firmware_configure& other);
    ~firmware_configure();

    std::vector<uint8_t> m_image;
    std::string m_version;  // "V<major>.<minor>.<build>_<sub>|"
    std::string m_name;     // matched against update_fw_name / download_fw_name
};

// Entries built from an embedded table, in table order; empty when memory
// runs out.
std::vector<firmware_configure> tevor_firmware_list(const EmbeddedFirmwareImage* images, size_t count);

// The images of this library, read-only after load.
extern std::vector<firmware_configure> g_dev_fw_list;
