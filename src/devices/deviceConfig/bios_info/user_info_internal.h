// Test seams of the BIOS user table reader; not part of the driver's interface.
#pragma once

// Reads the table from path instead of /proc/bios_info (null restores it).
void user_info_set_path(const char* path);
// Pause between two failed opens in milliseconds (default 1000).
void user_info_set_open_retry_pause(unsigned int milliseconds);
