/*
 * Keeps one-time facts in the operation log of the current configuration. A flag is a log entry
 * whose operation equals the flag's name. A calibration is remembered as a "calibrate" entry
 * carrying the device serial as hex text. The getters scan the log, and the setters append an
 * entry and store the configuration.
 */
#include "devices/one_time_actions.h"

#include <cstddef>
#include <new>
#include <string>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "devices/FingerDevice.h"
#include "devices/deviceConfig/ConfigManager.h"
#include "tevor_util.h"

namespace {

constexpr const char* kFlagSerial = "0000000000000000";
constexpr const char* kUpdateFlag = "update_firmware";
constexpr const char* kDownloadFlag = "download_firmware";
constexpr const char* kCalibrateOperation = "calibrate";

bool Tevor_Util_GetCustomFlag(const char* name) {
    if (name == nullptr) return false;
    DevConfigAll* all = nullptr;
    // When the current configuration cannot be had, the flag reads as unset.
    if (ConfigManager::getInstance()->getCurConfig(&all) != COSRet::OK) return false;
    for (size_t i = 0; i < all->getOpLogCount(); ++i) {
        if (all->getOpLog(i)->getOperation() == name) return true;
    }
    return false;
}

void Tevor_Util_SetCustomFlag(const char* name) {
    // Checking first keeps the log from getting a second entry for the same flag.
    if (name == nullptr || Tevor_Util_GetCustomFlag(name)) return;
    DevConfigAll* all = nullptr;
    if (ConfigManager::getInstance()->getCurConfig(&all) != COSRet::OK) return;
    // The entry is added to the configuration in memory; storeConfig then writes it out.
    all->appendOpLog(kFlagSerial, name);
    ConfigManager::getInstance()->storeConfig();
}

}  // namespace

bool Tevor_Util_GetUpdateFWFlag() {
    return Tevor_Util_GetCustomFlag(kUpdateFlag);
}

void Tevor_Util_SetUpdateFWFlag() {
    Tevor_Util_SetCustomFlag(kUpdateFlag);
}

bool Tevor_Util_GetDownloadFWFlag() {
    return Tevor_Util_GetCustomFlag(kDownloadFlag);
}

void Tevor_Util_SetDownloadFWFlag() {
    Tevor_Util_SetCustomFlag(kDownloadFlag);
}

uint32_t Tevor_Util_SmartCalibrate(FingerDevice* device) {
    TEVOR_ENTER();
    uint32_t rc = COSRet::OK;
    std::string serial;
    DevConfigAll* all = nullptr;
    if (device == nullptr) {
        rc = COSRet::ARGUMENTBAD;
    } else {
        const unsigned char* sn = device->getDevInfo()->pbSerialNumber;
        const size_t snLen = sizeof(device->getDevInfo()->pbSerialNumber);
        size_t textLen = 0;
        // The first call, with a null buffer, only asks for the length in textLen. The second call
        // fills a buffer of that length.
        uint32_t util = CommUtil_Hex2String(sn, snLen, nullptr, &textLen, 1);
        if (util == 0) {
            try {
                std::vector<char> text(textLen);
                util = CommUtil_Hex2String(sn, snLen, text.data(), &textLen, 1);
                // assign stops at the first NUL, so the serial is the text up to its terminator.
                if (util == 0) serial.assign(text.data());
            } catch (const std::bad_alloc&) {
                rc = COSRet::HOST_MEMORY;
            }
        }
        // A non-zero answer from either CommUtil call becomes a COS code, unless memory already
        // ran out.
        if (rc == COSRet::OK && util != 0) rc = COSCommon_CommUtilRetConvert(util);
    }
    if (rc == COSRet::OK) rc = ConfigManager::getInstance()->getCurConfig(&all);
    if (rc == COSRet::OK) {
        bool calibrated = false;
        // The scan stops at the first entry that matches both the operation and this serial;
        // "calibrate" entries of other devices do not count.
        for (size_t i = 0; i < all->getOpLogCount() && !calibrated; ++i) {
            const DevConfigOpLog* entry = all->getOpLog(i);
            calibrated = entry->getOperation() == kCalibrateOperation && entry->getSN() == serial;
        }
        if (!calibrated) {
            TEVOR_LOG("calibrating...");
            // The answer of calibrate is not looked at, so rc stays OK whatever it does.
            device->calibrate();
            all->appendOpLog(serial.c_str(), kCalibrateOperation);
            ConfigManager::getInstance()->storeConfig();
        }
    }
    TEVOR_LEAVE(rc);
    return rc;
}
