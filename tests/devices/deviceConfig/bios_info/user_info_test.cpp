/*
 * Checks how the BIOS user table reader turns a raw table file into _USER_INFO records, and how
 * lookups by finger id walk those records. Each test builds a table with qvtest::BiosTable and
 * writes it to the path the fixture registered. It then calls get_bios_user_info or
 * get_user_name_and_sn_by_bio_id and compares fields, return codes and captured syslog lines. The
 * fixture aims the reader at a fresh temporary file before each test, unsets it afterwards, and
 * clears the syslog capture so that line counts start at zero.
 */
#include "devices/deviceConfig/bios_info/user_info.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "bios_table.h"
#include "capture/syslog_capture.h"
#include "config_files.h"
#include "devices/deviceConfig/bios_info/user_info_internal.h"
#include "temp_dir.h"
#include "wait_util.h"

namespace {

class UserInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        path = dir.file("bios_info");
        // Every read in the test goes to this file until TearDown clears the setting. The file
        // does not exist until a test writes it, which MissingFileIsTriedFourTimes relies on.
        qvtest::SetBiosTablePath(path.c_str());
        qvtest::SyslogClear();
    }
    void TearDown() override { qvtest::SetBiosTablePath(nullptr); }

    // Reads user_name as a C string, so each name ends at its first zero byte. Only the first
    // count records are taken.
    std::vector<std::string> Names(const _USER_INFO* users, unsigned long count) {
        std::vector<std::string> names;
        for (unsigned long i = 0; i < count; ++i) names.push_back(users[i].user_name);
        return names;
    }

    qvtest::TempDir dir;
    std::string path;
};

TEST_F(UserInfoTest, FirstThreeBlocksAlwaysThenPresentOnes) {
    qvtest::BiosTable table;
    table.SetUser(0, "alice", 1).SetUser(1, "bob", 2, false).SetUser(2, "", 3, false);
    table.SetUser(3, "carol", 4, false).SetUser(4, "dave", 5, true).SetUser(9, "erin", 6, true);
    ASSERT_TRUE(table.WriteTo(path));

    _USER_INFO users[BIOS_USER_MAX];
    unsigned long count = 0;
    ASSERT_EQ(get_bios_user_info(users, &count), BIOS_INFO_OK);
    // Blocks 0 to 2 come back whatever their name or present flag, so bob and the empty block 2
    // are listed. After them only present blocks are kept, so carol in block 3 is skipped and
    // dave, then erin from block 9, follow. Index 3 is therefore dave.
    EXPECT_EQ(Names(users, count), (std::vector<std::string>{"alice", "bob", "", "dave", "erin"}));
    EXPECT_EQ(users[3].bio_id, 5);
    EXPECT_EQ(users[3].present, 1);
    EXPECT_EQ(users[1].present, 0);
}

TEST_F(UserInfoTest, FieldsAreCopiedLittleEndian) {
    qvtest::BiosTable table;
    table.SetUser(0, "alice", 7);
    // No zero byte falls inside the 128-byte field, yet user_text must come back as exactly 128
    // characters, so the copy is bounded by the field and terminated.
    for (size_t i = 0; i < 128; ++i) table.SetByte(0, 32 + i, 'x');  // text without terminator
    // Values are stored low byte first: 0x34 then 0x12 at offset 196 reads as 0x1234. Bytes 198
    // and 199 are single-byte values.
    table.SetByte(0, 196, 0x34).SetByte(0, 197, 0x12).SetByte(0, 198, 0xAB).SetByte(0, 199, 0xCD);
    // The bytes 0x78 0x56 0x34 0x12 at offset 228 must read as 0x12345678.
    table.SetByte(0, 228, 0x78).SetByte(0, 229, 0x56).SetByte(0, 230, 0x34).SetByte(0, 231, 0x12);
    // 0x30 sets bits 4 and 5 of byte 233, and both present and flag_bit4 are expected to read 1
    // from it.
    table.SetByte(0, 233, 0x30);
    ASSERT_TRUE(table.WriteTo(path));

    _USER_INFO users[BIOS_USER_MAX];
    unsigned long count = 0;
    ASSERT_EQ(get_bios_user_info(users, &count), BIOS_INFO_OK);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(std::string(users[0].user_text), std::string(128, 'x'));
    EXPECT_EQ(users[0].value_196, 0x1234);
    EXPECT_EQ(users[0].value_198, 0xAB);
    EXPECT_EQ(users[0].value_199, 0xCD);
    EXPECT_EQ(users[0].value_228, 0x12345678u);
    EXPECT_EQ(users[0].present, 1);
    EXPECT_EQ(users[0].flag_bit4, 1);
    EXPECT_EQ(users[0].bio_id, 7);
}

TEST_F(UserInfoTest, NameOfThirtyTwoBytesHasNoTerminatorInTheFile) {
    const std::string name(32, 'n');
    qvtest::BiosTable table;
    table.SetUser(0, name, 1);
    // A reader that ran past 32 bytes would append this 'T' to the name.
    table.SetByte(0, 32, 'T');  // the next field starts right after the name
    ASSERT_TRUE(table.WriteTo(path));
    _USER_INFO users[BIOS_USER_MAX];
    unsigned long count = 0;
    ASSERT_EQ(get_bios_user_info(users, &count), BIOS_INFO_OK);
    EXPECT_EQ(std::string(users[0].user_name), name);

    std::string found;
    std::vector<unsigned char> sn;
    ASSERT_EQ(get_user_name_and_sn_by_bio_id(1, found, sn), COSRet::OK);
    EXPECT_EQ(found, name);
}

TEST_F(UserInfoTest, ShortFileLeavesTheRestZero) {
    qvtest::BiosTable table;
    table.SetUser(0, "alice", 1).SetUser(1, "bob", 2).SetUser(4, "dave", 5, true);
    // The cut falls inside block 1, after bob's name but before his finger id, so his bio_id reads
    // as 0. Dave's present block 4 lies past the end and is not listed.
    ASSERT_TRUE(table.WriteTo(path, 32 + 512 + 100));  // ends inside block 1, before bob's finger id
    _USER_INFO users[BIOS_USER_MAX];
    unsigned long count = 0;
    ASSERT_EQ(get_bios_user_info(users, &count), BIOS_INFO_OK);
    EXPECT_EQ(Names(users, count), (std::vector<std::string>{"alice", "bob", ""}));
    EXPECT_EQ(users[1].bio_id, 0);
}

TEST_F(UserInfoTest, MissingFileIsTriedFourTimes) {
    _USER_INFO users[BIOS_USER_MAX];
    unsigned long count = 0;
    // Three failed attempts log "try again" and the fourth logs "out of try number". One more line
    // goes straight to syslog at LOG_ERR with the kylin-user-auth prefix.
    EXPECT_EQ(get_bios_user_info(users, &count), BIOS_INFO_OPEN_FAIL);
    EXPECT_EQ(qvtest::CountSyslogLines("cannot open " + path + "!, try again"), 3u);
    EXPECT_EQ(qvtest::CountSyslogLines("cannot open " + path + "! out of try number"), 1u);
    bool direct = false;
    for (const auto& line : qvtest::SyslogLines())
        if (line.text == "kylin-user-auth: cannot open " + path + "!" && line.priority == LOG_ERR) direct = true;
    EXPECT_TRUE(direct);

    std::string name;
    std::vector<unsigned char> sn;
    EXPECT_EQ(get_user_name_and_sn_by_bio_id(1, name, sn), COSRet::FILE_NOT_FOUND);
}

TEST_F(UserInfoTest, UnreadableFile) {
    // A folder opens but cannot be read, so this yields BIOS_INFO_READ_FAIL instead of the open
    // failure.
    user_info_set_path(dir.path().c_str());  // a folder opens but cannot be read
    _USER_INFO users[BIOS_USER_MAX];
    unsigned long count = 0;
    EXPECT_EQ(get_bios_user_info(users, &count), BIOS_INFO_READ_FAIL);
    bool direct = false;
    for (const auto& line : qvtest::SyslogLines())
        if (line.text == "kylin-user-auth: cannot read " + dir.path() + "!" && line.priority == LOG_ERR) direct = true;
    EXPECT_TRUE(direct);

    std::string name;
    std::vector<unsigned char> sn;
    // The lookup by finger id maps a failed read to FILE_NOT_FOUND as well.
    EXPECT_EQ(get_user_name_and_sn_by_bio_id(1, name, sn), COSRet::FILE_NOT_FOUND);
}

TEST_F(UserInfoTest, NullArguments) {
    unsigned long count = 0;
    _USER_INFO users[BIOS_USER_MAX];
    EXPECT_EQ(get_bios_user_info(nullptr, &count), COSRet::ARGUMENTBAD);
    EXPECT_EQ(get_bios_user_info(users, nullptr), COSRet::ARGUMENTBAD);
    std::string name;
    std::vector<unsigned char> sn;
    EXPECT_EQ(find_user_name_and_sn_by_bio_id(nullptr, 1, 3, name, sn), COSRet::ARGUMENTBAD);
    // With zero as the second argument there is nothing to search, so a null array gives not-found
    // rather than a bad argument.
    EXPECT_EQ(find_user_name_and_sn_by_bio_id(nullptr, 0, 3, name, sn), COSRet::DEV_DATA_NOT_FOUND);
}

TEST_F(UserInfoTest, LookupByFingerId) {
    qvtest::BiosTable table;
    table.SetUser(0, "alice", 3).SetUser(1, "bob", 9).SetUser(2, "carol", 9).SetUser(5, "dave", 44, true);
    table.SetUser(6, "erin", 77, false);
    ASSERT_TRUE(table.WriteTo(path));

    std::string name;
    std::vector<unsigned char> sn;
    // Bob in block 1 and carol in block 2 both carry id 9, and the walk stops at the first match.
    // Each record passed on the way is logged, which is why alice's line appears.
    ASSERT_EQ(get_user_name_and_sn_by_bio_id(9, name, sn), COSRet::OK);
    EXPECT_EQ(name, "bob");  // first in block order
    EXPECT_EQ(sn.size(), 16u);
    EXPECT_TRUE(qvtest::CountSyslogLines("UserName: alice, BioId: 3") >= 1);

    std::string name2;
    std::vector<unsigned char> sn2;
    ASSERT_EQ(get_user_name_and_sn_by_bio_id(44, name2, sn2), COSRet::OK);
    EXPECT_EQ(name2, "dave");
    EXPECT_EQ(sn2, sn);  // the same placeholder for every user

    // Erin's id 77 sits in block 6, which is neither one of the three fixed blocks nor present, so
    // the walk never sees it.
    EXPECT_EQ(get_user_name_and_sn_by_bio_id(77, name, sn), COSRet::DEV_DATA_NOT_FOUND);  // block not present
    EXPECT_EQ(get_user_name_and_sn_by_bio_id(200, name, sn), COSRet::DEV_DATA_NOT_FOUND);
}

TEST(UserInfoDays, DaysOfLocalMidnightPlusTwo) {
    const char* old = getenv("TZ");
    const std::string saved = old ? old : "";
    // With UTC as the local zone, local midnight equals UTC midnight. The result is the number of
    // days since 1970-01-01 plus 2: the 1st gives 0 + 2 and the 11th gives 10 + 2.
    setenv("TZ", "UTC", 1);
    tzset();
    EFI_TIME t = {};
    t.Year = 1970;
    t.Month = 1;
    t.Day = 1;
    EXPECT_EQ(get_days(t), 2);
    t.Day = 11;
    EXPECT_EQ(get_days(t), 12);
    t.Year = 2024;
    t.Month = 2;
    t.Day = 29;
    // 2024-02-29 is 19782 days after 1970-01-01: 19723 days to 2024-01-01, plus 31 for January and
    // 28 for February.
    EXPECT_EQ(get_days(t), 19782 + 2);
    // Restoring TZ and calling tzset again keeps the forced zone from leaking into later tests.
    if (old) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

}  // namespace
