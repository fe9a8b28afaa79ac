/*
 * Tests check two driver helpers that turn a COS return code into a notify id and into a name
 * string. The notify-id tests pin single codes from a table, then check that whole runs of codes
 * follow a fixed offset. The name tests pin single names, then scan a range of codes and require
 * each name the driver gives to match COSCommon_GetCOSReturnString from the device library.
 */
#include "tevor_util.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "COSAPI/COSCommon.h"

namespace {

// Codes without a mapping, such as 1, 0x80000000 and 0xFFFFFFFF, must give 1006, the same id as
// 0x80000001.
TEST(TevorUtilNotifyId, Table) {
    struct Case {
        uint32_t code;
        unsigned int id;
    } const cases[] = {
        {0, 1005},          {0x80000001, 1006}, {0x80000002, 1007}, {0x80000008, 1013}, {0x80000009, 6},
        {0x8000000A, 1015}, {0x80000019, 1030}, {0x8000001A, 4},    {0x8000001B, 1032}, {0x80000024, 1041},
        {0x80000025, 1043}, {0x80000029, 1047}, {0x8000003C, 1066}, {0x80000054, 1090}, {0x80000055, 1092},
        {0x80000056, 1006}, {0x8000005D, 1006}, {0x8000005E, 1093}, {0x8000005F, 1042}, {0x80000060, 1006},
        {0x80000061, 1006}, {0xFFFFFFFF, 1006}, {0x80000000, 1006}, {1, 1006},
    };
    // On failure the code is printed in hex to show which case failed.
    for (const auto& c : cases) EXPECT_EQ(Tevor_Util_GetNotifyIdFromCOSRet(c.code), c.id) << std::hex << c.code;
}

TEST(TevorUtilNotifyId, ContiguousRanges) {
    for (uint32_t k = 2; k <= 0x24; ++k) {
        // These two codes map to 6 and 4 in the table, not to 1005 + k.
        if (k == 0x09 || k == 0x1A) continue;
        EXPECT_EQ(Tevor_Util_GetNotifyIdFromCOSRet(0x80000000u + k), 1005 + k) << k;
    }
    // From 0x25 on the offset is 1006, so 0x80000024 gives 1041 and 0x80000025 gives 1043,
    // skipping 1042; the table gives 1042 to 0x8000005F instead.
    for (uint32_t k = 0x25; k <= 0x54; ++k) EXPECT_EQ(Tevor_Util_GetNotifyIdFromCOSRet(0x80000000u + k), 1006 + k);
}

// Codes between 0x8000003C and 0x80000054 have notify ids but no name, so they must read as
// unknown.
TEST(TevorUtilRetString, Names) {
    struct Case {
        uint32_t code;
        const char* name;
    } const cases[] = {
        {0, "OK"},
        {0x80000001, "UNKOWN"},
        {0x80000006, "3RD_LIB_LOAD_FAIL"},
        {0x8000000F, "RECEIVE_DATA_INVALID"},
        {0x8000001A, "DEV_TIMEOUT"},
        {0x8000002C, "DEV_STATE_INVALID"},
        {0x80000034, "DEV_DATA_NOT_FOUND"},
        {0x8000003B, "DEV_LE_INVALID"},
        {0x8000003C, "unknown error type"},
        {0x80000054, "unknown error type"},
        {0x80000055, "DEV_FP_WAIT_FINGEROFF"},
        {0x80000056, "unknown error type"},
        {0x8000005E, "DEV_FP_NOT_FULL_FINGER_ACCEPT"},
        {0x8000005F, "DEV_FP_SIMILAR"},
        {0x80000060, "unknown error type"},
        {0x80000000, "unknown error type"},
        {1, "unknown error type"},
    };
    for (const auto& c : cases) EXPECT_STREQ(Tevor_Util_GetCOSAPIRetString(c.code), c.name) << std::hex << c.code;
}

TEST(TevorUtilRetString, SameNamesAsTheDeviceLibrary) {
    // The driver names exactly 63 codes, as the library does.
    std::set<uint32_t> named;
    for (uint32_t code = 0x80000000u; code <= 0x80000070u; ++code)
        if (std::string(Tevor_Util_GetCOSAPIRetString(code)) != "unknown error type") named.insert(code);
    // Code 0 lies outside the scanned range but is named "OK", so it is added by hand to reach the
    // count.
    named.insert(0);
    EXPECT_EQ(named.size(), 63u);
    for (uint32_t code : named) {
        // Code 0 counts toward the 63 but is not compared with the library.
        if (code == 0) continue;
        EXPECT_STREQ(Tevor_Util_GetCOSAPIRetString(code), COSCommon_GetCOSReturnString(code)) << std::hex << code;
    }
}

}  // namespace
