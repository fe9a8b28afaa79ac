/*
 * Points the driver's configuration holder and BIOS user table reader at files in a per-test
 * temporary folder, and clears held configuration and captured syslog lines so each test starts
 * empty.
 */
#include "config_files.h"

#include "capture/syslog_capture.h"
#include "devices/deviceConfig/ConfigManager.h"
#include "devices/deviceConfig/ConfigManager_internal.h"
#include "devices/deviceConfig/bios_info/user_info_internal.h"

namespace qvtest {

void SetBiosTablePath(const char* path) {
    user_info_set_path(path);
    // The pause between failed opens is 0 for a test path and 1000 again when the installed table
    // is restored.
    user_info_set_open_retry_pause(path != nullptr ? 0 : 1000);
}

void ConfigFilesTest::SetUp() {
    ASSERT_FALSE(dir.path().empty());
    configPath = dir.file("quorvenix-k775.json");
    biosPath = dir.file("bios_info");
    ConfigManager_SetFilePath(configPath.c_str());
    SetBiosTablePath(biosPath.c_str());
    ConfigManager::getInstance()->loadConfig(1);  // drops what an earlier test left
    SyslogClear();
}

void ConfigFilesTest::TearDown() {
    ConfigManager::getInstance()->loadConfig(1);
    ConfigManager_SetFilePath(nullptr);
    SetBiosTablePath(nullptr);
}

}  // namespace qvtest
