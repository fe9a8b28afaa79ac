// The driver's JSON configuration: the input is the configuration file,
// loaded by the configuration holder (its bios_fingers resolved against a
// BIOS user table of three users), then read back, given an operation-log
// entry and turned into text again.
#include <string>

#include "devices/deviceConfig/ConfigManager.h"
#include "devices/deviceConfig/ConfigManager_internal.h"
#include "devices/deviceConfig/DevConfigAll.h"
#include "devices/deviceConfig/bios_info/user_info.h"
#include "devices/deviceConfig/bios_info/user_info_internal.h"
#include "fuzz_support.h"

namespace {

// Users root, secadm and auditadm with finger ids 1, 2 and 3, and a fourth
// in block 3 with id 4.
std::string BiosTablePath() {
    std::string table(BIOS_INFO_SIZE, '\0');
    const char* names[] = {"root", "secadm", "auditadm", "common"};
    for (size_t i = 0; i < 4; ++i) {
        const size_t block = BIOS_INFO_HEADER_SIZE + i * BIOS_INFO_BLOCK_SIZE;
        table.replace(block, std::string(names[i]).size(), names[i]);
        table[block + 233] = 0x20;
        table[block + 236] = static_cast<char>(i + 1);
    }
    const std::string path = qvfuzz::ScratchDir() + "/bios_info";
    qvfuzz::WriteFile(path, reinterpret_cast<const uint8_t*>(table.data()), table.size());
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string biosPath = BiosTablePath();
    static const std::string configPath = qvfuzz::ScratchDir() + "/quorvenix-k775.json";
    user_info_set_path(biosPath.c_str());
    user_info_set_open_retry_pause(0);
    ConfigManager_SetFilePath(configPath.c_str());
    qvfuzz::WriteFile(configPath, data, size);

    ConfigManager* manager = ConfigManager::getInstance();
    if (manager->loadConfig(1) != 0) return 0;
    DevConfigAll* all = nullptr;
    if (manager->getCurConfig(&all) != 0 || all == nullptr) return 0;
    for (size_t i = 0; i < all->getSupportCOSTypeCount(); ++i) all->getSupportCOSType(i)->getJSON();
    for (size_t i = 0; i < all->getUSBIDTableCount(); ++i) all->getUSBID(i)->getJSON();
    for (size_t i = 0; i < all->getOpLogCount(); ++i) all->getOpLog(i)->getJSON();
    all->getDriverConfig()->getJSON();
    all->getBiosFingers()->getJSON();
    all->appendOpLog("0123456789ABCDEF", "calibrate");
    all->getJSON();
    return 0;
}
