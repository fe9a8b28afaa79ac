// Process-wide holder of the driver configuration, loaded from its JSON file on
// first use and kept for the life of the process.
#pragma once

#include <cstdint>

#include "devices/deviceConfig/DevConfigAll.h"

#define DEV_CONFIG_FILE_PATH "/etc/biometric-auth/extra.conf.d//quorvenix-k775.json"

class ConfigManager {
public:
    static ConfigManager* getInstance();

    // The held configuration, loaded first when none is held. Not owned by the caller.
    uint32_t getCurConfig(DevConfigAll** out);
    // With force non-zero drops the held configuration and loads again.
    uint32_t loadConfig(unsigned char force);
    // Writes the held configuration's JSON text to the file.
    uint32_t storeConfig();

    // Whole file into buffer, zero-terminated; a null buffer asks for the size
    // plus one, a short buffer answers BUFFER_TOO_SMALL with that length.
    uint32_t readFile(char* buffer, unsigned long* length);
    // Replaces the file with text: written to a temporary file in the same
    // folder, flushed and renamed over it, keeping its permissions.
    uint32_t writeFile(const char* text);

private:
    ConfigManager();
    ~ConfigManager();
    ConfigManager(const ConfigManager&) = delete;
    ConfigManager& operator=(const ConfigManager&) = delete;

    uint32_t load();

    DevConfigAll* m_config;

    static ConfigManager* m_instance;

    class _GarbageCollector {
    public:
        ~_GarbageCollector();
    };
    static _GarbageCollector m_gc;
};
