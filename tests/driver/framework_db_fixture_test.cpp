/*
 * Checks the helper that runs code against a private framework database in a separate mount
 * namespace: inside, the database file exists, holds no entries, passes the format check and
 * stores and reads back one raw entry, while the drivers configuration is absent. Afterwards the
 * database folder, the database file and this process's overlay scratch folders in /tmp must be
 * exactly as before. Two short tests check the fake driver record's names, type and empty device
 * pointer, and that the base64 helpers agree on a known value and reject incomplete input.
 */
#include <glob.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "framework_db.h"
#include "namespace_util.h"

namespace {

bool Exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

size_t OverlayScratchCount() {
    glob_t g{};
    // The pid in the pattern limits the count to scratch folders made by this process.
    const std::string pattern = "/tmp/qvtest-overlay-" + std::to_string(getpid()) + "-*";
    // glob returns non-zero when nothing matches, which is counted as zero; g starts zeroed so
    // globfree is fine either way.
    size_t n = glob(pattern.c_str(), 0, nullptr, &g) == 0 ? g.gl_pathc : 0;
    globfree(&g);
    return n;
}

TEST(FrameworkDatabaseFixture, GivesAnEmptyPrivateDatabaseAndLeavesTheMachineAlone) {
    QV_REQUIRE_MOUNT_NAMESPACE();
    const bool dbDirBefore = Exists(qvtest::kFrameworkDbDir);
    const bool dbBefore = Exists(qvtest::kFrameworkDbPath);
    // Taken before the run so the checks afterwards compare presence, not a fixed state of the
    // machine.
    const size_t scratchBefore = OverlayScratchCount();

    std::string why;
    EXPECT_TRUE(qvtest::RunWithFrameworkDatabase(
        [] {
            EXPECT_TRUE(Exists(qvtest::kFrameworkDbPath));
            EXPECT_FALSE(Exists("/etc/biometric-auth/biometric-drivers.conf"));
            qvtest::FrameworkDriverRecord record;
            EXPECT_TRUE(qvtest::ReadStoredEntries(record.get()).empty());
            // Connecting and running the format check must work on the new database, and the
            // connection is closed before the next step.
            sqlite3* db = bio_sto_connect_db();
            ASSERT_NE(nullptr, db);
            EXPECT_EQ(0, bio_sto_check_and_upgrade_db_format(db));
            bio_sto_disconnect_db(db);

            const int uid = qvtest::UnusedUid();
            // The uid comes from UnusedUid, so the stored entry is the only one under it.
            ASSERT_TRUE(qvtest::StoreRawEntry(record.get(), uid, 3, "name", {"QUJD", "REVG"}));
            auto entries = qvtest::ReadStoredEntries(record.get());
            ASSERT_EQ(1u, entries.size());
            EXPECT_EQ(uid, entries[0].uid);
            EXPECT_EQ(3, entries[0].index);
            EXPECT_EQ("name", entries[0].index_name);
            EXPECT_EQ((std::vector<std::string>{"QUJD", "REVG"}), entries[0].samples);
        },
        &why))
        << why;

    EXPECT_EQ(dbDirBefore, Exists(qvtest::kFrameworkDbDir));
    EXPECT_EQ(dbBefore, Exists(qvtest::kFrameworkDbPath));
    EXPECT_EQ(scratchBefore, OverlayScratchCount());
}

TEST(FrameworkDatabaseFixture, DriverRecordCarriesTheDriverNames) {
    qvtest::FrameworkDriverRecord record;
    EXPECT_STREQ("quorvenix-k775", record->device_name);
    EXPECT_STREQ("Quorvenix K775", record->full_name);
    EXPECT_EQ(BioT_FingerPrint, record->bioinfo.biotype);
    EXPECT_EQ(nullptr, record->dev_priv);
}

TEST(FrameworkDatabaseFixture, Base64MatchesTheFramework) {
    EXPECT_EQ("QUJD", qvtest::FrameworkBase64Encode({'A', 'B', 'C'}));
    EXPECT_EQ((std::vector<unsigned char>{'A', 'B', 'C'}), qvtest::FrameworkBase64Decode("QUJD"));
    // Three characters are not a whole base64 group, so decoding must give nothing rather than a
    // partial result.
    EXPECT_TRUE(qvtest::FrameworkBase64Decode("QUJ").empty());
}

}  // namespace
