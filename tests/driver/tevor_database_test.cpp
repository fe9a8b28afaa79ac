/*
 * Tests the bridge that keeps a COSAPI device's fingerprint records in the biometric framework's
 * SQLite database, and checks them against what the device still holds. Each fixture test runs in
 * a private namespace with a fresh framework database. It uses a driver record whose dev_priv
 * points at a FakeDbDevice, and SetUp installs a resolver that hands that pointer back to the
 * bridge. StoreBytes builds the expected stored sample byte by byte, without the bridge: a 45-byte
 * header and a 30720-byte data field, Base64-encoded. Tests set the device's records and its
 * sync_records, sn_binding, list and delete codes, then check results through the database, the
 * device's deleted list and syslog lines.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "capture/syslog_capture.h"
#include "fake_db_device.h"
#include "framework_db.h"
#include "namespace_util.h"
#include "tevor_database.h"
#include "tevor_database_internal.h"

namespace {

using qvtest::FakeDbDevice;
using qvtest::FakeRecord;
using qvtest::IndexBytes;
using qvtest::Rec;

// Suffix the info lists append to the name of an entry they judge invalid; tests compare names as
// the stored name plus this text.
const std::string kInvalidMark = "_无效指纹";

// A stored record as bytes, built independently of the bridge.
std::vector<unsigned char> StoreBytes(uint8_t kind, const std::vector<unsigned char>& data, uint32_t lengthField,
                                      const uint8_t* serial, uint32_t cosVersion = 0x04030201) {
    // 30765 bytes is the 45-byte header plus the 30720-byte data field, so an all-zero buffer
    // leaves unused header bytes and the data tail zero. Base64 of 30765 bytes is 10255 full
    // groups, 41020 characters with no padding.
    std::vector<unsigned char> b(30765, 0);
    // The leading byte is 1, and bytes 1 to 3 stay zero. The read-back test expects exactly
    // {1,0,0,0} in bytes 0 to 3.
    b[0] = 1;
    // COS version in bytes 4 to 7, least significant byte first: the default 0x04030201 becomes
    // {1,2,3,4}.
    for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<unsigned char>(cosVersion >> (8 * i));
    // The caller's serial fills bytes 8 to 39. The serial-binding test compares these 32 bytes
    // with the device's pbSerialNumber.
    for (int i = 0; i < 32; ++i) b[8 + i] = serial[i];
    // Byte 40 is the record kind: index records use 1 and template records 2 in these tests.
    b[40] = kind;
    // Length field in bytes 41 to 44, least significant byte first. It is passed separately from
    // data so malformed cases can claim more or fewer bytes than data holds (30721, 0xFFFFFFFF,
    // 2).
    for (int i = 0; i < 4; ++i) b[41 + i] = static_cast<unsigned char>(lengthField >> (8 * i));
    // Data is cut at 30720 bytes so the buffer size stays fixed; longer inputs only change the
    // length field.
    for (size_t i = 0; i < data.size() && i < 30720; ++i) b[45 + i] = data[i];
    return b;
}

// Encoded index sample as the bridge is expected to store it: kind 1, length 4, the four index
// bytes, bound to the given serial.
std::string DbIndexSample(uint32_t index, const uint8_t* serial) {
    return qvtest::FrameworkBase64Encode(StoreBytes(1, IndexBytes(index), 4, serial));
}

// Deterministic template bytes: v[i] = (i*131 + seed*7 + 3) mod 256. With seed 5, byte 0 is 38 and
// byte 1 is 169, so different seeds give different templates.
std::vector<unsigned char> SamplePattern(size_t n, unsigned seed) {
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>((i * 131 + seed * 7 + 3) & 0xFF);
    return v;
}

// Reads a range into test-owned records.
uint32_t ReadRange(bio_dev* record, int uid, int start, int end, std::vector<FakeRecord>* out) {
    // list starts null so the failure branch can check the bridge left it null rather than handing
    // back a partial list.
    _COSAPI_FPRecord* list = nullptr;
    unsigned long count = 0;
    uint32_t rc = tevor_db_read_range(record, uid, start, end, &list, &count);
    // out is cleared on both paths, so a failed read leaves the caller with no stale records from
    // an earlier call.
    out->clear();
    if (rc == 0) {
        // Each device record is copied into a test-owned FakeRecord before the bridge's list is
        // freed with its count, so comparisons never touch freed memory.
        for (unsigned long i = 0; i < count; ++i) out->push_back(FakeRecord::From(list[i]));
        COSAPI_DeleteFPRecord(list, count);
    } else {
        EXPECT_EQ(nullptr, list);
    }
    // The bridge's code is returned unchanged so tests can expect DEV_DATA_NOT_FOUND, UNKOWN or a
    // device code.
    return rc;
}

// Plain copy of the fields the tests check in a feature_info entry, kept after the framework list
// is freed.
struct ListedEntry {
    int uid;
    int index;
    std::string name;
};

// Walks the framework's linked list through next, copies each node, then frees the whole list. The
// caller must not use list afterwards; a null list yields an empty vector.
std::vector<ListedEntry> Entries(feature_info* list) {
    std::vector<ListedEntry> out;
    for (feature_info* p = list; p != nullptr; p = p->next) out.push_back({p->uid, p->index, p->index_name});
    bio_sto_free_feature_info_list(list);
    return out;
}

// Indexes of stored entries in the order the database helper returns them, for comparing which
// entries survived a deletion or synchronisation.
std::vector<int> IndexesOf(const std::vector<qvtest::StoredEntry>& entries) {
    std::vector<int> out;
    for (const auto& e : entries) out.push_back(e.index);
    return out;
}

// True if any captured syslog line contains text anywhere. Tests that look for a line logged by a
// later call clear the capture first so earlier calls do not match.
bool SyslogHas(const std::string& text) {
    for (const auto& line : qvtest::SyslogLines())
        if (line.text.find(text) != std::string::npos) return true;
    return false;
}

// Fixture shared by all tests: two distinct unused user ids, a device resolver for the bridge, and
// an emptied syslog capture.
class TevorDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The bridge reaches its device through this resolver from the record's dev_priv. The
        // lambda reads that pointer as a FakeDbDevice, so every record passed to the bridge in
        // these tests must carry one, or null.
        tevor_db_set_device_resolver([](void* p) -> TevorDbDevice* { return static_cast<FakeDbDevice*>(p); });
        // Ids are sought from 40000 upward; uidB is sought from uidA + 1, giving a second user for
        // cross-user cases.
        uidA = qvtest::UnusedUid(40000);
        uidB = qvtest::UnusedUid(uidA + 1);
        // Syslog is cleared per test so SyslogHas sees only lines from this test's calls.
        qvtest::SyslogClear();
    }
    // The resolver is removed after each test so no later code resolves devices through this
    // fixture's cast.
    void TearDown() override { tevor_db_set_device_resolver(nullptr); }

    // Runs body in a private namespace with a fresh framework database, a
    // driver record and a device behind its device reference.
    void InDatabase(const std::function<void(bio_dev*, FakeDbDevice&)>& body) {
        // Receives the reason if the framework database could not be set up, and is printed with
        // the failed expectation.
        std::string why;
        EXPECT_TRUE(qvtest::RunWithFrameworkDatabase(
            [&] {
                qvtest::FrameworkDriverRecord record;
                // Device and record live only for the body, so nothing in body may keep either
                // after it returns.
                FakeDbDevice device;
                // Binding the device through dev_priv is what the installed resolver reads back.
                record->dev_priv = &device;
                body(record.get(), device);
            },
            &why))
            << why;
    }

    int uidA = 0;
    int uidB = 0;
};

// An index record becomes one database entry with exactly one sample, and the layout is checked
// byte for byte against StoreBytes.
TEST_F(TevorDatabaseTest, IndexRecordIsStoredAsOneBase64SampleAndReadBack) {
    QV_REQUIRE_MOUNT_NAMESPACE();
    InDatabase([&](bio_dev* record, FakeDbDevice& device) {
        // The device holds index 7 so the later read_single finds the stored sample still present.
        device.records = {FakeRecord::Index(7)};
        Rec seven(7);
        ASSERT_EQ(0u, tevor_db_write(record, uidA, 2, "right thumb", seven.get()));

        auto stored = qvtest::ReadStoredEntries(record);
        ASSERT_EQ(1u, stored.size());
        EXPECT_EQ(uidA, stored[0].uid);
        EXPECT_EQ(2, stored[0].index);
        EXPECT_EQ("right thumb", stored[0].index_name);
        ASSERT_EQ(1u, stored[0].samples.size());
        // 41020 characters is the Base64 length of the 30765-byte record, so any change to the
        // stored size shows here first.
        EXPECT_EQ(41020u, stored[0].samples[0].size());

        auto bytes = qvtest::FrameworkBase64Decode(stored[0].samples[0]);
        ASSERT_EQ(30765u, bytes.size());
        EXPECT_EQ((std::vector<unsigned char>{1, 0, 0, 0}), std::vector<unsigned char>(&bytes[0], &bytes[4]));
        EXPECT_EQ((std::vector<unsigned char>{1, 2, 3, 4}), std::vector<unsigned char>(&bytes[4], &bytes[8]));
        EXPECT_EQ(1, bytes[40]);
        EXPECT_EQ((std::vector<unsigned char>{4, 0, 0, 0}), std::vector<unsigned char>(&bytes[41], &bytes[45]));
        // Index 7 is stored in the data field as {0,0,0,7}, most significant byte first, unlike
        // the header's length field.
        EXPECT_EQ((std::vector<unsigned char>{0, 0, 0, 7}), std::vector<unsigned char>(&bytes[45], &bytes[49]));
        // The whole record must match the independent builder, including the zero tail and the
        // device's serial.
        EXPECT_EQ(StoreBytes(1, IndexBytes(7), 4, device.info.pbSerialNumber), bytes);

        std::vector<FakeRecord> got;
        _COSAPI_FPRecord* list = nullptr;
        unsigned long count = 0;
        // read_single looks up the entry by user and index and returns the matching device record,
        // here an index record with value 7.
        ASSERT_EQ(0u, tevor_db_read_single(record, uidA, 2, &list, &count));
        ASSERT_EQ(1u, count);
        EXPECT_EQ(static_cast<uint32_t>(COSAPI_FPDATA_INDEX), list[0].type);
        EXPECT_EQ(7u, list[0].index);
        COSAPI_DeleteFPRecord(list, count);
    });
}

// Template records of 1, 498 and the maximum 30720 bytes are each stored as a new entry and come
// back equal through a range read.
TEST_F(TevorDatabaseTest, TemplateRecordRoundTripsUpToTheDataField) {
    QV_REQUIRE_MOUNT_NAMESPACE();
    InDatabase([&](bio_dev* record, FakeDbDevice& device) {
        const size_t sizes[] = {1, 498, 30720};
        int index = 0;
        for (size_t size : sizes) {
            SCOPED_TRACE(size);
            auto tpl = SamplePattern(size, static_cast<unsigned>(size));
            device.records = {FakeRecord::Data(tpl)};
            Rec rec(tpl);
            // Each size gets the next index (1, 2, 3), so the user's entry count equals index
            // after each write.
            ++index;
            ASSERT_EQ(0u, tevor_db_write(record, uidA, index, "finger", rec.get()));

            auto stored = qvtest::ReadStoredEntries(record, uidA);
            ASSERT_EQ(static_cast<size_t>(index), stored.size());
            // The newest entry is at the back because indexes grow with each round.
            auto bytes = qvtest::FrameworkBase64Decode(stored.back().samples.at(0));
            // Templates use kind 2 and the template's own size as the length field, e.g. 498 for
            // the second round.
            EXPECT_EQ(StoreBytes(2, tpl, static_cast<uint32_t>(size), device.info.pbSerialNumber), bytes);

            std::vector<FakeRecord> got;
            ASSERT_EQ(0u, ReadRange(record, uidA, index, index, &got));
            ASSERT_EQ(1u, got.size());
            EXPECT_EQ(FakeRecord::Data(tpl), got[0]);
        }
    });
}

TEST_F(TevorDatabaseTest, RecordsThatDoNotFitAreNotStored) {
    QV_REQUIRE_MOUNT_NAMESPACE();
    InDatabase([&](bio_dev* record, FakeDbDevice&) {
        // 30721 bytes is one beyond the data field, so the write is refused as invalid data.
        Rec tooLong(SamplePattern(30721, 1));
        EXPECT_EQ(COSRet::IN_DATA_INVALID, tevor_db_write(record, uidA, 1, "finger", tooLong.get()));
        // 0x100000000 needs 33 bits and does not fit the four index bytes, so it is refused as
        // invalid data too.
        Rec wideIndex(0x100000000ull);
        EXPECT_EQ(COSRet::IN_DATA_INVALID, tevor_db_write(record, uidA, 2, "finger", wideIndex.get()));
        // A zero-initialised record carries no usable type or data and is refused as a bad
        // argument.
        _COSAPI_FPRecord empty{};
        EXPECT_EQ(COSRet::ARGUMENTBAD, tevor_db_write(record, uidA, 3, "finger", &empty));
        // A data record claiming 16 bytes with no byte pointer is a bad argument, distinct from
        // oversize data.
        _COSAPI_FPRecord noBytes{};
        noBytes.type = COSAPI_FPDATA_DATA;
        noBytes.length = 16;
        EXPECT_EQ(COSRet::ARGUMENTBAD, tevor_db_write(record, uidA, 4, "finger", &noBytes));
        // None of the four refused writes may leave an entry behind.
        EXPECT_TRUE(qvtest::ReadStoredEntries(record).empty());
    });
}

// No database is touched: the entry is only built. The sanitized build's leak
// check at exit covers the texts the framework copies.
TEST_F(TevorDatabaseTest, FeatureInfoHoldsTheRecordAsSampleOne) {
    // Record and device are built directly, without InDatabase, because this test never opens the
    // database.
    qvtest::FrameworkDriverRecord record;
    FakeDbDevice device;
    record->dev_priv = &device;
    Rec rec(12);
    // Three rounds of build and free, so repeated allocations of the copied texts fall under the
    // leak check.
    for (int round = 0; round < 3; ++round) {
        feature_info* info = nullptr;
        ASSERT_EQ(0u, tevor_record_2_feature_info(record.get(), uidA, 5, "left index", rec.get(), &info));
        ASSERT_NE(nullptr, info);
        EXPECT_EQ(uidA, info->uid);
        EXPECT_EQ(BioT_FingerPrint, info->biotype);
        EXPECT_STREQ("quorvenix-k775", info->driver);
        EXPECT_EQ(5, info->index);
        EXPECT_STREQ("left index", info->index_name);
        ASSERT_NE(nullptr, info->sample);
        // The record becomes sample number 1, the only sample, and the entry is a single node.
        EXPECT_EQ(1, info->sample->no);
        EXPECT_EQ(nullptr, info->sample->next);
        EXPECT_EQ(nullptr, info->next);
        // The sample text must equal the independently built index sample for 12, bound to this
        // device's serial.
        EXPECT_EQ(DbIndexSample(12, device.info.pbSerialNumber), std::string(info->sample->data));
        bio_sto_free_feature_info(info);
    }
    // The conversion logs entry to tevor_record_2_storage, showing feature info is built through
    // the storage encoding.
    EXPECT_TRUE(SyslogHas("enter function tevor_record_2_storage"));
}

TEST_F(TevorDatabaseTest, RangeListsTheUsersRecordsStillOnTheDevice) {
    QV_REQUIRE_MOUNT_NAMESPACE();
    InDatabase([&](bio_dev* record, FakeDbDevice& device) {
        const uint8_t* sn = device.info.pbSerialNumber;
        // Database: uidA holds 11, 12, 13 at indexes 1 to 3 and uidB holds 21 at index 1. The
        // device lacks 12 and adds 50, which no entry holds.
        ASSERT_TRUE(qvtest::StoreRawEntry(record, uidA, 1, "a1", {DbIndexSample(11, sn)}));
        ASSERT_TRUE(qvtest::StoreRawEntry(record, uidA, 2, "a2", {DbIndexSample(12, sn)}));
        ASSERT_TRUE(qvtest::StoreRawEntry(record, uidA, 3, "a3", {DbIndexSample(13, sn)}));
        ASSERT_TRUE(qvtest::StoreRawEntry(record, uidB, 1, "b1", {DbIndexSample(21, sn)}));
        device.records = {FakeRecord::Index(21), FakeRecord::Index(13), FakeRecord::Index(11), FakeRecord::Index(50)};

        std::vector<FakeRecord> got;
        ASSERT_EQ(0u, ReadRange(record, uidA, 1, 3, &got));
        // 12 is off the device and 50 is outside uidA's entries, so only 11 and 13 remain, in
        // index order rather than the device's order.
        EXPECT_EQ((std::vector<FakeRecord>{FakeRecord::Index(11), FakeRecord::Index(13)}), got);

        // 99 is a sentinel, so the check shows the count is written, not left as it was.
        unsigned long count = 99;
        // With a null list only the count is produced, here 2 for indexes 1 to 3.
        EXPECT_EQ(0u, tevor_db_read_range(record, uidA, 1, 3, nullptr, &count));
        EXPECT_EQ(2u, count);

        // In the database but no longer on the device.
        EXPECT_EQ(COSRet::DEV_DATA_NOT_FOUND, ReadRange(record, uidA, 2, 2, &got));
        count = 99;
        EXPECT_EQ(0u, tevor_db_read_range(record, uidA, 2, 2, nullptr, &count));
        EXPECT_EQ(0u, count);

        // Nothing in the database.
        EXPECT_EQ(COSRet::DEV_DATA_NOT_FOUND, ReadRange(record, uidA, 5, 9, &got));
        count = 99;
        EXPECT_EQ(0u, tevor_db_read_range(record, uidA, 5, 9, nullptr, &count));
        EXPECT_EQ(0u, count);

        // uid -1 with range 0 to -1 covers every user and every index: 11, 13 and 21, with 12
        // still absent.
        ASSERT_EQ(0u, ReadRange(record, -1, 0, -1, &got));
        EXPECT_EQ((std::vector<FakeRecord>{FakeRecord::Index(11), FakeRecord::Index(13), FakeRecord::Index(21)}), got);

        _COSAPI_FPRecord* list = nullptr;
        ASSERT_EQ(0u, tevor_db_read_single(record, uidB, 1, &list, &count));
        ASSERT_EQ(1u, count);
        EXPECT_EQ(21u, list[0].index);
        COSAPI_DeleteFPRecord(list, count);

        // Matching walks the device list: position 0 (21) does not match uidA's entry, position 2
        // (11) does.
        EXPECT_TRUE(SyslogHas("fpList 0 and tempRecord isFingerIdentical return IN_DATA_INVALID"));
        EXPECT_TRUE(SyslogHas("fpList 2 and tempRecord isFingerIdentical return OK"));
    });
}

// Deletion is limited by user, index range and driver: other users and other drivers' entries for
// the same uid stay.
TEST_F(TevorDatabaseTest, DeleteRangeRemovesOnlyThatRangeOfThisDriver) {
    QV_REQUIRE_MOUNT_NAMESPACE();
    InDatabase([&](bio_dev* record, FakeDbDevice& device) {
        const uint8_t* sn = device.info.pbSerialNumber;
        qvtest::FrameworkDriverRecord other("other-driver", "Other");
        for (int i = 1; i <= 3; ++i)
            ASSERT_TRUE(qvtest::StoreRawEntry(record, uidA, i, "a", {DbIndexSample(10 + i, sn)}));
        ASSERT_TRUE(qvtest::StoreRawEntry(record, uidB, 1, "b", {DbIndexSample(21, sn)}));
        // The other driver's sample is not a valid record, which matters nothing here since it
        // must merely survive.
        ASSERT_TRUE(qvtest::StoreRawEntry(other.get(), uidA, 1, "o", {"ZZZZ"}));

        EXPECT_EQ(0u, tevor_db_delete_range(record, uidA, 1, 2));
        EXPECT_EQ((std::vector<int>{3}), IndexesOf(qvtest::ReadStoredEntries(record, uidA)));
        EXPECT_EQ((std::vector<int>{1}), IndexesOf(qvtest::ReadStoredEntries(record, uidB)));

        // Range 0 to -1 removes every remaining entry of uidA for this driver.
        EXPECT_EQ(0u, tevor_db_delete_range(record, uidA, 0, -1));
        EXPECT_TRUE(qvtest::ReadStoredEntries(record, uidA).empty());
        EXPECT_EQ(1u, qvtest::ReadStoredEntries(record, uidB).size());
        EXPECT_EQ(1u, qvtest::ReadStoredEntries(other.get(), uidA).size());
    });
}

// With sync_records on, a record's owner is found among all users; with it off the lookup succeeds
// without touching uid.
TEST_F(TevorDatabaseTest, OwnerOfARecordIsFoundAcrossUsersWhenSyncIsOn) {
    QV_REQUIRE_MOUNT_NAMESPACE();
    InDatabase([&](bio_dev* record, FakeDbDevice& device) {
        const uint8_t* sn = device.info.pbSerialNumber;
        ASSERT_TRUE(qvtest::StoreRawEntry(record, uidA, 1, "a", {DbIndexSample(11, sn)}));
        ASSERT_TRUE(qvtest::StoreRawEntry(record, uidB, 4, "b", {DbIndexSample(21, sn)}));
        Rec r11(11), r21(21), r99(99);

        device.sync_records = true;
        int uid = -7;
        // 21 is held by uidB at index 4, so uid becomes uidB though the record was not given a
        // user.
        EXPECT_EQ(0u, tevor_get_uid_of_record(record, r21.get(), &uid));
        EXPECT_EQ(uidB, uid);
        EXPECT_EQ(0u, tevor_get_uid_of_record(record, r11.get(), &uid));
        EXPECT_EQ(uidA, uid);
        uid = -7;
        // 99 is in no entry: DEV_DATA_NOT_FOUND, and uid keeps its -7 sentinel.
        EXPECT_EQ(COSRet::DEV_DATA_NOT_FOUND, tevor_get_uid_of_record(record, r99.get(), &uid));
        EXPECT_EQ(-7, uid);

        device.sync_records = false;
        uid = 12345;
        // Sync off: success is returned and uid stays 12345, so callers must not read uid as a
        // found owner in this mode.
        EXPECT_EQ(0u, tevor_get_uid_of_record(record, r21.get(), &uid));
        EXPECT_EQ(12345, uid);

        // The validity checks on a handle of their own.
        sqlite3* db = bio_sto_connect_db();
        ASSERT_NE(nullptr, db);
        uid = -7;
        // check_record_valid works on the caller's connection and also reports the owner, uidB
        // here.
        EXPECT_EQ(0u, tevor_check_record_valid(record, db, r21.get(), &uid));
        EXPECT_EQ(uidB, uid);
        // A null uid pointer is accepted when the owner is not wanted.
        EXPECT_EQ(0u, tevor_check_record_valid(record, db, r11.get(), nullptr));
        // rows holds only uidB's entry at index 4, so only 21 is valid against it.
        feature_info* rows = bio_sto_get_feature_info(db, uidB, record->bioinfo.biotype, record->device_name, 4, 4);
        ASSERT_NE(nullptr, rows);
        EXPECT_EQ(0u, tevor_check_db_info_valid(record, db, rows, r21.get()));
        EXPECT_EQ(COSRet::DEV_DATA_NOT_FOUND, tevor_check_db_info_valid(record, db, rows, r11.get()));
        // A null database handle is refused as a bad argument by both checks.
        EXPECT_EQ(COSRet::ARGUMENTBAD, tevor_check_db_info_valid(record, nullptr, rows, r21.get()));
        EXPECT_EQ(COSRet::ARGUMENTBAD, tevor_check_record_valid(record, nullptr, r21.get(), &uid));
        bio_sto_free_feature_info_list(rows);
        bio_sto_disconnect_db(db);
    });
}

// Each kind of malformed sample is skipped by the readers, marked invalid in the info lists, and
// removed by the synchronisation, while the one valid entry survives.
TEST_F(TevorDatabaseTest, MalformedSamplesAreRefusedNeverRead) {
    QV_REQUIRE_MOUNT_NAMESPACE();
    InDatabase([&](bio_dev* record, FakeDbDevice& device) {
        const uint8_t* sn = device.info.pbSerialNumber;
        const auto tpl = SamplePattern(16, 5);
        const std::string valid = DbIndexSample(11, sn);
        std::string foreignChar = valid;
        // Character 100 lies inside the Base64 text, so only the alphabet check can reject it.
        foreignChar[100] = '*';
        // 30764 bytes encode to 41020 characters ending in '=', the valid length with a decoded
        // size one byte short.
        std::string padded = qvtest::FrameworkBase64Encode(std::vector<unsigned char>(30764, 0));
        ASSERT_EQ('=', padded.back());
        auto longer = StoreBytes(1, IndexBytes(11), 4, sn);
        // 30768 bytes is three beyond the record size.
        longer.resize(30768, 0);

        const struct {
            const char* name;
            std::string text;
        } cases[] = {
            {"empty", ""},
            {"not base64", "this is not a stored record"},
            {"three groups short", valid.substr(0, valid.size() - 12)},
            {"one character short", valid.substr(0, valid.size() - 1)},
            {"padded to the full length", padded},
            {"record too long", qvtest::FrameworkBase64Encode(longer)},
            {"foreign character", foreignChar},
            {"length field one beyond the data", qvtest::FrameworkBase64Encode(StoreBytes(2, tpl, 30721, sn))},
            {"length field huge", qvtest::FrameworkBase64Encode(StoreBytes(2, tpl, 0xFFFFFFFFu, sn))},
            {"index length field huge", qvtest::FrameworkBase64Encode(StoreBytes(1, IndexBytes(11), 0x80000004u, sn))},
        };
        // The valid entry sits at index 1 and the malformed ones at 100 onward, so range 100 to
        // 199 holds only malformed samples.
        ASSERT_TRUE(qvtest::StoreRawEntry(record, uidA, 1, "good", {valid}));
        int index = 100;
        for (const auto& c : cases) ASSERT_TRUE(qvtest::StoreRawEntry(record, uidA, index++, c.name, {c.text}));
        // Both 11 and the 16-byte template are on the device, so only the samples themselves can
        // disqualify an entry.
        device.records = {FakeRecord::Index(11), FakeRecord::Data(tpl)};

        unsigned long count = 99;
        // Count-only over the malformed range reports 0, not a failure.
        EXPECT_EQ(0u, tevor_db_read_range(record, uidA, 100, 199, nullptr, &count));
        EXPECT_EQ(0u, count);
        std::vector<FakeRecord> got;
        EXPECT_EQ(COSRet::DEV_DATA_NOT_FOUND, ReadRange(record, uidA, 100, 199, &got));
        // Over all indexes only the valid entry's record comes back.
        ASSERT_EQ(0u, ReadRange(record, uidA, 0, -1, &got));
        EXPECT_EQ((std::vector<FakeRecord>{FakeRecord::Index(11)}), got);

        feature_info* list = nullptr;
        ASSERT_EQ(0u, tevor_db_read_infolist(record, uidA, 0, -1, &list));
        auto listed = Entries(list);
        // The info list keeps every entry, valid or not: 1 plus the 10 cases.
        ASSERT_EQ(1u + sizeof(cases) / sizeof(cases[0]), listed.size());
        EXPECT_EQ("good", listed[0].name);
        for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
            EXPECT_EQ(std::string(cases[i].name) + kInvalidMark, listed[i + 1].name);

        _COSAPI_VerifyFPResult results[2] = {};
        COSAPI_InitFPRecord_Index(&results[0].record, 11);
        COSAPI_InitFPRecord_Data(&results[1].record, tpl.data(), tpl.size());
        list = nullptr;
        // Verify results for 11 and the template: only entry 1 holds a valid matching sample, so
        // the template matches none.
        ASSERT_EQ(0u, tevor_db_read_infolist_from_verify_result(record, uidA, 0, -1, results, 2, &list));
        listed = Entries(list);
        ASSERT_EQ(1u, listed.size());
        EXPECT_EQ(1, listed[0].index);
        COSAPI_FreeFPRecord(&results[0].record);
        COSAPI_FreeFPRecord(&results[1].record);

        device.sync_records = true;
        // Sync deletes every malformed entry, leaving index 1.
        EXPECT_EQ(0u, tevor_sync_invalid_db(record));
        EXPECT_EQ((std::vector<int>{1}), IndexesOf(qvtest::ReadStoredEntries(record)));
        // The template on the device is held by no valid entry, so the device sync deletes it and
        // keeps 11.
        EXPECT_EQ(0u, tevor_sync_invalid_device_record(record));
        EXPECT_EQ(std::vector<FakeRecord>{FakeRecord::Data(tpl)}, device.deleted);
    });
}

TEST_F(TevorDatabaseTest, IndexRecordShorterThanAnIndexEndsTheReaders) {
    QV_REQUIRE_MOUNT_NAMESPACE();
    InDatabase([&](bio_dev* record, FakeDbDevice& device) {
        const uint8_t* sn = device.info.pbSerialNumber;
        ASSERT_TRUE(qvtest::StoreRawEntry(record, uidA, 1, "good", {DbIndexSample(11, sn)}));
        // Kind 1 with length 2 claims fewer bytes than the four an index needs.
        ASSERT_TRUE(qvtest::StoreRawEntry(record, uidA, 2, "short",
                                          {qvtest::FrameworkBase64Encode(StoreBytes(1, IndexBytes(11), 2, sn))}));
        device.records = {FakeRecord::Index(11)};

        std::vector<FakeRecord> got;
        // Unlike the malformed samples above, this one fails the whole read with IN_DATA_INVALID
        // rather than being skipped.
        EXPECT_EQ(COSRet::IN_DATA_INVALID, ReadRange(record, uidA, 0, -1, &got));
        // Non-null sentinel, so the test proves the list is reset to null on failure.
        feature_info* list = reinterpret_cast<feature_info*>(1);
        EXPECT_EQ(COSRet::IN_DATA_INVALID, tevor_db_read_infolist(record, uidA, 0, -1, &list));
        EXPECT_EQ(nullptr, list);

        // The synchronisation only skips it: the entry holds no device record.
        device.sync_records = true;
        EXPECT_EQ(0u, tevor_sync_invalid_db(record));
        // The short entry is removed, so the sync does not stop on it the way the readers do.
        EXPECT_EQ((std::vector<int>{1}), IndexesOf(qvtest::ReadStoredEntries(record)));
    });
}

TEST_F(TevorDatabaseTest, SerialBindingIgnoresSamplesOfAnotherSensor) {
    QV_REQUIRE_MOUNT_NAMESPACE();
    InDatabase([&](bio_dev* record, FakeDbDevice& device) {
        uint8_t otherSn[32];
        // A serial other than the device's, for an entry written by another sensor.
        for (int i = 0; i < 32; ++i) otherSn[i] = static_cast<uint8_t>(0x10 + i);
        ASSERT_TRUE(qvtest::StoreRawEntry(record, uidA, 1, "mine", {DbIndexSample(11, device.info.pbSerialNumber)}));
        ASSERT_TRUE(qvtest::StoreRawEntry(record, uidA, 2, "theirs", {DbIndexSample(12, otherSn)}));
        device.records = {FakeRecord::Index(11), FakeRecord::Index(12)};

        std::vector<FakeRecord> got;
        // Without serial binding the stored serial is not checked, so both records are returned.
        device.sn_binding = false;
        ASSERT_EQ(0u, ReadRange(record, uidA, 0, -1, &got));
        EXPECT_EQ((std::vector<FakeRecord>{FakeRecord::Index(11), FakeRecord::Index(12)}), got);

        // With binding, the entry whose serial differs from the device's is left out of the range
        // read.
        device.sn_binding = true;
        ASSERT_EQ(0u, ReadRange(record, uidA, 0, -1, &got));
        EXPECT_EQ((std::vector<FakeRecord>{FakeRecord::Index(11)}), got);

        // Cleared so the serial lines checked below come from the info-list read only.
        qvtest::SyslogClear();
        feature_info* list = nullptr;
        ASSERT_EQ(0u, tevor_db_read_infolist(record, uidA, 0, -1, &list));
        auto listed = Entries(list);
        ASSERT_EQ(2u, listed.size());
        EXPECT_EQ("mine", listed[0].name);
        // The other sensor's entry is still listed, marked invalid.
        EXPECT_EQ("theirs" + kInvalidMark, listed[1].name);
        EXPECT_TRUE(SyslogHas("sn_binding = 1"));
        EXPECT_TRUE(SyslogHas("fpCount = 2"));
        // Both serials are logged with their length, so a mismatch can be traced from syslog.
        EXPECT_TRUE(SyslogHas("DATA[ device serial number ] length [ 32 ]: a0a1a2a3"));
        EXPECT_TRUE(SyslogHas("DATA[ storage serial number ] length [ 32 ]: 10111213"));

        device.sync_records = true;
        EXPECT_EQ(0u, tevor_sync_invalid_db(record));
        // Sync removes the entry bound to the other serial.
        EXPECT_EQ((std::vector<int>{1}), IndexesOf(qvtest::ReadStoredEntries(record)));
        EXPECT_TRUE(SyslogHas("remove invalid info, uid=" + std::to_string(uidA) + ", index=2"));
    });
}

TEST_F(TevorDatabaseTest, InfolistMarksEntriesWithARecordOffTheDevice) {
    QV_REQUIRE_MOUNT_NAMESPACE();
    InDatabase([&](bio_dev* record, FakeDbDevice& device) {
        const uint8_t* sn = device.info.pbSerialNumber;
        // Entry 1 holds two samples, 11 and 12, of which only 11 is on the device.
        ASSERT_TRUE(qvtest::StoreRawEntry(record, uidA, 1, "both", {DbIndexSample(11, sn), DbIndexSample(12, sn)}));
        ASSERT_TRUE(qvtest::StoreRawEntry(record, uidA, 2, "present", {DbIndexSample(13, sn)}));
        ASSERT_TRUE(qvtest::StoreRawEntry(record, uidA, 3, "gone", {DbIndexSample(14, sn)}));
        ASSERT_TRUE(qvtest::StoreRawEntry(record, uidB, 1, "other user", {DbIndexSample(14, sn)}));
        device.records = {FakeRecord::Index(11), FakeRecord::Index(13)};

        feature_info* list = nullptr;
        ASSERT_EQ(0u, tevor_db_read_infolist(record, uidA, 0, -1, &list));
        auto listed = Entries(list);
        ASSERT_EQ(3u, listed.size());
        // One sample off the device is enough to mark the whole entry invalid.
        EXPECT_EQ("both" + kInvalidMark, listed[0].name);
        EXPECT_EQ("present", listed[1].name);
        EXPECT_EQ("gone" + kInvalidMark, listed[2].name);
        // uidB's entry with the same record 14 is not listed, since the list is per user.
        for (const auto& e : listed) EXPECT_EQ(uidA, e.uid);

        list = reinterpret_cast<feature_info*>(1);
        // No entries in 7 to 9: success with a null list, not a not-found code.
        EXPECT_EQ(0u, tevor_db_read_infolist(record, uidA, 7, 9, &list));
        EXPECT_EQ(nullptr, list);
    });
}

TEST_F(TevorDatabaseTest, VerifyResultsKeepOnlyTheEntriesHoldingThem) {
    QV_REQUIRE_MOUNT_NAMESPACE();
    InDatabase([&](bio_dev* record, FakeDbDevice& device) {
        const uint8_t* sn = device.info.pbSerialNumber;
        for (int i = 1; i <= 3; ++i)
            ASSERT_TRUE(qvtest::StoreRawEntry(record, uidA, i, "f" + std::to_string(i), {DbIndexSample(10 + i, sn)}));

        _COSAPI_VerifyFPResult results[2] = {};
        COSAPI_InitFPRecord_Index(&results[0].record, 13);
        COSAPI_InitFPRecord_Index(&results[1].record, 12);
        feature_info* list = nullptr;
        // Results for 13 and 12 keep entries 3 and 2, and the list comes out in index order, not
        // result order.
        ASSERT_EQ(0u, tevor_db_read_infolist_from_verify_result(record, uidA, 0, -1, results, 2, &list));
        auto listed = Entries(list);
        ASSERT_EQ(2u, listed.size());
        EXPECT_EQ(2, listed[0].index);
        EXPECT_EQ(3, listed[1].index);
        // Result position 1 (12) is logged as matching.
        EXPECT_TRUE(SyslogHas("verifyResult 1 and tempRecord isFingerIdentical return OK"));

        list = reinterpret_cast<feature_info*>(1);
        // Zero results gives an empty list and success, whether or not a results pointer is
        // passed.
        EXPECT_EQ(0u, tevor_db_read_infolist_from_verify_result(record, uidA, 0, -1, results, 0, &list));
        EXPECT_EQ(nullptr, list);
        list = reinterpret_cast<feature_info*>(1);
        EXPECT_EQ(0u, tevor_db_read_infolist_from_verify_result(record, uidA, 0, -1, nullptr, 0, &list));
        EXPECT_EQ(nullptr, list);
        list = reinterpret_cast<feature_info*>(1);
        EXPECT_EQ(0u, tevor_db_read_infolist_from_verify_result(record, uidA, 7, 9, results, 2, &list));
        EXPECT_EQ(nullptr, list);
        // A null results pointer with a count of 1 is a bad argument.
        EXPECT_EQ(COSRet::ARGUMENTBAD,
                  tevor_db_read_infolist_from_verify_result(record, uidA, 0, -1, nullptr, 1, &list));
    });
}

TEST_F(TevorDatabaseTest, SyncRemovesEntriesWhoseRecordsLeftTheDevice) {
    QV_REQUIRE_MOUNT_NAMESPACE();
    InDatabase([&](bio_dev* record, FakeDbDevice& device) {
        const uint8_t* sn = device.info.pbSerialNumber;
        qvtest::FrameworkDriverRecord other("other-driver", "Other");
        ASSERT_TRUE(qvtest::StoreRawEntry(record, uidA, 1, "a1", {DbIndexSample(11, sn)}));
        ASSERT_TRUE(qvtest::StoreRawEntry(record, uidA, 2, "a2", {DbIndexSample(12, sn)}));
        // Entry 3 holds 12, gone from the device, and 13, still there.
        ASSERT_TRUE(qvtest::StoreRawEntry(record, uidA, 3, "a3", {DbIndexSample(12, sn), DbIndexSample(13, sn)}));
        ASSERT_TRUE(qvtest::StoreRawEntry(record, uidB, 1, "b1", {DbIndexSample(21, sn)}));
        ASSERT_TRUE(qvtest::StoreRawEntry(other.get(), uidA, 2, "o", {"ZZZZ"}));
        device.records = {FakeRecord::Index(11), FakeRecord::Index(13), FakeRecord::Index(21)};

        // Switch off: nothing is read or deleted.
        EXPECT_EQ(0u, tevor_sync_invalid_db(record));
        // With sync_records off the device list is never asked for.
        EXPECT_EQ(0, device.listCalls);
        EXPECT_EQ(4u, qvtest::ReadStoredEntries(record).size());

        device.sync_records = true;
        EXPECT_EQ(0u, tevor_sync_invalid_db(record));
        // Entry 2 held only 12 and is removed. Entry 3 is kept because 13 is still on the device,
        // though the info list would mark it invalid.
        EXPECT_EQ((std::vector<int>{1, 3}), IndexesOf(qvtest::ReadStoredEntries(record, uidA)));
        EXPECT_EQ(1u, qvtest::ReadStoredEntries(record, uidB).size());
        // The other driver's entry is left alone.
        EXPECT_EQ(1u, qvtest::ReadStoredEntries(other.get()).size());
        EXPECT_TRUE(SyslogHas("remove invalid info, uid=" + std::to_string(uidA) + ", index=2"));

        // A database that cannot be opened: a failure, nothing to do.
        device.records.clear();
        std::string why;
        ASSERT_TRUE(qvtest::MakeFrameworkDatabaseUnavailable(&why)) << why;
        qvtest::FrameworkOpenLeakIgnored frameworkLeaks;
        // An unopenable database is UNKOWN, not a database without entries.
        EXPECT_EQ(COSRet::UNKOWN, tevor_sync_invalid_db(record));
    });
}

TEST_F(TevorDatabaseTest, SyncRemovesDeviceRecordsNoEntryHolds) {
    QV_REQUIRE_MOUNT_NAMESPACE();
    InDatabase([&](bio_dev* record, FakeDbDevice& device) {
        const uint8_t* sn = device.info.pbSerialNumber;
        ASSERT_TRUE(qvtest::StoreRawEntry(record, uidA, 1, "a1", {DbIndexSample(11, sn)}));
        ASSERT_TRUE(qvtest::StoreRawEntry(record, uidB, 1, "b1", {DbIndexSample(21, sn)}));
        // Entries hold 11 and 21 across both users; 12 and 30 are held by none.
        device.records = {FakeRecord::Index(11), FakeRecord::Index(12), FakeRecord::Index(21), FakeRecord::Index(30)};

        EXPECT_EQ(0u, tevor_sync_invalid_device_record(record));
        // Sync off: no listing and no deletion.
        EXPECT_EQ(0, device.listCalls);
        EXPECT_TRUE(device.deleted.empty());

        device.sync_records = true;
        EXPECT_EQ(0u, tevor_sync_invalid_device_record(record));
        // Only records no entry of any user holds are deleted, in device-list order.
        EXPECT_EQ((std::vector<FakeRecord>{FakeRecord::Index(12), FakeRecord::Index(30)}), device.deleted);
        EXPECT_EQ((std::vector<FakeRecord>{FakeRecord::Index(11), FakeRecord::Index(21)}), device.records);
        // The log gives each deleted record's position in the device list (1 and 3) with its type
        // and index.
        EXPECT_TRUE(SyslogHas("delete invalid device record: fpList[1].dataType = 1"));
        EXPECT_TRUE(SyslogHas("delete invalid device record: fpList[1].data.fingerIndex = 12"));
        EXPECT_TRUE(SyslogHas("delete invalid device record: fpList[3].data.fingerIndex = 30"));

        // A failed delete ends the synchronisation with its code.
        device.records = {FakeRecord::Index(40), FakeRecord::Index(41)};
        device.deleted.clear();
        // Every delete now fails: the first failure ends the sync with that code, so both records
        // stay.
        device.deleteCode = COSRet::COMMUNICATE_FAIL;
        EXPECT_EQ(COSRet::COMMUNICATE_FAIL, tevor_sync_invalid_device_record(record));
        EXPECT_EQ(2u, device.records.size());
        // Reset so the unopenable-database case below is not masked by a delete failure.
        device.deleteCode = 0;

        // A database that cannot be opened: a failure that deletes nothing.
        std::string why;
        ASSERT_TRUE(qvtest::MakeFrameworkDatabaseUnavailable(&why)) << why;
        qvtest::FrameworkOpenLeakIgnored frameworkLeaks;
        EXPECT_EQ(COSRet::UNKOWN, tevor_sync_invalid_device_record(record));
        // deleted was cleared before the failing case, so empty means no delete ran after the
        // database could not be opened.
        EXPECT_TRUE(device.deleted.empty());
        EXPECT_EQ(2u, device.records.size());
    });
}

// A database that opens but cannot be read (another connection holds it in a
// write transaction, or the file is damaged) fails every reader and both
// synchronisations; it is never taken for a database without entries, so
// nothing is deleted from the database or from the device.
TEST_F(TevorDatabaseTest, DatabaseThatCannotBeReadIsAFailureAndDeletesNothing) {
    QV_REQUIRE_MOUNT_NAMESPACE();
    using Unreadable = qvtest::UnreadableFrameworkDatabase;
    const uint32_t kFailed = COSRet::UNKOWN;
    // Each kind of unreadable database runs the whole check in its own fresh database.
    for (Unreadable::Kind kind : {Unreadable::Locked, Unreadable::Damaged}) {
        SCOPED_TRACE(kind == Unreadable::Locked ? "locked" : "damaged");
        InDatabase([&](bio_dev* record, FakeDbDevice& device) {
            const uint8_t* sn = device.info.pbSerialNumber;
            ASSERT_TRUE(qvtest::StoreRawEntry(record, uidA, 1, "a1", {DbIndexSample(11, sn)}));
            ASSERT_TRUE(qvtest::StoreRawEntry(record, uidA, 2, "a2", {DbIndexSample(12, sn)}));
            ASSERT_TRUE(qvtest::StoreRawEntry(record, uidB, 1, "b1", {DbIndexSample(21, sn)}));
            // Read, the database makes the synchronisations delete entry a2
            // (slot 12 left the device) and device record 30.
            device.records = {FakeRecord::Index(11), FakeRecord::Index(21), FakeRecord::Index(30)};
            device.sync_records = true;
            Rec r11(11);
            _COSAPI_VerifyFPResult results[1] = {};
            COSAPI_InitFPRecord_Index(&results[0].record, 11);
            // Connection and rows are taken while the database is readable, so the validity checks
            // below get a handle already open.
            sqlite3* db = bio_sto_connect_db();
            ASSERT_NE(nullptr, db);
            feature_info* rows = bio_sto_get_feature_info(db, uidA, record->bioinfo.biotype, record->device_name, 1, 1);
            ASSERT_NE(nullptr, rows);
            {
                // Unreadable only inside this block, so the checks after it see the same data
                // readable again.
                Unreadable unreadable(kind);
                ASSERT_TRUE(unreadable.ok());
                EXPECT_EQ(kFailed, tevor_sync_invalid_db(record));
                EXPECT_EQ(kFailed, tevor_sync_invalid_device_record(record));

                unsigned long count = 99;
                _COSAPI_FPRecord* records = nullptr;
                EXPECT_EQ(kFailed, tevor_db_read_range(record, uidA, 0, -1, &records, &count));
                EXPECT_EQ(nullptr, records);
                EXPECT_EQ(kFailed, tevor_db_read_range(record, uidA, 0, -1, nullptr, &count));
                EXPECT_EQ(kFailed, tevor_db_read_single(record, uidA, 1, &records, &count));
                EXPECT_EQ(nullptr, records);
                feature_info* list = reinterpret_cast<feature_info*>(1);
                EXPECT_EQ(kFailed, tevor_db_read_infolist(record, uidA, 0, -1, &list));
                EXPECT_EQ(nullptr, list);
                list = reinterpret_cast<feature_info*>(1);
                EXPECT_EQ(kFailed, tevor_db_read_infolist_from_verify_result(record, uidA, 0, -1, results, 1, &list));
                EXPECT_EQ(nullptr, list);

                int uid = -7;
                EXPECT_EQ(kFailed, tevor_get_uid_of_record(record, r11.get(), &uid));
                EXPECT_EQ(kFailed, tevor_check_record_valid(record, db, r11.get(), &uid));
                EXPECT_EQ(kFailed, tevor_check_db_info_valid(record, db, rows, r11.get()));
                // No failing lookup may write the -7 sentinel.
                EXPECT_EQ(-7, uid);
            }
            bio_sto_free_feature_info_list(rows);
            bio_sto_disconnect_db(db);
            COSAPI_FreeFPRecord(&results[0].record);
            // Nothing may be deleted from the device or the database while it was unreadable.
            EXPECT_TRUE(device.deleted.empty());
            EXPECT_EQ(3u, device.records.size());
            EXPECT_EQ(3u, qvtest::ReadStoredEntries(record).size());

            // Readable again, the same synchronisations do their work.
            EXPECT_EQ(0u, tevor_sync_invalid_db(record));
            EXPECT_EQ(0u, tevor_sync_invalid_device_record(record));
            // Readable again: 30 is held by no entry and is deleted, while 11 and 21 stay.
            EXPECT_EQ((std::vector<FakeRecord>{FakeRecord::Index(30)}), device.deleted);
            EXPECT_EQ((std::vector<int>{1}), IndexesOf(qvtest::ReadStoredEntries(record, uidA)));
            EXPECT_EQ(1u, qvtest::ReadStoredEntries(record, uidB).size());
        });
    }
}

// A deletion the database refuses (a reader of another connection holds it)
// ends the synchronisation with a failure; nothing is reported as removed.
TEST_F(TevorDatabaseTest, SyncEndsWhenTheDatabaseRefusesADeletion) {
    QV_REQUIRE_MOUNT_NAMESPACE();
    InDatabase([&](bio_dev* record, FakeDbDevice& device) {
        const uint8_t* sn = device.info.pbSerialNumber;
        ASSERT_TRUE(qvtest::StoreRawEntry(record, uidA, 1, "a1", {DbIndexSample(11, sn)}));
        ASSERT_TRUE(qvtest::StoreRawEntry(record, uidA, 2, "a2", {DbIndexSample(12, sn)}));
        device.records = {FakeRecord::Index(11)};
        device.sync_records = true;
        sqlite3* reader = nullptr;
        // A second connection on the framework database file, used only to hold a read transaction
        // open.
        ASSERT_EQ(SQLITE_OK, sqlite3_open(qvtest::kFrameworkDbPath, &reader));
        ASSERT_EQ(SQLITE_OK,
                  sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr));
        EXPECT_EQ(COSRet::UNKOWN, tevor_sync_invalid_db(record));
        sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(reader);
        // No removal is logged, so nothing is reported as removed when the database refused it.
        EXPECT_FALSE(SyslogHas("remove invalid info"));
        EXPECT_EQ((std::vector<int>{1, 2}), IndexesOf(qvtest::ReadStoredEntries(record, uidA)));

        // With the reader gone, the same sync removes entry 2.
        EXPECT_EQ(0u, tevor_sync_invalid_db(record));
        EXPECT_EQ((std::vector<int>{1}), IndexesOf(qvtest::ReadStoredEntries(record, uidA)));
    });
}

// A database that holds no entry of this driver (only another driver's) is
// read as such: nothing is found, the lists are empty, and the
// synchronisation deletes every device record.
TEST_F(TevorDatabaseTest, DatabaseWithoutEntriesOfTheDriverHoldsNoRecord) {
    QV_REQUIRE_MOUNT_NAMESPACE();
    InDatabase([&](bio_dev* record, FakeDbDevice& device) {
        qvtest::FrameworkDriverRecord other("other-driver", "Other");
        // The only entry belongs to another driver, though it holds 11 for uidA with this device's
        // serial.
        ASSERT_TRUE(qvtest::StoreRawEntry(other.get(), uidA, 1, "o", {DbIndexSample(11, device.info.pbSerialNumber)}));
        device.records = {FakeRecord::Index(11), FakeRecord::Index(21)};
        device.sync_records = true;
        Rec r11(11);
        _COSAPI_VerifyFPResult results[1] = {};
        COSAPI_InitFPRecord_Index(&results[0].record, 11);

        unsigned long count = 99;
        _COSAPI_FPRecord* records = nullptr;
        // Asking for records finds none; the count-only form below answers 0 with success.
        EXPECT_EQ(COSRet::DEV_DATA_NOT_FOUND, tevor_db_read_range(record, uidA, 0, -1, &records, &count));
        EXPECT_EQ(nullptr, records);
        EXPECT_EQ(0u, tevor_db_read_range(record, uidA, 0, -1, nullptr, &count));
        EXPECT_EQ(0u, count);
        feature_info* list = reinterpret_cast<feature_info*>(1);
        EXPECT_EQ(0u, tevor_db_read_infolist(record, uidA, 0, -1, &list));
        EXPECT_EQ(nullptr, list);
        list = reinterpret_cast<feature_info*>(1);
        EXPECT_EQ(0u, tevor_db_read_infolist_from_verify_result(record, uidA, 0, -1, results, 1, &list));
        EXPECT_EQ(nullptr, list);
        int uid = -7;
        EXPECT_EQ(COSRet::DEV_DATA_NOT_FOUND, tevor_get_uid_of_record(record, r11.get(), &uid));
        sqlite3* db = bio_sto_connect_db();
        ASSERT_NE(nullptr, db);
        EXPECT_EQ(COSRet::DEV_DATA_NOT_FOUND, tevor_check_record_valid(record, db, r11.get(), &uid));
        bio_sto_disconnect_db(db);
        EXPECT_EQ(-7, uid);
        COSAPI_FreeFPRecord(&results[0].record);

        // With no entries of this driver, the database sync has nothing to remove.
        EXPECT_EQ(0u, tevor_sync_invalid_db(record));
        EXPECT_EQ(0u, tevor_sync_invalid_device_record(record));
        // Every device record is held by no entry of this driver, so the device sync deletes both.
        EXPECT_EQ((std::vector<FakeRecord>{FakeRecord::Index(11), FakeRecord::Index(21)}), device.deleted);
        EXPECT_TRUE(device.records.empty());
        EXPECT_EQ(1u, qvtest::ReadStoredEntries(other.get()).size());
    });
}

TEST_F(TevorDatabaseTest, DeviceListFailureIsAnsweredUnchanged) {
    QV_REQUIRE_MOUNT_NAMESPACE();
    InDatabase([&](bio_dev* record, FakeDbDevice& device) {
        ASSERT_TRUE(qvtest::StoreRawEntry(record, uidA, 1, "a1", {DbIndexSample(11, device.info.pbSerialNumber)}));
        // Every call that lists the device now gets this code.
        device.listCode = COSRet::DEV_STATE_INVALID;
        device.sync_records = true;
        unsigned long count = 0;
        _COSAPI_FPRecord* records = nullptr;
        feature_info* list = nullptr;
        EXPECT_EQ(COSRet::DEV_STATE_INVALID, tevor_db_read_range(record, uidA, 0, -1, &records, &count));
        EXPECT_EQ(COSRet::DEV_STATE_INVALID, tevor_db_read_range(record, uidA, 0, -1, nullptr, &count));
        EXPECT_EQ(COSRet::DEV_STATE_INVALID, tevor_db_read_single(record, uidA, 1, &records, &count));
        EXPECT_EQ(COSRet::DEV_STATE_INVALID, tevor_db_read_infolist(record, uidA, 0, -1, &list));
        // Both syncs pass the device's code through unchanged.
        EXPECT_EQ(COSRet::DEV_STATE_INVALID, tevor_sync_invalid_db(record));
        EXPECT_EQ(COSRet::DEV_STATE_INVALID, tevor_sync_invalid_device_record(record));
        EXPECT_EQ(nullptr, records);
        EXPECT_EQ(nullptr, list);
        // A failed listing deletes no entry.
        EXPECT_EQ(1u, qvtest::ReadStoredEntries(record).size());
    });
}

TEST_F(TevorDatabaseTest, WritesAndDeletionsTheDatabaseRefusesAreFailures) {
    QV_REQUIRE_MOUNT_NAMESPACE();
    InDatabase([&](bio_dev* record, FakeDbDevice& device) {
        device.records = {FakeRecord::Index(11)};
        std::string why;
        ASSERT_TRUE(qvtest::MakeFrameworkDatabaseUnavailable(&why)) << why;
        qvtest::FrameworkOpenLeakIgnored frameworkLeaks;
        Rec r11(11);
        // Write and delete only need to fail; their exact codes are not fixed here.
        EXPECT_NE(0u, tevor_db_write(record, uidA, 1, "a1", r11.get()));
        EXPECT_NE(0u, tevor_db_delete_range(record, uidA, 0, -1));
        // Reads fail as well: no entry is not known.
        std::vector<FakeRecord> got;
        EXPECT_EQ(COSRet::UNKOWN, ReadRange(record, uidA, 0, -1, &got));
        feature_info* list = nullptr;
        EXPECT_EQ(COSRet::UNKOWN, tevor_db_read_infolist(record, uidA, 0, -1, &list));
        EXPECT_EQ(nullptr, list);
        device.sync_records = true;
        int uid = -7;
        // The owner lookup answers ARGUMENTBAD with this database, and uid keeps its sentinel.
        EXPECT_EQ(COSRet::ARGUMENTBAD, tevor_get_uid_of_record(record, r11.get(), &uid));
        EXPECT_EQ(-7, uid);
    });
}

TEST_F(TevorDatabaseTest, MissingRecordDeviceOrArgumentsAreRefused) {
    QV_REQUIRE_MOUNT_NAMESPACE();
    InDatabase([&](bio_dev* record, FakeDbDevice& device) {
        ASSERT_TRUE(qvtest::StoreRawEntry(record, uidA, 1, "a1", {DbIndexSample(11, device.info.pbSerialNumber)}));
        device.records = {FakeRecord::Index(11)};
        device.sync_records = true;
        // A driver record with no device bound in dev_priv.
        qvtest::FrameworkDriverRecord noDevice;
        qvtest::FrameworkDriverRecord noName;
        noName->dev_priv = &device;
        // device_name is freed with free before being cleared, so the record owns that allocation.
        free(noName->device_name);
        noName->device_name = nullptr;

        Rec r11(11);
        unsigned long count = 0;
        _COSAPI_FPRecord* records = nullptr;
        feature_info* list = nullptr;
        int uid = 0;
        sqlite3* db = bio_sto_connect_db();
        ASSERT_NE(nullptr, db);
        feature_info* rows = bio_sto_get_feature_info(db, uidA, record->bioinfo.biotype, record->device_name, 1, 1);
        ASSERT_NE(nullptr, rows);
        // Null record, record without device, record without driver name: every entry point
        // refuses each with ARGUMENTBAD.
        for (bio_dev* bad : {static_cast<bio_dev*>(nullptr), noDevice.get(), noName.get()}) {
            SCOPED_TRACE(bad == nullptr ? "null record" : bad == noDevice.get() ? "no device" : "no driver name");
            EXPECT_EQ(COSRet::ARGUMENTBAD, tevor_record_2_feature_info(bad, uidA, 1, "n", r11.get(), &list));
            EXPECT_EQ(COSRet::ARGUMENTBAD, tevor_db_write(bad, uidA, 1, "n", r11.get()));
            EXPECT_EQ(COSRet::ARGUMENTBAD, tevor_db_read_range(bad, uidA, 0, -1, &records, &count));
            EXPECT_EQ(COSRet::ARGUMENTBAD, tevor_db_read_single(bad, uidA, 1, &records, &count));
            EXPECT_EQ(COSRet::ARGUMENTBAD, tevor_db_read_infolist(bad, uidA, 0, -1, &list));
            EXPECT_EQ(COSRet::ARGUMENTBAD,
                      tevor_db_read_infolist_from_verify_result(bad, uidA, 0, -1, nullptr, 0, &list));
            EXPECT_EQ(COSRet::ARGUMENTBAD, tevor_db_delete_range(bad, uidA, 0, -1));
            EXPECT_EQ(COSRet::ARGUMENTBAD, tevor_sync_invalid_db(bad));
            EXPECT_EQ(COSRet::ARGUMENTBAD, tevor_sync_invalid_device_record(bad));
            EXPECT_EQ(COSRet::ARGUMENTBAD, tevor_get_uid_of_record(bad, r11.get(), &uid));
            EXPECT_EQ(COSRet::ARGUMENTBAD, tevor_check_db_info_valid(bad, db, rows, r11.get()));
            EXPECT_EQ(COSRet::ARGUMENTBAD, tevor_check_record_valid(bad, db, r11.get(), &uid));
        }
        // Null index name, null record and null output are each refused when converting to feature
        // info.
        EXPECT_EQ(COSRet::ARGUMENTBAD, tevor_record_2_feature_info(record, uidA, 1, nullptr, r11.get(), &list));
        EXPECT_EQ(COSRet::ARGUMENTBAD, tevor_record_2_feature_info(record, uidA, 1, "n", nullptr, &list));
        EXPECT_EQ(COSRet::ARGUMENTBAD, tevor_record_2_feature_info(record, uidA, 1, "n", r11.get(), nullptr));
        // read_range needs a count pointer even when the list pointer is given.
        EXPECT_EQ(COSRet::ARGUMENTBAD, tevor_db_read_range(record, uidA, 0, -1, &records, nullptr));
        EXPECT_EQ(COSRet::ARGUMENTBAD, tevor_db_read_infolist(record, uidA, 0, -1, nullptr));
        EXPECT_EQ(COSRet::ARGUMENTBAD,
                  tevor_db_read_infolist_from_verify_result(record, uidA, 0, -1, nullptr, 0, nullptr));
        EXPECT_EQ(COSRet::ARGUMENTBAD, tevor_get_uid_of_record(record, nullptr, &uid));
        EXPECT_EQ(COSRet::ARGUMENTBAD, tevor_get_uid_of_record(record, r11.get(), nullptr));
        EXPECT_EQ(COSRet::ARGUMENTBAD, tevor_check_db_info_valid(record, db, nullptr, r11.get()));
        EXPECT_EQ(COSRet::ARGUMENTBAD, tevor_check_db_info_valid(record, db, rows, nullptr));
        EXPECT_EQ(COSRet::ARGUMENTBAD, tevor_check_record_valid(record, db, nullptr, &uid));
        bio_sto_free_feature_info_list(rows);
        bio_sto_disconnect_db(db);
        // Nothing was deleted by any of them.
        EXPECT_EQ(1u, qvtest::ReadStoredEntries(record).size());
        EXPECT_TRUE(device.deleted.empty());
    });
}

// Templates never reach syslog nor the framework's debug print, whatever the
// framework's print level.
TEST_F(TevorDatabaseTest, NoTemplateReachesTheLog) {
    QV_REQUIRE_MOUNT_NAMESPACE();
    InDatabase([&](bio_dev* record, FakeDbDevice& device) {
        // Raises the framework's print level so its debug print runs during the calls below.
        setenv("BIO_PRINT_LEVEL", "7", 1);
        const auto tpl = SamplePattern(96, 77);
        device.records = {FakeRecord::Data(tpl)};
        device.sync_records = true;
        Rec rec(tpl);

        ::testing::internal::CaptureStdout();
        ASSERT_EQ(0u, tevor_db_write(record, uidA, 1, "finger", rec.get()));
        std::vector<FakeRecord> got;
        EXPECT_EQ(0u, ReadRange(record, uidA, 0, -1, &got));
        feature_info* list = nullptr;
        EXPECT_EQ(0u, tevor_db_read_infolist(record, uidA, 0, -1, &list));
        bio_sto_free_feature_info_list(list);
        _COSAPI_VerifyFPResult result{};
        COSAPI_CopyFPRecord(&result.record, rec.get());
        list = nullptr;
        EXPECT_EQ(0u, tevor_db_read_infolist_from_verify_result(record, uidA, 0, -1, &result, 1, &list));
        EXPECT_NE(nullptr, list);
        bio_sto_free_feature_info_list(list);
        COSAPI_FreeFPRecord(&result.record);
        int uid = 0;
        EXPECT_EQ(0u, tevor_get_uid_of_record(record, rec.get(), &uid));
        EXPECT_EQ(0u, tevor_sync_invalid_db(record));
        EXPECT_EQ(0u, tevor_sync_invalid_device_record(record));
        // Flushes buffered C stdio so everything printed reaches the capture before it is read.
        fflush(stdout);
        std::string printed = ::testing::internal::GetCapturedStdout();
        unsetenv("BIO_PRINT_LEVEL");

        auto stored = qvtest::ReadStoredEntries(record);
        ASSERT_EQ(1u, stored.size());
        const std::string& sample = stored[0].samples.at(0);
        // The template starts at byte 45, character 60 of the text.
        const std::string tplText = sample.substr(60, 120);

        // Hex forms of the first 24 template bytes, in both letter cases, as a template would
        // appear in a hex dump.
        std::string hexLower, hexUpper;
        for (unsigned char b : std::vector<unsigned char>(tpl.begin(), tpl.begin() + 24)) {
            char buf[3];
            snprintf(buf, sizeof(buf), "%02x", b);
            hexLower += buf;
            snprintf(buf, sizeof(buf), "%02X", b);
            hexUpper += buf;
        }
        // The driver name must appear, proving the print ran and the empty search results below
        // are meaningful.
        EXPECT_NE(std::string::npos, printed.find("quorvenix-k775")) << "the framework's print ran";
        // Neither the Base64 text of the template nor its lower-case hex may appear on stdout.
        EXPECT_EQ(std::string::npos, printed.find(tplText));
        EXPECT_EQ(std::string::npos, printed.find(hexLower));
        // Every syslog line is searched for the Base64 text and both hex forms.
        for (const auto& line : qvtest::SyslogLines()) {
            EXPECT_EQ(std::string::npos, line.text.find(tplText)) << line.text;
            EXPECT_EQ(std::string::npos, line.text.find(hexLower)) << line.text;
            EXPECT_EQ(std::string::npos, line.text.find(hexUpper)) << line.text;
        }
    });
}

}  // namespace
