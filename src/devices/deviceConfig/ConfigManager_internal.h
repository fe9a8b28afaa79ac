// Test seam of the configuration holder; not part of the driver's interface.
#pragma once

// Reads and writes the configuration at path instead of the installed file
// (null restores the installed path).
void ConfigManager_SetFilePath(const char* path);
