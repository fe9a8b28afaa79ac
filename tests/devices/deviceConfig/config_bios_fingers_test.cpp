// bios_fingers resolved against the BIOS user table.
#include <gtest/gtest.h>

#include <string>

#include "bios_table.h"
#include "config_fixture.h"
#include "wait_util.h"

namespace {

using configtest::ConfigTest;
using configtest::kValidConfig;
using configtest::Mutate;

class BiosFingersTest : public ConfigTest {
protected:
    // Adds bios_fingers to the valid configuration and expects the load to succeed, since
    // bios_fingers never fails it. Returns the parsed finger section.
    const DevConfigBIOSFinger* LoadWith(const char* fingers) {
        EXPECT_EQ(Load(Mutate(kValidConfig, {"bios_fingers"}, fingers)), 0u);
        return Current()->getBiosFingers();
    }
};

TEST_F(BiosFingersTest, UsersAreResolvedByTheLowByteOfTheFingerId) {
    qvtest::BiosTable table;
    table.SetUser(0, "root", 3).SetUser(1, "alice", 44).SetUser(2, "bob", 9).SetUser(5, "carol", 9, true);
    ASSERT_TRUE(table.WriteTo(biosPath));

    const DevConfigBIOSFinger* fingers = LoadWith(R"([
        {"finger_id": 3, "user_type": "root"},
        {"finger_id": 300, "user_type": "secadm"},
        {"finger_id": 9, "user_type": "auditadm"},
        {"finger_id": 17, "user_type": "common"},
        {"finger_id": 3, "user_type": "admin"}])");
    ASSERT_TRUE(fingers->m_bios_finger_on);
    // Finger ids match on their low byte: 300 is 256 + 44, so it finds alice. Finger 17 matches no
    // block and is dropped. The second finger 3 entry resolves to root again, and "admin" is read
    // as USER_TYPE_UNKNOWN.
    ASSERT_EQ(fingers->m_users.size(), 4u);  // finger 17 is not in the table
    EXPECT_EQ(fingers->m_users[0].user_name, "root");
    EXPECT_EQ(fingers->m_users[0].finger_id, 3u);
    EXPECT_EQ(fingers->m_users[0].user_type, DevConfigBIOSFinger::USER_TYPE_ROOT);
    EXPECT_EQ(fingers->m_users[0].sn.size(), 16u);
    EXPECT_EQ(fingers->m_users[1].user_name, "alice");  // 300 is looked up as 44
    EXPECT_EQ(fingers->m_users[1].finger_id, 300u);     // and kept as the device slot
    EXPECT_EQ(fingers->m_users[1].user_type, DevConfigBIOSFinger::USER_TYPE_SECADM);
    EXPECT_EQ(fingers->m_users[2].user_name, "bob");  // first in block order
    EXPECT_EQ(fingers->m_users[2].user_type, DevConfigBIOSFinger::USER_TYPE_AUDITADM);
    EXPECT_EQ(fingers->m_users[3].user_type, DevConfigBIOSFinger::USER_TYPE_UNKNOWN);
}

TEST_F(BiosFingersTest, EmptyArraySwitchesTheModeOnWithoutUsers) {
    const DevConfigBIOSFinger* fingers = LoadWith("[]");
    EXPECT_TRUE(fingers->m_bios_finger_on);
    EXPECT_TRUE(fingers->m_users.empty());
}

TEST_F(BiosFingersTest, BadEntriesSwitchTheModeOff) {
    qvtest::BiosTable table;
    table.SetUser(0, "root", 3);
    ASSERT_TRUE(table.WriteTo(biosPath));
    // Any of these turns the whole mode off and leaves no users: a missing key, a wrongly typed
    // value, a non-object item, or bios_fingers that is not an array.
    const char* bad[] = {
        R"([{"finger_id": 3}])",
        R"([{"user_type": "root"}])",
        R"([{"finger_id": "3", "user_type": "root"}])",
        R"([{"finger_id": 3, "user_type": 1}])",
        R"([{"finger_id": 3, "user_type": "root"}, 5])",
        R"({"finger_id": 3, "user_type": "root"})",
        R"("none")",
    };
    for (const char* fingers : bad) {
        const DevConfigBIOSFinger* bios = LoadWith(fingers);
        EXPECT_FALSE(bios->m_bios_finger_on) << fingers;
        EXPECT_TRUE(bios->m_users.empty()) << fingers;
    }
}

TEST_F(BiosFingersTest, MissingTableLeavesTheModeOnWithoutUsers) {
    const char* fingers = R"([{"finger_id": 3, "user_type": "root"},
                              {"finger_id": 4, "user_type": "common"},
                              {"finger_id": 5, "user_type": "common"}])";
    // Every failed open is logged: "try again" after the first three, "out of try number" after the fourth.
    const std::string failedOpen = "cannot open " + biosPath + "!";
    auto opens = [&] {
        return qvtest::CountSyslogLines(failedOpen + ", try again") +
               qvtest::CountSyslogLines(failedOpen + " out of try number");
    };
    // Each load opens the table at most once, whatever the entry count. A missing table costs four
    // failed attempts and one direct error line per load.
    for (size_t load = 1; load <= 2; ++load) {
        const DevConfigBIOSFinger* bios = LoadWith(fingers);
        EXPECT_TRUE(bios->m_bios_finger_on);
        EXPECT_TRUE(bios->m_users.empty());
        // The table is read once per load, whatever the number of entries.
        EXPECT_EQ(opens(), 4 * load);
        EXPECT_EQ(qvtest::CountSyslogLines("kylin-user-auth: " + failedOpen), load);
    }
    // No entry, no read.
    LoadWith("[]");
    EXPECT_EQ(opens(), 8u);
}

TEST_F(BiosFingersTest, OneReadOfTheTableResolvesEveryEntry) {
    qvtest::BiosTable table;
    table.SetUser(0, "root", 3).SetUser(1, "alice", 4);
    ASSERT_TRUE(table.WriteTo(biosPath));
    const DevConfigBIOSFinger* bios = LoadWith(R"([{"finger_id": 4, "user_type": "common"},
                                                   {"finger_id": 3, "user_type": "root"}])");
    ASSERT_EQ(bios->m_users.size(), 2u);
    // Users keep the order of the configuration entries, not the order of the table blocks.
    EXPECT_EQ(bios->m_users[0].user_name, "alice");
    EXPECT_EQ(bios->m_users[1].user_name, "root");
    // The table was not opened per entry: the lookup of each entry walked it in memory.
    EXPECT_EQ(qvtest::CountSyslogLines("UserName: root, BioId: 3"), 2u);
    EXPECT_EQ(qvtest::CountSyslogLines("enter function get_user_name_and_sn_by_bio_id"), 0u);
}

}  // namespace
