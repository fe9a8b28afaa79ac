/*
 * Checks the COS return-code helpers: the name lookups for COS codes and device I/O codes, the two
 * converters that fold device I/O and communication-utility codes into COS codes, and the
 * entry/exit trace stubs. Each table test walks an array of code/expectation pairs and streams the
 * failing code in hex, so a mismatch names its own input. Unnamed, gap and boundary codes must
 * fall back to one string, "unknown error type", and the converters must turn every unlisted input
 * into 0x80000001. The stub tests capture standard output around the calls, so the printed text is
 * compared byte for byte.
 */
#include "COSAPI/COSCommon.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Pairs a raw code with the exact text the lookup must return; EXPECT_STREQ compares the
// characters, not the pointers.
struct Named {
    uint32_t code;
    const char* name;
};

// The named COS codes run without a gap from 0x80000000 through 0x8000003B, then jump to
// 0x80000055 and 0x8000005E..0x80000061; the next test covers the codes in between.
TEST(COSCommonNamesTest, EveryNamedCOSCode) {
    const Named cases[] = {
        {0x00000000, "OK"},
        {0x80000001, "UNKOWN"},
        {0x80000002, "ARGUMENTBAD"},
        {0x80000003, "COMMUNICATE_FAIL"},
        {0x80000004, "PERMISSION_INVALID"},
        {0x80000005, "FILE_NOT_FOUND"},
        {0x80000006, "3RD_LIB_LOAD_FAIL"},
        {0x80000007, "3RD_LIB_INIT_FAIL"},
        {0x80000008, "BUFFER_TOO_SMALL"},
        {0x80000009, "HOST_MEMORY"},
        {0x8000000A, "CONNECT_FAIL"},
        {0x8000000B, "MUTEX_ERROR"},
        {0x8000000C, "NOT_SUPPORTED"},
        {0x8000000D, "COMMAND_INVALID"},
        {0x8000000E, "IN_DATA_INVALID"},
        {0x8000000F, "RECEIVE_DATA_INVALID"},
        {0x80000010, "REGISTER_FAIL"},
        {0x80000011, "ENUM_FAIL"},
        {0x80000012, "DEVNAME_TOO_LONG"},
        {0x80000013, "DEVNAME_PARSE_FAIL"},
        {0x80000014, "DEVTYPE_INVALID"},
        {0x80000015, "DEVDATA_BUFFER_TOO_SMALL"},
        {0x80000016, "COSTYPE_UNSUPPORT"},
        {0x80000017, "DISK_FORMAT_FAIL"},
        {0x80000018, "FUNC_NOT_IMPLEMENT"},
        {0x80000019, "CRYPTO_FAIL"},
        {0x8000001A, "DEV_TIMEOUT"},
        {0x8000001B, "DEV_WAITING"},
        {0x8000001C, "DEV_BUSY"},
        {0x8000001D, "DEV_FUNC_INVALID"},
        {0x8000001E, "DEV_FP_COMMON_ERROR"},
        {0x8000001F, "DEV_FP_NO_FINGER"},
        {0x80000020, "DEV_FP_NOT_FULL_FINGER"},
        {0x80000021, "DEV_FP_NO_FINGER_FEATURE"},
        {0x80000022, "DEV_FP_BAD_IMAGE"},
        {0x80000023, "DEV_FP_REDUNDANT"},
        {0x80000024, "DEV_FP_GOOD_FINGER"},
        {0x80000025, "DEV_STORAGE_FULL"},
        {0x80000026, "DEV_SENSOR_ERROR"},
        {0x80000027, "DEV_STORAGE_ERROR"},
        {0x80000028, "DEV_PIN_VERIFY_FAIL"},
        {0x80000029, "DEV_OP_CANCEL"},
        {0x8000002A, "DEV_NEED_PIN"},
        {0x8000002B, "DEV_PIN_LOCKED"},
        {0x8000002C, "DEV_STATE_INVALID"},
        {0x8000002D, "DEV_RUN_COMMAND_FAIL"},
        {0x8000002E, "DEV_AUTH_FAIL"},
        {0x8000002F, "DEV_PIN_CONFIRM_FAIL"},
        {0x80000030, "DEV_CHECKDATA_FAIL"},
        {0x80000031, "DEV_DEV_OPERATING"},
        {0x80000032, "DEV_PIN_UNINIT"},
        {0x80000033, "DEV_ALREADY_AVAILABLE"},
        {0x80000034, "DEV_DATA_NOT_FOUND"},
        {0x80000035, "DATA_LEN_ERROR"},
        {0x80000036, "BASEAPI_INVALID"},
        {0x80000037, "DEV_TYPE_UNSUPPORT"},
        {0x80000038, "CMD_COMPOSER_INVALID"},
        {0x80000039, "DEV_STRUCT_INVALID"},
        {0x8000003A, "DEV_P1P2_INVALID"},
        {0x8000003B, "DEV_LE_INVALID"},
        {0x80000055, "DEV_FP_WAIT_FINGEROFF"},
        {0x8000005E, "DEV_FP_NOT_FULL_FINGER_ACCEPT"},
        {0x8000005F, "DEV_FP_SIMILAR"},
        {0x80000060, "DEV_FP_MULTI_FINGER"},
        {0x80000061, "DEV_FP_VERIFY_OK_WITHOUT_AUTH"},
    };
    // std::hex applies only to the streamed message, so a failure prints e.g. 8000001a rather than
    // its decimal value.
    for (const auto& c : cases) EXPECT_STREQ(c.name, COSCommon_GetCOSReturnString(c.code)) << std::hex << c.code;
}

// Covers the codes between named entries plus edge values: 0x80000000 (the error base with index
// 0), 0x00000001 (a non-zero value below the error base), 0x7FFFFFFF and 0xFFFFFFFF. The two final
// checks pin COSRet enumerators that fall inside the gaps, so codes that exist as constants still
// print as unknown.
TEST(COSCommonNamesTest, RaisedButUnnamedCOSCodesAreUnknown) {
    std::vector<uint32_t> unnamed = {0x80000056, 0x80000062, 0x80000000, 0x00000001, 0x7FFFFFFF, 0xFFFFFFFF};
    // 0x8000003C..0x80000054 adds 25 codes and the next loop adds 0x80000057..0x8000005D, 7 more;
    // with the 6 listed values, 38 codes are checked.
    for (uint32_t c = 0x8000003C; c <= 0x80000054; c++) unnamed.push_back(c);
    for (uint32_t c = 0x80000057; c <= 0x8000005D; c++) unnamed.push_back(c);
    for (uint32_t c : unnamed) EXPECT_STREQ("unknown error type", COSCommon_GetCOSReturnString(c)) << std::hex << c;
    EXPECT_EQ(0x8000003Cu, static_cast<uint32_t>(COSRet::SM_OBJ_ERROR));
    EXPECT_EQ(0x8000005Au, static_cast<uint32_t>(COSRet::RECV_PARSER_INVALID));
}

// Device I/O codes use the same 0x8000xxxx layout but number their names differently: 0x80000004
// is 3RD_LIB_LOAD_FAIL here and PERMISSION_INVALID in the COS table, so the two lookups must never
// be swapped. Names stop at 0x80000019; 0x8000001A and the edge values fall back to the unknown
// string.
TEST(COSCommonNamesTest, EveryDeviceIoCode) {
    const Named cases[] = {
        {0x00000000, "OK"},
        {0x80000001, "UNKOWN"},
        {0x80000002, "ARGUMENTBAD"},
        {0x80000003, "COMMUNICATE_FAIL"},
        {0x80000004, "3RD_LIB_LOAD_FAIL"},
        {0x80000005, "3RD_LIB_INIT_FAIL"},
        {0x80000006, "BUFFER_TOO_SMALL"},
        {0x80000007, "HOST_MEMORY"},
        {0x80000008, "CONNECT_FAIL"},
        {0x80000009, "MUTEX_ERROR"},
        {0x8000000A, "CALL_NOT_SUPPORTED"},
        {0x8000000B, "COMMAND_INVALID"},
        {0x8000000C, "RECEIVE_DATA_INVALID"},
        {0x8000000D, "REGISTER_FAIL"},
        {0x8000000E, "ENUM_FAIL"},
        {0x8000000F, "DEVNAME_TOO_LONG"},
        {0x80000010, "DEVNAME_PARSE_FAIL"},
        {0x80000011, "DEVTYPE_INVALID"},
        {0x80000012, "CRYPTO_FAIL"},
        {0x80000013, "TIMEOUT"},
        {0x80000014, "DEV_WAITING"},
        {0x80000015, "DEV_BUSY"},
        {0x80000016, "PERMISSION_INVALID"},
        {0x80000017, "DEV_FUNC_INVALID"},
        {0x80000018, "DEV_COMMAND_FAIL"},
        {0x80000019, "DEV_COMMUNICATE_INTER"},
        {0x8000001A, "unknown error type"},
        {0x80000000, "unknown error type"},
        {0x00000002, "unknown error type"},
        {0xFFFFFFFF, "unknown error type"},
    };
    for (const auto& c : cases) EXPECT_STREQ(c.name, COSCommon_GetDeviceReturnString(c.code)) << std::hex << c.code;
}

// A converter input and the COS code it must produce.
struct Conversion {
    uint32_t from;
    uint32_t to;
};

// Inputs are wrapped by DevIoCode::fromTransport before conversion. Up to 0x80000003 codes pass
// through; after that each code mostly lands on the COS code with the same name, e.g. 0x80000004
// (3RD_LIB_LOAD_FAIL) becomes 0x80000006 and 0x80000016 (PERMISSION_INVALID) goes back to
// 0x80000004. 0x80000018 and 0x80000019 have no COS twin and, like every edge value, become
// 0x80000001.
TEST(COSCommonConvertTest, DeviceIoToCOS) {
    const Conversion cases[] = {
        {0x00000000, 0x00000000}, {0x80000001, 0x80000001}, {0x80000002, 0x80000002}, {0x80000003, 0x80000003},
        {0x80000004, 0x80000006}, {0x80000005, 0x80000007}, {0x80000006, 0x80000008}, {0x80000007, 0x80000009},
        {0x80000008, 0x8000000A}, {0x80000009, 0x8000000B}, {0x8000000A, 0x8000000C}, {0x8000000B, 0x8000000D},
        {0x8000000C, 0x8000000F}, {0x8000000D, 0x80000010}, {0x8000000E, 0x80000011}, {0x8000000F, 0x80000012},
        {0x80000010, 0x80000013}, {0x80000011, 0x80000014}, {0x80000012, 0x80000019}, {0x80000013, 0x8000001A},
        {0x80000014, 0x8000001B}, {0x80000015, 0x8000001C}, {0x80000016, 0x80000004}, {0x80000017, 0x8000001D},
        {0x80000018, 0x80000001}, {0x80000019, 0x80000001}, {0x8000001A, 0x80000001}, {0x80000000, 0x80000001},
        {0x00000001, 0x80000001}, {0x7FFFFFFF, 0x80000001}, {0xFFFFFFFF, 0x80000001},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.to, COSCommon_DeviceIoRetConvert(DevIoCode::fromTransport(c.from))) << std::hex << c.from;
}

// The expectations fold many inputs into few outputs: 0x80000003..0x80000008 and
// 0x8000000F..0x80000012 become 0x8000000B; 0x8000000C..0x8000000E, 0x80000013, 0x80000017 and
// 0x8000001B become 0x80000019; 0x8000001C and the edge values become 0x80000001.
TEST(COSCommonConvertTest, CommUtilToCOS) {
    const Conversion cases[] = {
        {0x00000000, 0x00000000}, {0x80000001, 0x80000001}, {0x80000002, 0x80000002}, {0x80000003, 0x8000000B},
        {0x80000004, 0x8000000B}, {0x80000005, 0x8000000B}, {0x80000006, 0x8000000B}, {0x80000007, 0x8000000B},
        {0x80000008, 0x8000000B}, {0x80000009, 0x8000000C}, {0x8000000A, 0x80000009}, {0x8000000B, 0x80000008},
        {0x8000000C, 0x80000019}, {0x8000000D, 0x80000019}, {0x8000000E, 0x80000019}, {0x8000000F, 0x8000000B},
        {0x80000010, 0x8000000B}, {0x80000011, 0x8000000B}, {0x80000012, 0x8000000B}, {0x80000013, 0x80000019},
        {0x80000017, 0x80000019}, {0x8000001B, 0x80000019}, {0x8000001C, 0x80000001}, {0x80000000, 0x80000001},
        {0x00000001, 0x80000001}, {0x7FFFFFFF, 0x80000001}, {0xFFFFFFFF, 0x80000001},
    };
    for (const auto& c : cases) EXPECT_EQ(c.to, COSCommon_CommUtilRetConvert(c.from)) << std::hex << c.from;
}

TEST(COSCommonStubTest, StubsPrintToStandardOutput) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(0u, COSCommon_EntryStub("COSAPI", "COSAPI_Connect", 12));
    EXPECT_EQ(0u, COSCommon_ExitStub("COSAPI", "COSAPI_Connect", 34));
    // Flushes buffered output so it reaches the capture before GetCapturedStdout reads it.
    fflush(stdout);
    EXPECT_EQ("\nCOSAPI: Enter COSAPI_Connect, Line 12\nCOSAPI: Exit COSAPI_Connect, Line 34\n\n",
              testing::internal::GetCapturedStdout());
}

// A null module or a null function makes either stub answer ARGUMENTBAD before it prints, so all
// four calls leave the capture empty.
TEST(COSCommonStubTest, NullTextsPrintNothing) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(COSRet::ARGUMENTBAD, COSCommon_EntryStub("m", nullptr, 1));
    EXPECT_EQ(COSRet::ARGUMENTBAD, COSCommon_EntryStub(nullptr, "f", 1));
    EXPECT_EQ(COSRet::ARGUMENTBAD, COSCommon_ExitStub(nullptr, "f", 1));
    EXPECT_EQ(COSRet::ARGUMENTBAD, COSCommon_ExitStub("m", nullptr, 1));
    fflush(stdout);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

}  // namespace
