// The driver's configuration file and BIOS user table in a temporary folder,
// with the driver pointed at them while a test runs.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "temp_dir.h"

namespace qvtest {

// Points the BIOS user table reader at path, without pauses between failed
// opens; null restores the installed table and the pause.
void SetBiosTablePath(const char* path);

// The configuration holder reads dir/quorvenix-k775.json and the BIOS table
// dir/bios_info; the held configuration is dropped on both ends.
class ConfigFilesTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    TempDir dir;
    std::string configPath;
    std::string biosPath;
};

}  // namespace qvtest
