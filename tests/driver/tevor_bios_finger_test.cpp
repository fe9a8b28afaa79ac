// BIOS-finger mode: the configuration's bios_fingers resolved against a BIOS
// user table, a framework uid turned into the device slot to verify against,
// and BIOS records turned into framework feature lists.
#include <gtest/gtest.h>
#include <pwd.h>

#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "bios_table.h"
#include "capture/syslog_capture.h"
#include "config_files.h"
#include "devices/deviceConfig/ConfigManager.h"
#include "devices/deviceConfig/ConfigManager_internal.h"
#include "fake_db_device.h"
#include "framework_db.h"
#include "temp_dir.h"
#include "tevor_bios_finger.h"
#include "tevor_database.h"
#include "tevor_database_internal.h"

namespace {

using qvtest::FakeDbDevice;
using qvtest::FakeRecord;
using qvtest::LoginName;

// A complete configuration; bios_fingers is appended when given.
std::string BiosFingersConfigText(const char* biosFingers) {
    // The raw string stops before the closing brace so bios_fingers can be added as the last
    // member; "[]" gives ...,\n  "bios_fingers": []\n}\n, and null leaves the key out, which turns
    // the mode off.
    std::string text = R"({
  "hw_type": "uart",
  "usb_id_table": [],
  "driver_config": {"device_name": "quorvenix-k775", "full_name": "Quorvenix K775",
                    "biotype": 0, "stotype": 0, "eigtype": 0, "vertype": 0, "idtype": 0, "bustype": 0},
  "support_pids": [],
  "support_cos_types": [{"cos_type": 20, "sn_binding": 0, "max_user_record_count": 10,
                         "max_total_record_count": 0}],
  "operation_logs": [],
  "uart_baudrate": 115200,
  "uart_paths": ["/dev/ttyS1"])";
    // The passed text is inserted as JSON unchanged, so it must be a valid array.
    if (biosFingers != nullptr) text += std::string(",\n  \"bios_fingers\": ") + biosFingers;
    return text + "\n}\n";
}

// True when some captured line ends in ": " followed by exactly message, so a message matches only
// as the whole text after a prefix: "x: screen locked" matches "screen locked" but not "locked".
bool Logged(const std::string& message) {
    for (const qvtest::SyslogLine& line : qvtest::SyslogLines()) {
        const std::string& t = line.text;
        // The size check keeps the subtraction in the compare offset from wrapping round for short
        // lines.
        if (t.size() >= message.size() + 2 &&
            t.compare(t.size() - message.size() - 2, std::string::npos, ": " + message) == 0)
            return true;
    }
    return false;
}

// Decodes a feature entry's only sample into the stored record bytes.
std::vector<unsigned char> SampleBytes(const feature_info* info) {
    // Null at any level gives an empty vector, so size assertions fail instead of dereferencing
    // null.
    if (info == nullptr || info->sample == nullptr || info->sample->data == nullptr) return {};
    return qvtest::FrameworkBase64Decode(info->sample->data);
}

class BiosFingerTest : public qvtest::ConfigFilesTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ConfigFilesTest::SetUp());
        // The device reference names the test's device, not a device object.
        tevor_db_set_device_resolver([](void* p) -> TevorDbDevice* { return static_cast<FakeDbDevice*>(p); });
        record->dev_priv = &device;
        // Login names of uids 0 and 1, used in BIOS tables so both uids can be resolved.
        root = LoginName(0);
        second = LoginName(1);
        ASSERT_FALSE(root.empty());
        ASSERT_FALSE(second.empty());
        // Cleared so lines from setup cannot satisfy Logged.
        qvtest::SyslogClear();
    }
    void TearDown() override {
        tevor_db_set_device_resolver(nullptr);
        ConfigFilesTest::TearDown();
    }

    // Writes the table (when given) and the configuration, and loads it.
    void Load(const qvtest::BiosTable* table, const char* biosFingers) {
        if (table != nullptr) {
            ASSERT_TRUE(table->WriteTo(biosPath));
        }
        ASSERT_TRUE(qvtest::WriteTextFile(configPath, BiosFingersConfigText(biosFingers)));
        // Syslog is cleared after loading so configuration messages never match a later check.
        ASSERT_EQ(ConfigManager::getInstance()->loadConfig(1), 0u);
        qvtest::SyslogClear();
    }

    // The slot tevor_bios_finger_read hands out for uid, or its code.
    uint32_t Read(int uid, uint64_t* slot) {
        _COSAPI_FPRecord* list = nullptr;
        unsigned long count = 0;
        // On success exactly one index record is expected, and its index is the slot; on failure
        // the list must stay null. Any list is deleted with its count before returning.
        uint32_t rc = tevor_bios_finger_read(record.get(), uid, &list, &count);
        if (rc == 0) {
            EXPECT_EQ(count, 1u);
            EXPECT_NE(list, nullptr);
            if (list != nullptr) {
                EXPECT_EQ(list[0].type, COSAPI_FPDATA_INDEX);
                *slot = list[0].index;
            }
        } else {
            EXPECT_EQ(list, nullptr);
        }
        if (list != nullptr) COSAPI_DeleteFPRecord(list, count);
        return rc;
    }

    // The placeholder serial the BIOS lookup hands out with every user.
    std::vector<unsigned char> PlaceholderSerial() {
        DevConfigAll* all = nullptr;
        EXPECT_EQ(ConfigManager::getInstance()->getCurConfig(&all), 0u);
        const DevConfigBIOSFinger* fingers = all->getBiosFingers();
        if (fingers->m_users.empty()) return {};
        return fingers->m_users[0].sn;
    }

    qvtest::FrameworkDriverRecord record;
    FakeDbDevice device;
    std::string root;    // login name of uid 0
    std::string second;  // login name of uid 1
};

TEST_F(BiosFingerTest, UidIsVerifiedAgainstTheSlotOfItsBiosUser) {
    qvtest::BiosTable table;
    // Block 0's name is no login name, so it resolves to no uid; uid 0 gets finger 5 through block
    // 1 and uid 1 gets finger 6 through block 2.
    table.SetUser(0, "nobody-else", 2).SetUser(1, root, 5).SetUser(2, second, 6);
    Load(&table, R"([{"finger_id": 5, "user_type": "root"}, {"finger_id": 6, "user_type": "common"}])");
    device.records = {FakeRecord::Index(1), FakeRecord::Index(5), FakeRecord::Index(6)};

    uint64_t slot = 0;
    ASSERT_EQ(Read(0, &slot), 0u);
    EXPECT_EQ(slot, 5u);
    EXPECT_TRUE(Logged("user name: " + root));
    // biosIndex here is 0 although root sits in table block 1, matching the entry's position in
    // bios_fingers.
    EXPECT_TRUE(Logged("biosIndex = 0, fingerIndex = 5"));
    ASSERT_EQ(Read(1, &slot), 0u);
    EXPECT_EQ(slot, 6u);
    EXPECT_TRUE(Logged("biosIndex = 1, fingerIndex = 6"));
}

TEST_F(BiosFingerTest, SerialMismatchIsLoggedAndTheFingerStillUsed) {
    qvtest::BiosTable table;
    table.SetUser(0, root, 5);
    Load(&table, R"([{"finger_id": 5, "user_type": "root"}])");
    // Index 3 comes first so the match is at fpList[1], as the log lines show.
    device.records = {FakeRecord::Index(3), FakeRecord::Index(5)};

    // The fake device's serial differs from the placeholder.
    uint64_t slot = 0;
    ASSERT_EQ(Read(0, &slot), 0u);
    EXPECT_EQ(slot, 5u);
    EXPECT_TRUE(Logged("matched fpList[1].data.fingerIndex = 5, but sn not matched"));
    bool biosDump = false, deviceDump = false;
    for (const qvtest::SyslogLine& line : qvtest::SyslogLines()) {
        // The lengths show the 16-byte placeholder being compared with the 32-byte device serial.
        biosDump |= line.text.find("DATA[ bios sn ] length [ 16 ]: ") != std::string::npos;
        deviceDump |= line.text.find("DATA[ device sn ] length [ 32 ]: ") != std::string::npos;
    }
    EXPECT_TRUE(biosDump);
    EXPECT_TRUE(deviceDump);

    // A device whose serial begins with the placeholder matches.
    const std::vector<unsigned char> placeholder = PlaceholderSerial();
    ASSERT_EQ(placeholder.size(), 16u);
    // Only the first 16 bytes change and the last 16 keep their 0xB0 to 0xBF values, yet the
    // serials now match, so the comparison covers only the placeholder's length.
    std::memcpy(device.info.pbSerialNumber, placeholder.data(), placeholder.size());
    qvtest::SyslogClear();
    ASSERT_EQ(Read(0, &slot), 0u);
    EXPECT_EQ(slot, 5u);
    EXPECT_TRUE(Logged("matched fpList[1].data.fingerIndex = 5"));
    EXPECT_FALSE(Logged("matched fpList[1].data.fingerIndex = 5, but sn not matched"));
}

TEST_F(BiosFingerTest, RefusalsBeforeTheDeviceIsAsked) {
    qvtest::BiosTable table;
    table.SetUser(0, second, 7);
    Load(&table, R"([{"finger_id": 7, "user_type": "common"}])");
    device.records = {FakeRecord::Index(7)};
    uint64_t slot = 0;

    // A login name without BIOS user, and a uid without login name.
    EXPECT_EQ(Read(0, &slot), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(Read(qvtest::UnusedUid(), &slot), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(device.listCalls, 0);

    // Null arguments and a record without device.
    _COSAPI_FPRecord* list = nullptr;
    unsigned long count = 0;
    EXPECT_EQ(tevor_bios_finger_read(nullptr, 1, &list, &count), COSRet::ARGUMENTBAD);
    EXPECT_EQ(tevor_bios_finger_read(record.get(), 1, nullptr, &count), COSRet::ARGUMENTBAD);
    EXPECT_EQ(tevor_bios_finger_read(record.get(), 1, &list, nullptr), COSRet::ARGUMENTBAD);
    // A record whose dev_priv is null is refused like a null argument.
    record->dev_priv = nullptr;
    EXPECT_EQ(tevor_bios_finger_read(record.get(), 1, &list, &count), COSRet::ARGUMENTBAD);
    record->dev_priv = &device;
    EXPECT_EQ(device.listCalls, 0);
    // After all the refusals uid 1 still resolves to slot 7, so they left nothing behind.
    ASSERT_EQ(Read(1, &slot), 0u);
    EXPECT_EQ(slot, 7u);
}

TEST_F(BiosFingerTest, DeviceRecordsDecide) {
    qvtest::BiosTable table;
    table.SetUser(0, root, 5);
    Load(&table, R"([{"finger_id": 5, "user_type": "root"}])");
    uint64_t slot = 0;

    struct Case {
        const char* what;
        std::vector<FakeRecord> records;
        uint32_t listCode;
        uint32_t expected;
    } cases[] = {
        {"no records", {}, 0, COSRet::DEV_DATA_NOT_FOUND},
        {"slot not held", {FakeRecord::Index(4), FakeRecord::Index(6)}, 0, COSRet::DEV_DATA_NOT_FOUND},
        {"template device", {FakeRecord::Data({1, 2, 3}), FakeRecord::Index(5)}, 0, COSRet::NOT_SUPPORTED},
        {"listing fails", {FakeRecord::Index(5)}, COSRet::DEV_STATE_INVALID, COSRet::DEV_STATE_INVALID},
        {"held after a template", {FakeRecord::Index(1), FakeRecord::Data({5}), FakeRecord::Index(5)}, 0, 0},
    };
    for (const Case& c : cases) {
        // Both fields are set on every pass because the device keeps them; without resetting
        // listCode the forced failure would carry into the last case.
        device.records = c.records;
        device.listCode = c.listCode;
        EXPECT_EQ(Read(0, &slot), c.expected) << c.what;
    }
}

TEST_F(BiosFingerTest, ModeOffOrTableAbsent) {
    uint64_t slot = 0;
    device.records = {FakeRecord::Index(5)};

    // No bios_fingers: the framework's database is used.
    Load(nullptr, nullptr);
    bool on = true;
    EXPECT_EQ(tevor_bios_finger_mode(&on), 0u);
    EXPECT_FALSE(on);
    EXPECT_EQ(tevor_bios_check_write(), 0u);
    EXPECT_EQ(Read(0, &slot), COSRet::NOT_SUPPORTED);

    // bios_fingers without a BIOS table: the mode is on, no user has a finger.
    Load(nullptr, R"([{"finger_id": 5, "user_type": "root"}])");
    EXPECT_EQ(tevor_bios_finger_mode(&on), 0u);
    EXPECT_TRUE(on);
    EXPECT_EQ(Read(0, &slot), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(device.listCalls, 0);

    // A table that ends after block 0: the rest reads as zero.
    qvtest::BiosTable table;
    table.SetUser(0, root, 5).SetUser(1, second, 6);
    // The file is cut after kHeader + 300 bytes; uid 1 then has no BIOS user, since second's block
    // lies in the part that reads as zero.
    ASSERT_TRUE(table.WriteTo(biosPath, qvtest::BiosTable::kHeader + 300));
    Load(nullptr, R"([{"finger_id": 5, "user_type": "root"}, {"finger_id": 6, "user_type": "common"}])");
    ASSERT_EQ(Read(0, &slot), 0u);
    EXPECT_EQ(slot, 5u);
    EXPECT_EQ(Read(1, &slot), COSRet::NOT_SUPPORTED);
}

TEST_F(BiosFingerTest, EnrollmentAndDeletionAreRefusedInBiosMode) {
    qvtest::BiosTable table;
    table.SetUser(0, root, 5);
    // An empty array still turns the mode on, because the key alone decides it.
    Load(&table, "[]");
    bool on = false;
    EXPECT_EQ(tevor_bios_finger_mode(&on), 0u);
    EXPECT_TRUE(on);
    EXPECT_EQ(tevor_bios_check_write(), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(tevor_bios_finger_mode(nullptr), COSRet::ARGUMENTBAD);

    // Without a configuration nothing may be written either.
    ConfigManager_SetFilePath(dir.file("missing.json").c_str());
    // The load is expected to fail; afterwards every call reports FILE_NOT_FOUND and the mode
    // reads as off.
    ConfigManager::getInstance()->loadConfig(1);
    EXPECT_EQ(tevor_bios_check_write(), COSRet::FILE_NOT_FOUND);
    EXPECT_EQ(tevor_bios_finger_mode(&on), COSRet::FILE_NOT_FOUND);
    EXPECT_FALSE(on);
    uint64_t slot = 0;
    EXPECT_EQ(Read(0, &slot), COSRet::FILE_NOT_FOUND);
}

TEST_F(BiosFingerTest, FirstMatchWins) {
    // Two BIOS users with finger id 9: the first block's user takes it. Two
    // entries resolving to the same login name: the first entry is used.
    qvtest::BiosTable table;
    // Block 0 takes finger 9 for root and block 1's finger 9 is passed over, so second has no
    // entry; entry 10 also resolves to root, but root keeps entry 9.
    table.SetUser(0, root, 9).SetUser(1, second, 9).SetUser(2, root, 10);
    Load(&table, R"([{"finger_id": 9, "user_type": "root"}, {"finger_id": 10, "user_type": "root"}])");
    device.records = {FakeRecord::Index(9), FakeRecord::Index(10)};
    uint64_t slot = 0;
    ASSERT_EQ(Read(0, &slot), 0u);
    EXPECT_EQ(slot, 9u);
    EXPECT_EQ(Read(1, &slot), COSRet::NOT_SUPPORTED);
}

TEST_F(BiosFingerTest, LargeFingerIdIsLookedUpByItsLowByte) {
    qvtest::BiosTable table;
    table.SetUser(0, root, 44);
    // Finger id 300 is matched in the table by its low byte, 300 & 0xFF = 44, which is block 0's
    // finger, but the device must hold slot 300 itself: with only 44 listed the read fails, and
    // with 300 present the slot is 300.
    Load(&table, R"([{"finger_id": 300, "user_type": "root"}])");
    uint64_t slot = 0;
    device.records = {FakeRecord::Index(44)};
    EXPECT_EQ(Read(0, &slot), COSRet::DEV_DATA_NOT_FOUND);
    device.records = {FakeRecord::Index(44), FakeRecord::Index(300)};
    ASSERT_EQ(Read(0, &slot), 0u);
    EXPECT_EQ(slot, 300u);
}

TEST_F(BiosFingerTest, FeatureListHoldsTheOneBiosFinger) {
    qvtest::BiosTable table;
    table.SetUser(0, root, 5);
    Load(&table, R"([{"finger_id": 5, "user_type": "root"}])");
    device.records = {FakeRecord::Index(2), FakeRecord::Index(5)};

    feature_info* list = nullptr;
    // Only the resolved BIOS finger appears, named finger_<uid>_<index> with index 0; slot 2 on
    // the device is left out.
    ASSERT_EQ(tevor_bios_read_infolist(record.get(), 0, &list), 0u);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->next, nullptr);
    EXPECT_EQ(list->uid, 0);
    EXPECT_EQ(list->index, 0);
    EXPECT_STREQ(list->index_name, "finger_0_0");
    EXPECT_STREQ(list->driver, record->device_name);
    const std::vector<unsigned char> stored = SampleBytes(list);
    ASSERT_EQ(stored.size(), sizeof(_db_store_data));
    // The sample is a base64-encoded _db_store_data: byte 40 holds the record type and bytes 45 to
    // 48 hold the index high byte first, so slot 5 reads {0, 0, 0, 5}.
    EXPECT_EQ(stored[40], COSAPI_FPDATA_INDEX);
    EXPECT_EQ(std::vector<unsigned char>(stored.begin() + 45, stored.begin() + 49),
              (std::vector<unsigned char>{0, 0, 0, 5}));
    bio_sto_free_feature_info_list(list);

    // Failures leave no list.
    list = reinterpret_cast<feature_info*>(1);
    EXPECT_EQ(tevor_bios_read_infolist(record.get(), 1, &list), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(tevor_bios_read_infolist(record.get(), 0, nullptr), COSRet::ARGUMENTBAD);
}

TEST_F(BiosFingerTest, RecordsBecomeEntriesInReverseOrder) {
    const int uid = 1234;
    _COSAPI_FPRecord* records = nullptr;
    ASSERT_EQ(COSAPI_NewFPRecord(3, &records), 0u);
    COSAPI_InitFPRecord_Index(&records[0], 11);
    COSAPI_InitFPRecord_Index(&records[1], 12);
    const unsigned char tmpl[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};
    COSAPI_InitFPRecord_Data(&records[2], tmpl, sizeof(tmpl));

    feature_info* list = nullptr;
    // Entries come out in reverse: record 2 (the template) first with index 2, so the names run
    // finger_1234_2 to finger_1234_0.
    ASSERT_EQ(tevor_bios_records_2_infolist(record.get(), uid, records, 3, &list), 0u);
    std::vector<const feature_info*> entries;
    for (const feature_info* e = list; e != nullptr; e = e->next) entries.push_back(e);
    ASSERT_EQ(entries.size(), 3u);
    const char* names[] = {"finger_1234_2", "finger_1234_1", "finger_1234_0"};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(entries[k]->uid, uid);
        EXPECT_EQ(entries[k]->index, static_cast<int>(2 - k));
        EXPECT_STREQ(entries[k]->index_name, names[k]);
    }
    std::vector<unsigned char> first = SampleBytes(entries[0]);
    ASSERT_EQ(first.size(), sizeof(_db_store_data));
    EXPECT_EQ(first[40], COSAPI_FPDATA_DATA);
    // A template's bytes start at offset 45 just as an index's do, here all five of them.
    EXPECT_EQ(std::vector<unsigned char>(first.begin() + 45, first.begin() + 50),
              std::vector<unsigned char>(tmpl, tmpl + sizeof(tmpl)));
    std::vector<unsigned char> last = SampleBytes(entries[2]);
    ASSERT_EQ(last.size(), sizeof(_db_store_data));
    // Byte 48 is the low byte of the big-endian index, so record 0's index 11 shows there.
    EXPECT_EQ(last[48], 11);
    bio_sto_free_feature_info_list(list);

    // An entry that cannot be built drops the ones built before it.
    COSAPI_FreeFPRecord(&records[2]);  // kind 0
    list = reinterpret_cast<feature_info*>(1);
    EXPECT_EQ(tevor_bios_records_2_infolist(record.get(), uid, records, 3, &list), COSRet::ARGUMENTBAD);
    EXPECT_EQ(list, nullptr);

    // Null input or output.
    list = reinterpret_cast<feature_info*>(1);
    EXPECT_EQ(tevor_bios_records_2_infolist(record.get(), uid, nullptr, 1, &list), COSRet::ARGUMENTBAD);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(tevor_bios_records_2_infolist(record.get(), uid, records, 1, nullptr), COSRet::ARGUMENTBAD);

    // No records: an empty list.
    ASSERT_EQ(tevor_bios_records_2_infolist(record.get(), uid, records, 0, &list), 0u);
    EXPECT_EQ(list, nullptr);
    COSAPI_DeleteFPRecord(records, 3);
}

TEST_F(BiosFingerTest, VerifyResultsBecomeEntries) {
    _COSAPI_VerifyFPResult* results = nullptr;
    ASSERT_EQ(COSAPI_NewVerifyFPResult(2, &results), 0u);
    COSAPI_InitFPRecord_Index(&results[0].record, 5);
    results[0].score = 90;
    COSAPI_InitFPRecord_Index(&results[1].record, 6);

    feature_info* list = nullptr;
    // Each result's record becomes an entry in reverse order, finger_7_1 holding slot 6 first; the
    // score is not reflected in what is checked.
    ASSERT_EQ(tevor_bios_verify_results_2_infolist(record.get(), 7, results, 2, &list), 0u);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->next, nullptr);
    EXPECT_EQ(list->next->next, nullptr);
    EXPECT_STREQ(list->index_name, "finger_7_1");
    EXPECT_EQ(SampleBytes(list)[48], 6);
    EXPECT_STREQ(list->next->index_name, "finger_7_0");
    EXPECT_EQ(SampleBytes(list->next)[48], 5);
    bio_sto_free_feature_info_list(list);

    list = reinterpret_cast<feature_info*>(1);
    // Null results are refused, and the output is still set to null.
    EXPECT_EQ(tevor_bios_verify_results_2_infolist(record.get(), 7, nullptr, 2, &list), COSRet::ARGUMENTBAD);
    EXPECT_EQ(list, nullptr);
    COSAPI_DeleteVerifyFPResult(results, 2);
}

}  // namespace
