// One-time actions remembered in the configuration's operation log.
#pragma once

#include <cstdint>

class FingerDevice;

// The firmware update ("update_firmware") and download ("download_firmware")
// flags: set when some operation-log entry carries the flag's name. Setting
// adds an entry with the serial "0000000000000000" and writes the file.
bool Tevor_Util_GetUpdateFWFlag();
void Tevor_Util_SetUpdateFWFlag();
bool Tevor_Util_GetDownloadFWFlag();
void Tevor_Util_SetDownloadFWFlag();

// Calibrates the device unless the operation log holds a "calibrate" entry
// for its serial number; the entry is added whatever the calibration answers.
uint32_t Tevor_Util_SmartCalibrate(FingerDevice* device);
