/*
 * Exercises the driver's status setters, its notify-text lookup, the enroll callback and finisher,
 * the verify, identify and search callbacks with their finisher, and the BIOS-finger result list,
 * all against one framework driver record. CallbacksTest installs a device resolver that casts the
 * record's dev_priv straight to TevorDbDevice*, so the fixture's FakeDevice supplies both the
 * database device and the enrollment state. Most tests follow one order: Running sets a running
 * status with no result or notify, a callback or finisher is called with a context whose header
 * holds the record, a finished flag and a code, then ReadRecordStatus compares the record's
 * (status, result, notify) triple and the return value. Tests that store or look up entries run in
 * a private namespace with a fresh framework database. Tests that need configuration write JSON to
 * a temp directory and point the process-wide ConfigManager at it, which TearDown undoes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "capture/syslog_capture.h"
#include "devices/deviceConfig/ConfigManager.h"
#include "devices/deviceConfig/ConfigManager_internal.h"
#include "fake_db_device.h"
#include "framework_db.h"
#include "namespace_util.h"
#include "temp_dir.h"
#include "tevor_bios_finger.h"
#include "tevor_callbacks.h"
#include "tevor_database.h"
#include "tevor_database_internal.h"

namespace {

using qvtest::FakeRecord;
using qvtest::IndexBytes;
using qvtest::Rec;
using qvtest::ReadRecordStatus;
using qvtest::RecordStatus;

// The device behind the record: database device and enrollment state.
class FakeDevice : public qvtest::FakeDbDevice, public TevorEnrollState {
public:
    // The callbacks read enrollment state through these overrides, so setting enrolling and
    // progress on the fixture's device is how a test makes notify texts switch to their percentage
    // formats.
    bool isOPEnroll() const override { return enrolling; }
    uint64_t getEnrollProgress() const override { return progress; }

    // Plain values set directly by tests; progress is what a progress format prints, e.g. 40
    // renders as "40%" through the %zd conversion.
    bool enrolling = false;
    uint64_t progress = 0;
};

// Verify results owned by the test, matched records by index.
struct Results {
    // One verify result per index given to the constructor, in the same order, each with score 90.
    std::vector<_COSAPI_VerifyFPResult> list;
    // Each entry is value-initialised first so any field the record init does not touch stays
    // zero.
    explicit Results(const std::vector<uint64_t>& indexes) : list(indexes.size()) {
        for (size_t i = 0; i < indexes.size(); ++i) {
            list[i] = {};
            COSAPI_InitFPRecord_Index(&list[i].record, indexes[i]);
            list[i].score = 90;
        }
    }
    // data() and count() are passed straight to the callbacks as the result array and its length,
    // so the Results object must outlive those calls.
    const _COSAPI_VerifyFPResult* data() const { return list.data(); }
    unsigned long count() const { return list.size(); }
};

// A stored sample of an index record, built without the bridge.
std::string CallbacksIndexSample(uint32_t index, const uint8_t* serial) {
    // Lays out a stored index sample by hand: 30765 zero bytes, byte 0 set to 1, the 32-byte
    // serial at offsets 8..39, byte 40 set to 1 (the value an enrolled index record gets), byte 41
    // set to 4, and the four index bytes at 45..48, then Base64 as the framework stores samples;
    // serial must point to at least 32 bytes.
    std::vector<unsigned char> b(30765, 0);
    b[0] = 1;
    for (int i = 0; i < 32; ++i) b[8 + i] = serial[i];
    b[40] = 1;
    b[41] = 4;
    std::vector<unsigned char> idx = IndexBytes(index);
    for (int i = 0; i < 4; ++i) b[45 + i] = idx[i];
    return qvtest::FrameworkBase64Encode(b);
}

// Renders each byte as two lower-case hex digits, e.g. {0x0b, 0xff} gives "0bff"; pair has room
// for the two digits and the terminator snprintf writes.
std::string HexOf(const std::vector<unsigned char>& bytes) {
    std::string s;
    char pair[3];
    for (unsigned char c : bytes) {
        snprintf(pair, sizeof(pair), "%02x", c);
        s += pair;
    }
    return s;
}

// The extra text is spliced in after the last field and before the closing brace, so it must begin
// with a comma, as in `, "bios_fingers": []`; the default empty string leaves the JSON as it is.
std::string CallbacksConfigText(const char* extra = "") {
    return std::string(R"({
  "hw_type": "uart",
  "usb_id_table": [],
  "driver_config": {"device_name": "quorvenix-k775", "full_name": "Quorvenix K775",
                    "biotype": 0, "stotype": 0, "eigtype": 0, "vertype": 0, "idtype": 0, "bustype": 0},
  "support_pids": [],
  "support_cos_types": [{"cos_type": 211, "sn_binding": 0, "max_user_record_count": 10, "max_total_record_count": 0}],
  "operation_logs": [],
  "uart_baudrate": 115200,
  "uart_paths": ["/dev/ttyS1"])") +
           extra + "\n}";
}

// Fixture shared by every test: one driver record, one fake device, a temp directory for config
// files and two uids.
class CallbacksTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The device reference names the test's device, not a device object.
        tevor_db_set_device_resolver([](void* p) -> TevorDbDevice* { return static_cast<TevorDbDevice*>(p); });
        // dev_priv must hold the TevorDbDevice subobject rather than &device itself, because the
        // resolver casts the void pointer straight back to TevorDbDevice* and FakeDevice has two
        // bases.
        record->dev_priv = static_cast<TevorDbDevice*>(&device);
        // otherUid starts its search past uid, so identify tests can tell two owners apart.
        uid = qvtest::UnusedUid(41000);
        otherUid = qvtest::UnusedUid(uid + 1);
        // Clearing the captured syslog lets log assertions see only lines written by this test.
        qvtest::SyslogClear();
    }
    // The resolver is cleared so nothing resolves through this fixture's device after it is
    // destroyed; the config is reloaded only when a test pointed ConfigManager at its own file,
    // returning the process-wide singleton to its default path for the next test.
    void TearDown() override {
        tevor_db_set_device_resolver(nullptr);
        if (configLoaded) {
            ConfigManager_SetFilePath(nullptr);
            ConfigManager::getInstance()->loadConfig(1);
        }
    }

    // The operation is running: its status, no result, no notify id.
    void Running(int status) { tevor_set_outcome(record.get(), status, 0, 0); }

    // configLoaded is set before loadConfig so TearDown restores the default even when the load
    // assertion fails; loadConfig must return 0 for the test to go on.
    void UseConfig(const std::string& text) {
        ASSERT_TRUE(qvtest::WriteTextFile(configDir.file("quorvenix-k775.json"), text));
        ConfigManager_SetFilePath(configDir.file("quorvenix-k775.json").c_str());
        configLoaded = true;
        ASSERT_EQ(0u, ConfigManager::getInstance()->loadConfig(1));
    }

    // Runs body in a private namespace with a fresh framework database.
    void InDatabase(const std::function<void()>& body) {
        // why collects the helper's reason for failing and is printed with the failed expectation.
        std::string why;
        EXPECT_TRUE(qvtest::RunWithFrameworkDatabase(body, &why)) << why;
    }

    // record owns the bio_dev the setters and callbacks write to; get() yields the pointer passed
    // to each of them.
    qvtest::FrameworkDriverRecord record;
    FakeDevice device;
    qvtest::TempDir configDir;
    bool configLoaded = false;
    int uid = 0;
    int otherUid = 0;
};

// ---------------------------------------------------------------------------
// Framework setters

TEST_F(CallbacksTest, FrameworkRelativeSettersKeepTheRunningHundreds) {
    // What the installed framework does with its relative setters.
    bio_set_dev_status(record.get(), 201);
    // Under running status 201 the framework setter keeps the running hundred and adds each
    // value's last two digits: status 0 gives 200, and result and notify 202 give 202.
    bio_set_all_status(record.get(), 0, 202, 202);
    EXPECT_EQ((RecordStatus{200, 202, 202}), ReadRecordStatus(record.get()));

    bio_set_dev_status(record.get(), 301);
    // Under 301 the notify id 1008 keeps only its last two digits, 300 + 8 = 308, so ids above 999
    // do not survive these setters.
    bio_set_all_status(record.get(), 0, 302, 1008);
    EXPECT_EQ((RecordStatus{300, 302, 308}), ReadRecordStatus(record.get()));

    // With device status 0 there is no hundred to keep: result 402 reads back as 2 and notify 1041
    // as 41.
    bio_set_dev_status(record.get(), 0);
    bio_set_ops_result(record.get(), 402);
    bio_set_notify_mid(record.get(), 1041);
    EXPECT_EQ((RecordStatus{0, 2, 41}), ReadRecordStatus(record.get()));

    // The device status setter stores the value as given.
    bio_set_dev_status(record.get(), 601);
    bio_set_dev_status(record.get(), 2);
    EXPECT_EQ(2, bio_get_dev_status(record.get()));
}

// Every case starts from a running status with result 55 and notify 1033, so a field a setter left
// unwritten would show up in the expectation.
TEST_F(CallbacksTest, SettersStoreExactlyTheCodesGiven) {
    struct Case {
        int running;
        RecordStatus outcome;
    };
    // Cases pair running statuses with outcomes in other hundreds, notify ids above 999 such as
    // 1008 and 1091, and a status of 201 set over a running status of 0: the combinations the
    // framework setters rewrite.
    const Case cases[] = {
        {201, {0, 202, 202}}, {201, {0, 200, 200}}, {301, {0, 302, 1008}}, {401, {0, 402, 402}},
        {601, {0, 603, 603}}, {801, {0, 801, 801}}, {101, {0, 100, 100}},  {0, {201, 0, 1091}},
    };
    for (const Case& c : cases) {
        tevor_set_outcome(record.get(), c.running, 55, 1033);
        // tevor_set_outcome writes all three fields as given, so 1008 stays 1008 under a running
        // 301, where bio_set_all_status gave 308.
        tevor_set_outcome(record.get(), c.outcome.status, c.outcome.result, c.outcome.notify);
        EXPECT_EQ(c.outcome, ReadRecordStatus(record.get())) << "running " << c.running;

        tevor_set_outcome(record.get(), c.running, 55, 1033);
        // tevor_set_status_result leaves the notify id alone, so 1033 from the line before
        // survives.
        tevor_set_status_result(record.get(), c.outcome.status, c.outcome.result);
        EXPECT_EQ((RecordStatus{c.outcome.status, c.outcome.result, 1033}), ReadRecordStatus(record.get()));

        // Each of these two setters changes only its own field; the result still holds what
        // tevor_set_status_result wrote.
        tevor_set_dev_status(record.get(), c.running);
        tevor_set_notify(record.get(), 1094);
        EXPECT_EQ((RecordStatus{c.running, c.outcome.result, 1094}), ReadRecordStatus(record.get()));
    }
}

// ---------------------------------------------------------------------------
// Notify texts

struct TextCase {
    int id;
    // Text expected whenever no enrollment runs, and also during one when progress is empty.
    const char* plain;
    std::vector<const char*> progress;  // formats while an enrollment runs
};

// Several ids share these texts, so they are named once and reused in the table.
const char kPress[] = "请按压传感器";
const char kPartial[] = "图像不全，请按压传感器中心区域";
const char kRedundant[] = "图像重复过多，请平移手指以更换采集区域";
// Three formats for the ids whose enrollment text is picked among variants; 1041 and 1092 accept
// any of them.
const std::vector<const char*> kGood = {"%zd%%\n很好，请继续放下和抬起手指", "%zd%%\n很好，每次触摸时移动一下你的手指",
                                        "%zd%%\n很好，请继续录入"};

// Lists ids 1005 through 1094 in ascending order with no gaps;
// NotifyTextOfEveryIdOutsideAnEnrollment asserts both the count of 90 and that order, so an entry
// added or removed must keep the run contiguous.
const std::vector<TextCase>& TextCases() {
    static const std::vector<TextCase> cases = {
        {1005, "成功", {}},
        {1006, "未知错误", {}},
        {1007, "参数错误", {}},
        {1008, "通信错误", {}},
        {1009, "权限错误", {}},
        {1010, "文件未找到", {}},
        {1011, "加载第三方库失败", {}},
        {1012, "初始化第三方库失败", {}},
        {1013, "缓冲区过小", {}},
        {1014, "内存不足", {}},
        {1015, "设备连接失败", {}},
        {1016, "互斥量错误", {}},
        {1017, "不支持的操作", {}},
        {1018, "指令无效", {}},
        {1019, "传入数据无效", {}},
        {1020, "设备返回数据无效", {}},
        {1021, "注册失败", {}},
        {1022, "设备枚举失败", {}},
        {1023, "设备名称过长", {}},
        {1024, "设备名称解析失败", {}},
        {1025, "设备类型无效", {}},
        {1026, "输入缓冲区不足", {}},
        {1027, "固件类型不支持", {}},
        {1028, "磁盘格式化失败", {}},
        {1029, "函数未实现", {}},
        {1030, "密码操作错误", {}},
        {1031, "操作超时", {}},
        {1032, kPress, {"%zd%%\n请按压传感器"}},
        {1033, "设备忙", {}},
        {1034, "函数无效", {}},
        {1035, "验证指纹失败", {}},
        {1036, "按压过短，请稳定放置手指", {"%zd%%\n按压过短，请稳定放置手指"}},
        {1037, kPartial, {"%zd%%\n图像不全，请按压传感器中心区域"}},
        {1038, "按压过短，请再次按压", {"%zd%%\n按压过短，请再次按压"}},
        {1039, "图像不佳，请清洁手指或传感器", {"%zd%%\n图像不佳，请清洁手指或传感器"}},
        {1040, kRedundant, {"%zd%%\n图像重复过多，请平移手指以更换采集区域"}},
        {1041, kPress, kGood},
        {1042, kRedundant, {"%zd%%\n图像重复过多，请平移手指以更换采集区域"}},
        {1043, "存储已满", {}},
        {1044, "传感器错误", {}},
        {1045, "存储错误", {}},
        {1046, "PIN码验证失败", {}},
        {1047, "操作取消", {}},
        {1048, "权限错误", {}},
        {1049, "PIN码已死锁", {}},
        {1050, "设备状态错误", {}},
        {1051, "BIO_DEV_RUN_COMMAND_FAIL", {}},
        {1052, "BIO_DEV_AUTH_FAIL", {}},
        {1053, "BIO_DEV_PIN_CONFIRM_FAIL", {}},
        {1054, "BIO_DEV_CHECKDATA_FAIL", {}},
        {1055, "BIO_DEV_DEV_OPERATING", {}},
        {1056, "BIO_DEV_PIN_UNINIT", {}},
        {1057, "BIO_DEV_ALREADY_AVAILABLE", {}},
        {1058, "BIO_DEV_DATA_NOT_FOUND", {}},
        {1059, "BIO_DATA_LEN_ERROR", {}},
        {1060, "BIO_BASEAPI_INVALID", {}},
        {1061, "BIO_DEV_TYPE_UNSUPPORT", {}},
        {1062, "BIO_CMD_COMPOSER_INVALID", {}},
        {1063, "BIO_DEV_STRUCT_INVALID", {}},
        {1064, "BIO_DEV_P1P2_INVALID", {}},
        {1065, "BIO_DEV_LE_INVALID", {}},
        {1066, "BIO_SM_OBJ_ERROR", {}},
        {1067, "BIO_APP_NOT_OPEN", {}},
        {1068, "BIO_APP_EXISTS", {}},
        {1069, "BIO_APP_REOPEN", {}},
        {1070, "BIO_APP_NOT_FOUND", {}},
        {1071, "BIO_SYM_KEY_NOT_FOUND", {}},
        {1072, "BIO_APP_MUTLIOPEN_ERROR", {}},
        {1073, "BIO_CONT_NOT_FOUND", {}},
        {1074, "BIO_FILE_EXISTS", {}},
        {1075, "BIO_CONT_KEYPAIR_NOT_FOUND", {}},
        {1076, "BIO_CERT_NOT_FOUND", {}},
        {1077, "BIO_DATA_WRITE_ERROR", {}},
        {1078, "BIO_ASYM_VERIFY_ERROR", {}},
        {1079, "BIO_SESSKEY_ALG_INVALID", {}},
        {1080, "BIO_ASYM_ENC_ERROR", {}},
        {1081, "BIO_ASYM_DEC_ERROR", {}},
        {1082, "BIO_ASYM_SIG_ERROR", {}},
        {1083, "BIO_HASH_ALG_INVALID", {}},
        {1084, "BIO_NEED_MORE_DATA", {}},
        {1085, "BIO_KEY_NOT_FOUND", {}},
        {1086, "BIO_FILE_OFFSET_OVERFLOW", {}},
        {1087, "BIO_KEYAGREE_DATA_GEN_ERROR", {}},
        {1088, "BIO_KEYAGREE_ERROR", {}},
        {1089, "BIO_CON_EXISTS", {}},
        {1090, "BIO_FILE_SIZE_OVERFLOW", {}},
        {1091, "正在打开设备", {}},
        {1092, kPress, kGood},
        {1093, kPartial, {"%zd%%\n图像不全，请按压传感器中心区域"}},
        {1094, "按压的指纹与已有的指纹模板重复", {}},
    };
    return cases;
}

// The text is fetched right after tevor_set_notify, so it reflects that id and the device's
// enrollment state at this moment; a null pointer becomes the literal "(null)" so expectations can
// compare strings.
std::string NoticeText(bio_dev* record, int id) {
    tevor_set_notify(record, id);
    const char* text = ops_get_notify_mid_mesg(record);
    return text == nullptr ? "(null)" : text;
}

// Renders a progress format the way the driver's %zd expects, passing progress as ssize_t; e.g.
// "%zd%%\n..." with 40 gives "40%\n...".
std::string Formatted(const char* format, uint64_t progress) {
    char buffer[512];
    snprintf(buffer, sizeof(buffer), format, static_cast<ssize_t>(progress));
    return buffer;
}

// Each id is checked twice: with a device that is not enrolling, where progress 40 must be
// ignored, and with dev_priv null, where there is no device to ask; dev_priv is put back so the
// next iteration finds the device.
TEST_F(CallbacksTest, NotifyTextOfEveryIdOutsideAnEnrollment) {
    // The size and the consecutive ids guard the table itself, not only the driver.
    ASSERT_EQ(90u, TextCases().size());
    int expectedId = 1005;
    for (const TextCase& c : TextCases()) {
        ASSERT_EQ(expectedId++, c.id);
        // With a device that does not enroll, and with no device at all.
        device.enrolling = false;
        device.progress = 40;
        EXPECT_EQ(c.plain, NoticeText(record.get(), c.id)) << c.id;
        record->dev_priv = nullptr;
        EXPECT_EQ(c.plain, NoticeText(record.get(), c.id)) << c.id;
        record->dev_priv = static_cast<TevorDbDevice*>(&device);
    }
}

// Progress 0, 40 and 100 cover both ends of the percentage and a middle value.
TEST_F(CallbacksTest, NotifyTextOfEveryIdDuringAnEnrollment) {
    device.enrolling = true;
    for (uint64_t progress : {0ull, 40ull, 100ull}) {
        device.progress = progress;
        for (const TextCase& c : TextCases()) {
            std::string text = NoticeText(record.get(), c.id);
            // Ids without progress formats keep their plain text even while enrolling.
            if (c.progress.empty()) {
                EXPECT_EQ(c.plain, text) << c.id;
                continue;
            }
            // For ids with several formats the pick may be any of them, so the text is checked
            // against the set of every allowed rendering; at 40, id 1041 accepts three strings.
            std::set<std::string> allowed;
            for (const char* format : c.progress) allowed.insert(Formatted(format, progress));
            EXPECT_EQ(1u, allowed.count(text)) << c.id << ": " << text;
        }
    }

    // A fixed expectation beside the table loop, so the table and the driver cannot agree on a
    // wrong format.
    device.progress = 40;
    EXPECT_EQ("40%\n按压过短，请稳定放置手指", NoticeText(record.get(), 1036));
}

// Seeds rand(), records the next 8 values, reseeds with the same seed and makes 300 lookups; if
// any lookup drew from or reseeded the process generator, the 8 values drawn afterwards would
// differ from the recorded ones.
TEST_F(CallbacksTest, ProgressTextsArePickedWithoutTouchingTheProcessGenerator) {
    device.enrolling = true;
    device.progress = 60;
    std::set<std::string> allowed;
    for (const char* format : kGood) allowed.insert(Formatted(format, 60));

    // The process-wide generator belongs to the host: its sequence stays as seeded.
    srand(4242);
    std::vector<int> expected;
    for (int i = 0; i < 8; ++i) expected.push_back(rand());
    srand(4242);
    std::set<std::string> seen;
    // The 300 lookups of id 1041 must give only allowed renderings of progress 60 and, by the end,
    // all three of them.
    for (int i = 0; i < 300; ++i) {
        std::string text = NoticeText(record.get(), 1041);
        EXPECT_EQ(1u, allowed.count(text)) << text;
        seen.insert(text);
    }
    std::vector<int> after;
    for (int i = 0; i < 8; ++i) after.push_back(rand());
    EXPECT_EQ(expected, after);
    // Every variant comes up.
    EXPECT_EQ(allowed, seen);
}

TEST_F(CallbacksTest, NoNotifyTextOutsideTheTable) {
    // Ids just below and above the table (1004, 1095), small framework codes and negatives all
    // give no text, and a null record gives null.
    for (int id : {1004, 1095, 6, 4, 0, -1, 200, 302, 2000}) EXPECT_EQ("(null)", NoticeText(record.get(), id)) << id;
    EXPECT_EQ(nullptr, ops_get_notify_mid_mesg(nullptr));
}

TEST_F(CallbacksTest, StatusAndResultTextsAreNull) {
    // Every combination tried here yields null for the status and result texts, both with a record
    // and without one.
    for (int status : {0, 201, 302, 1001}) {
        tevor_set_outcome(record.get(), status, status, 1005);
        EXPECT_EQ(nullptr, ops_get_dev_status_mesg(record.get()));
        EXPECT_EQ(nullptr, ops_get_ops_result_mesg(record.get()));
    }
    EXPECT_EQ(nullptr, ops_get_dev_status_mesg(nullptr));
    EXPECT_EQ(nullptr, ops_get_ops_result_mesg(nullptr));
}

// The first caller's pointer is taken at progress 40, then another thread asks at progress 70;
// after join the first pointer must still read the 40 text, so the two callers cannot be handed
// the same storage.
TEST_F(CallbacksTest, NotifyTextStaysValidWhileAnotherThreadAsks) {
    device.enrolling = true;
    device.progress = 40;
    tevor_set_notify(record.get(), 1036);
    const char* mine = ops_get_notify_mid_mesg(record.get());
    ASSERT_NE(nullptr, mine);
    std::string theirs;
    std::thread other([&] {
        device.progress = 70;
        const char* text = ops_get_notify_mid_mesg(record.get());
        theirs = text == nullptr ? "" : text;
    });
    // join comes before either string is read, so the thread's writes to progress and theirs are
    // visible here.
    other.join();
    EXPECT_EQ("40%\n按压过短，请稳定放置手指", std::string(mine));
    EXPECT_EQ("70%\n按压过短，请稳定放置手指", theirs);
}

// ---------------------------------------------------------------------------
// Enroll callback

struct EnrollCase {
    // The engine state passed to the callback as its first argument.
    uint32_t state;
    RecordStatus expected;  // after starting from (201, 0, 0)
    // Whether the callback marks the operation finished; finished cases also store the state as
    // the op code.
    bool finished;
};

// Non-final states keep running 201 and result 0 and only set a notify id, where 0 means the
// notify Running cleared is left as it is. Final states end with status 0 and result 202, 203 or
// 204, some with a notify of their own, e.g. DEV_STORAGE_FULL gives (0, 202, 1043).
TEST_F(CallbacksTest, EnrollCallbackTable) {
    const EnrollCase cases[] = {
        {COSRet::DEV_WAITING, {201, 0, 1032}, false},
        {COSRet::DEV_FP_NOT_FULL_FINGER, {201, 0, 1037}, false},
        {COSRet::DEV_FP_REDUNDANT, {201, 0, 1040}, false},
        {COSRet::DEV_FP_GOOD_FINGER, {201, 0, 1041}, false},
        {COSRet::DEV_FP_NOT_FULL_FINGER_ACCEPT, {201, 0, 1093}, false},
        {COSRet::DEV_FP_SIMILAR, {201, 0, 1042}, false},
        {COSRet::DEV_FP_NO_FINGER, {201, 0, 0}, false},
        {COSRet::DEV_FP_BAD_IMAGE, {201, 0, 0}, false},
        {COSRet::DEV_FP_WAIT_FINGEROFF, {201, 0, 0}, false},
        {COSRet::DEV_FP_NO_FINGER_FEATURE, {201, 0, 0}, false},
        {COSRet::DEV_OP_CANCEL, {0, 203, 203}, true},
        {COSRet::DEV_TIMEOUT, {0, 204, 204}, true},
        {COSRet::DEV_STATE_INVALID, {0, 202, 202}, true},
        {COSRet::UNKOWN, {0, 202, 202}, true},
        {COSRet::COMMUNICATE_FAIL, {0, 202, 202}, true},
        {COSRet::DEV_FP_COMMON_ERROR, {0, 202, 202}, true},
        {COSRet::HOST_MEMORY, {0, 202, 202}, true},
        {COSRet::DEV_STORAGE_FULL, {0, 202, 1043}, true},
        {TEVOR_FINGER_ALREADY_ENROLLED, {0, 202, 1094}, true},
    };
    for (const EnrollCase& c : cases) {
        Running(201);
        // Header {record, finished, code}, then uid, finger index and finger name; index and name
        // are what a successful enroll stores as the entry's index and index_name.
        tevor_enroll_context ctx{{record.get(), false, 0}, uid, 3, "finger"};
        // The callback returns 0 for every state here; with a null record no state reaches the
        // storing path.
        EXPECT_EQ(0, tevor_enroll_callback(static_cast<int>(c.state), 40, nullptr, &ctx)) << std::hex << c.state;
        EXPECT_EQ(c.expected, ReadRecordStatus(record.get())) << std::hex << c.state;
        EXPECT_EQ(c.finished, ctx.op.finished) << std::hex << c.state;
        // Once finished, the finisher hands back the code the callback stored.
        if (c.finished) {
            EXPECT_EQ(c.state, ctx.op.code);
            EXPECT_EQ(c.state, tevor_enroll_finish(c.state, &ctx));
        }
    }
}

TEST_F(CallbacksTest, EnrollCallbackLogsItsArguments) {
    Running(201);
    tevor_enroll_context ctx{{record.get(), false, 0}, uid, 3, "finger"};
    // The log line prints the state in hex, progress in decimal and the record pointer, here null
    // as 0x0; the expected text is DEV_FP_GOOD_FINGER as the driver formats it.
    tevor_enroll_callback(static_cast<int>(COSRet::DEV_FP_GOOD_FINGER), 36, nullptr, &ctx);
    bool found = false;
    for (const auto& line : qvtest::SyslogLines())
        found = found || line.text.find("devStatus = 0x80000024, progress = 36, newRecord = 0x0") != std::string::npos;
    EXPECT_TRUE(found);
}

TEST_F(CallbacksTest, NullContextSetsNothing) {
    // The record starts at (301, 0, 1091), so any write by a refused call would show; a null
    // context and a context whose header has no record are both refused with ARGUMENTBAD.
    Running(301);
    tevor_set_notify(record.get(), 1091);
    tevor_enroll_context noRecord{{nullptr, false, 0}, uid, 1, "finger"};
    EXPECT_EQ(static_cast<int>(COSRet::ARGUMENTBAD), tevor_enroll_callback(0, 100, nullptr, nullptr));
    EXPECT_EQ(static_cast<int>(COSRet::ARGUMENTBAD), tevor_enroll_callback(0x80000029, 1, nullptr, &noRecord));
    // The three verify-family callbacks share one signature, so the same refusals are checked over
    // each, with a zero state and a nonzero one.
    for (tevor_verify_callback_t cb : {tevor_verify_callback, tevor_identify_callback, tevor_search_callback}) {
        EXPECT_EQ(static_cast<int>(COSRet::ARGUMENTBAD), cb(0, 1, nullptr, 0, nullptr));
        EXPECT_EQ(static_cast<int>(COSRet::ARGUMENTBAD), cb(0x8000001B, 0, nullptr, 0, nullptr));
    }
    EXPECT_EQ(COSRet::ARGUMENTBAD, tevor_enroll_finish(0x80000029, nullptr));
    EXPECT_EQ(COSRet::ARGUMENTBAD, tevor_verify_finish(tevor_verify_callback, 0x80000029, nullptr));
    // Nothing was written by any refused call, and the context without a record was not marked
    // finished.
    EXPECT_EQ((RecordStatus{301, 0, 1091}), ReadRecordStatus(record.get()));
    EXPECT_FALSE(noRecord.op.finished);
}

// When the engine returns without any callback having finished the operation, tevor_enroll_finish
// writes the outcome itself; codes that are no outcome, OK with no record reported among them, end
// as UNKOWN with result 202, and every case marks the context finished.
TEST_F(CallbacksTest, EnrollFinishReportsPathsThatReachedNoCallback) {
    struct Case {
        uint32_t engineCode;
        RecordStatus expected;
        uint32_t code;
    };
    const Case cases[] = {
        // A capture already started; a failure or a stop inside the duplicate
        // check; the module finishing during the check; a press state answered.
        {COSRet::DEV_STATE_INVALID, {0, 202, 202}, COSRet::DEV_STATE_INVALID},
        {COSRet::COMMUNICATE_FAIL, {0, 202, 202}, COSRet::COMMUNICATE_FAIL},
        {COSRet::DEV_OP_CANCEL, {0, 203, 203}, COSRet::DEV_OP_CANCEL},
        {COSRet::UNKOWN, {0, 202, 202}, COSRet::UNKOWN},
        {COSRet::DEV_FP_GOOD_FINGER, {0, 202, 202}, COSRet::UNKOWN},
        {COSRet::DEV_WAITING, {0, 202, 202}, COSRet::UNKOWN},
        // An engine answering success without a reported record.
        {COSRet::OK, {0, 202, 202}, COSRet::UNKOWN},
    };
    for (const Case& c : cases) {
        Running(201);
        tevor_enroll_context ctx{{record.get(), false, 0}, uid, 3, "finger"};
        // e.g. DEV_WAITING reaching the finisher directly takes the record from (201, 0, 0) to (0,
        // 202, 202) and returns UNKOWN.
        EXPECT_EQ(c.code, tevor_enroll_finish(c.engineCode, &ctx)) << std::hex << c.engineCode;
        EXPECT_EQ(c.expected, ReadRecordStatus(record.get())) << std::hex << c.engineCode;
        EXPECT_TRUE(ctx.op.finished);
    }

    // An outcome already reported is left alone.
    Running(201);
    tevor_enroll_context ctx{{record.get(), false, 0}, uid, 3, "finger"};
    // The timeout callback finishes the operation with (0, 204) and code DEV_TIMEOUT; the notify
    // id is then changed by hand to show the finisher writes nothing more.
    tevor_enroll_callback(static_cast<int>(COSRet::DEV_TIMEOUT), 55, nullptr, &ctx);
    tevor_set_notify(record.get(), 1047);
    // The later engine code DEV_OP_CANCEL is ignored: the stored DEV_TIMEOUT comes back and the
    // record keeps 1047 rather than getting 203.
    EXPECT_EQ(COSRet::DEV_TIMEOUT, tevor_enroll_finish(COSRet::DEV_OP_CANCEL, &ctx));
    EXPECT_EQ((RecordStatus{0, 204, 1047}), ReadRecordStatus(record.get()));
}

TEST_F(CallbacksTest, EnrollSuccessWithoutRecordIsAFailure) {
    Running(201);
    tevor_enroll_context ctx{{record.get(), false, 0}, uid, 3, "finger"};
    // State 0 is success, but with no record there is nothing to store, so the callback refuses
    // with ARGUMENTBAD and records (0, 202, 202); the finisher returns that refusal over the
    // engine's OK.
    EXPECT_EQ(static_cast<int>(COSRet::ARGUMENTBAD), tevor_enroll_callback(0, 100, nullptr, &ctx));
    EXPECT_EQ((RecordStatus{0, 202, 202}), ReadRecordStatus(record.get()));
    EXPECT_EQ(COSRet::ARGUMENTBAD, tevor_enroll_finish(COSRet::OK, &ctx));
}

TEST_F(CallbacksTest, EnrollSuccessStoresTheRecord) {
    // Skips unless a private mount namespace is available, in which InDatabase gives the body a
    // fresh framework database.
    QV_REQUIRE_MOUNT_NAMESPACE();
    InDatabase([&] {
        // An index record.
        Running(201);
        Rec index(7);
        tevor_enroll_context ctx{{record.get(), false, 0}, uid, 2, "right thumb"};
        // The index record with index 7 is stored and the operation ends at (0, 200, 200); the
        // finisher returns 0.
        EXPECT_EQ(0, tevor_enroll_callback(0, 100, &index.r, &ctx));
        EXPECT_EQ((RecordStatus{0, 200, 200}), ReadRecordStatus(record.get()));
        EXPECT_EQ(0u, tevor_enroll_finish(COSRet::OK, &ctx));

        // A template record: stored, and never written to the log.
        qvtest::SyslogClear();
        std::vector<unsigned char> bytes(498);
        // A varied pattern, i * 37 + 11 cut to a byte, so the hex of its first 8 bytes is unlikely
        // to turn up in a log line by chance.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 37 + 11);
        Rec data(bytes);
        Running(201);
        tevor_enroll_context ctx2{{record.get(), false, 0}, uid, 5, "left index"};
        EXPECT_EQ(0, tevor_enroll_callback(0, 100, &data.r, &ctx2));
        EXPECT_EQ(0u, tevor_enroll_finish(COSRet::OK, &ctx2));
        const std::string hex = HexOf(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 8));
        // No log line written during the template enroll may contain the hex of the template's
        // first 8 bytes.
        for (const auto& line : qvtest::SyslogLines()) EXPECT_EQ(std::string::npos, line.text.find(hex)) << line.text;

        // Entries come back in the order they were stored: finger 2 from the index enroll, then
        // finger 5 from the template enroll.
        std::vector<qvtest::StoredEntry> entries = qvtest::ReadStoredEntries(record.get(), uid);
        ASSERT_EQ(2u, entries.size());
        EXPECT_EQ(2, entries[0].index);
        EXPECT_EQ("right thumb", entries[0].index_name);
        ASSERT_EQ(1u, entries[0].samples.size());
        std::vector<unsigned char> stored = qvtest::FrameworkBase64Decode(entries[0].samples[0]);
        // Both kinds are stored as 30765-byte samples; byte 40 is 1 for the index record and 2 for
        // the template, and the payload starts at offset 45: four index bytes, or the 498 template
        // bytes filling offsets 45..542.
        ASSERT_EQ(30765u, stored.size());
        EXPECT_EQ(1, stored[40]);
        EXPECT_EQ(IndexBytes(7), std::vector<unsigned char>(stored.begin() + 45, stored.begin() + 49));
        EXPECT_EQ(5, entries[1].index);
        EXPECT_EQ("left index", entries[1].index_name);
        stored = qvtest::FrameworkBase64Decode(entries[1].samples[0]);
        ASSERT_EQ(30765u, stored.size());
        EXPECT_EQ(2, stored[40]);
        EXPECT_EQ(bytes, std::vector<unsigned char>(stored.begin() + 45, stored.begin() + 45 + 498));
    });
}

TEST_F(CallbacksTest, EnrollReportsAFailedDatabaseWrite) {
    QV_REQUIRE_MOUNT_NAMESPACE();
    InDatabase([&] {
        std::string why;
        ASSERT_TRUE(qvtest::MakeFrameworkDatabaseUnavailable(&why)) << why;
        qvtest::FrameworkOpenLeakIgnored frameworkLeaks;
        Running(201);
        Rec index(7);
        tevor_enroll_context ctx{{record.get(), false, 0}, uid, 2, "right thumb"};
        // The store fails, so the callback returns a nonzero code and records (0, 202, 202)
        // although the engine enrolled on the device.
        int rc = tevor_enroll_callback(0, 100, &index.r, &ctx);
        EXPECT_NE(0, rc);
        EXPECT_EQ((RecordStatus{0, 202, 202}), ReadRecordStatus(record.get()));
        // The engine answers 0 for the enrollment on the device; the operation failed.
        EXPECT_EQ(static_cast<uint32_t>(rc), tevor_enroll_finish(COSRet::OK, &ctx));
    });
}

// ---------------------------------------------------------------------------
// Verify, identify and search callbacks

struct Family {
    const char* name;
    tevor_verify_callback_t callback;
    // The hundred of the family's statuses: running base + 1, success result base, failures just
    // above it.
    int base;
};

// verify, identify and search use the hundreds 300, 400 and 600.
const Family kFamilies[] = {
    {"verify", tevor_verify_callback, 300},
    {"identify", tevor_identify_callback, 400},
    {"search", tevor_search_callback, 600},
};

// A context of the family's kind; the header is what the callbacks share.
struct AnyContext {
    // All three contexts are built at once so one object serves any family; only the one of()
    // picks is passed to a callback.
    tevor_verify_context verify;
    tevor_identify_context identify;
    tevor_search_context search;
    // Every header starts unfinished with code 0; search's last field is its result list, which
    // starts null.
    AnyContext(bio_dev* record, int uid)
        : verify{{record, false, 0}, uid, 1}, identify{{record, false, 0}, uid, 0, 9}, search{{record, false, 0},
                                                                                              uid,
                                                                                              0,
                                                                                              9,
                                                                                              nullptr} {}
    // Any base other than 300 or 400 selects search.
    void* of(int base) {
        if (base == 300) return &verify;
        if (base == 400) return &identify;
        return &search;
    }
    // The cast from void* to the header holds because each context begins with its
    // tevor_op_context, as the brace initialisers show.
    tevor_op_context* op(int base) { return static_cast<tevor_op_context*>(of(base)); }
};

// Runs every state through all three families, each from (base + 1, 0, 0); the second callback
// argument is 1 for a final call and 0 otherwise.
TEST_F(CallbacksTest, VerifyFamilyTable) {
    struct Case {
        uint32_t state;
        bool final;
        int offset;        // final: result and notify id above the family's hundred
        int notify;        // not final: the notify id
        int verifyNotify;  // final: the verify callback's own notify id, when it differs
    };
    // DEV_TIMEOUT appears twice: non-final it only sets notify 4, final it ends the operation at
    // offset 4. Final failures land at offsets 1..4 above the hundred, e.g. identify with
    // DEV_OP_CANCEL ends at (0, 403, 403).
    const Case cases[] = {
        {COSRet::DEV_WAITING, false, -1, 1032, 0},
        {COSRet::DEV_FP_NO_FINGER, false, -1, 1036, 0},
        {COSRet::DEV_FP_NOT_FULL_FINGER, false, -1, 1037, 0},
        {COSRet::DEV_FP_NO_FINGER_FEATURE, false, -1, 1038, 0},
        {COSRet::DEV_FP_BAD_IMAGE, false, -1, 1039, 0},
        {COSRet::DEV_TIMEOUT, false, -1, 4, 0},
        {COSRet::DEV_FP_COMMON_ERROR, true, 1, 0, 0},
        {COSRet::DEV_OP_CANCEL, true, 3, 0, 0},
        {COSRet::DEV_TIMEOUT, true, 4, 0, 0},
        {COSRet::COMMUNICATE_FAIL, true, 2, 0, 1008},
        {COSRet::DEV_FP_BAD_IMAGE, true, 2, 0, 0},
        {COSRet::DEV_STATE_INVALID, true, 2, 0, 0},
        {COSRet::ARGUMENTBAD, true, 2, 0, 0},
        {COSRet::DEV_BUSY, true, 2, 0, 0},
        {COSRet::UNKOWN, true, 2, 0, 0},
        {COSRet::HOST_MEMORY, true, 2, 0, 0},
    };
    for (const Family& f : kFamilies) {
        for (const Case& c : cases) {
            Running(f.base + 1);
            AnyContext ctx(record.get(), uid);
            EXPECT_EQ(0, f.callback(static_cast<int>(c.state), c.final ? 1 : 0, nullptr, 0, ctx.of(f.base)))
                << f.name << std::hex << " " << c.state;
            RecordStatus expected{f.base + 1, 0, c.notify};
            if (c.final) {
                int notify = f.base + c.offset;
                // Only the verify callback gives COMMUNICATE_FAIL its own notify: verify ends at
                // (0, 302, 1008), identify at (0, 402, 402).
                if (f.base == 300 && c.verifyNotify != 0) notify = c.verifyNotify;
                expected = {0, f.base + c.offset, notify};
            }
            EXPECT_EQ(expected, ReadRecordStatus(record.get())) << f.name << std::hex << " " << c.state;
            EXPECT_EQ(c.final, ctx.op(f.base)->finished) << f.name;
            if (c.final) {
                EXPECT_EQ(c.state, ctx.op(f.base)->code);
                EXPECT_EQ(c.state, tevor_verify_finish(f.callback, c.state, ctx.of(f.base)));
            }
            // No case reports a match, so the search list stays null throughout.
            EXPECT_EQ(nullptr, ctx.search.result_list);
        }
    }
}

TEST_F(CallbacksTest, VerifyAndIdentifyMatch) {
    Results results({11});
    Running(301);
    tevor_verify_context verify{{record.get(), false, 0}, uid, 1};
    // State 0 on a final call with one result, index 11, is a match: verify ends at (0, 300, 300)
    // and its finisher returns 0.
    EXPECT_EQ(0, tevor_verify_callback(0, 1, results.data(), results.count(), &verify));
    EXPECT_EQ((RecordStatus{0, 300, 300}), ReadRecordStatus(record.get()));
    EXPECT_EQ(0u, tevor_verify_finish(tevor_verify_callback, 0, &verify));

    // Synchronisation off: no owner lookup, the uid stays.
    Running(401);
    tevor_identify_context identify{{record.get(), false, 0}, uid, 0, 9};
    EXPECT_EQ(0, tevor_identify_callback(0, 1, results.data(), results.count(), &identify));
    EXPECT_EQ((RecordStatus{0, 400, 400}), ReadRecordStatus(record.get()));
    EXPECT_EQ(uid, identify.uid);
    EXPECT_EQ(0u, tevor_verify_finish(tevor_identify_callback, 0, &identify));
}

TEST_F(CallbacksTest, IdentifyTakesTheOwnerOfTheMatchedRecord) {
    QV_REQUIRE_MOUNT_NAMESPACE();
    InDatabase([&] {
        // With sync_records on, an identify match looks the result's index up in the database and
        // takes the owner's uid; the stored samples carry the device's own serial: otherUid holds
        // index 12, uid holds index 11.
        device.sync_records = true;
        const uint8_t* sn = device.info.pbSerialNumber;
        ASSERT_TRUE(qvtest::StoreRawEntry(record.get(), otherUid, 4, "theirs", {CallbacksIndexSample(12, sn)}));
        ASSERT_TRUE(qvtest::StoreRawEntry(record.get(), uid, 1, "mine", {CallbacksIndexSample(11, sn)}));

        Results matched({12, 11});
        Running(401);
        tevor_identify_context ctx{{record.get(), false, 0}, uid, 0, 9};
        // Results come as 12 then 11, and ctx.uid turns to otherUid, the owner of 12, not the
        // caller's uid that owns 11.
        EXPECT_EQ(0, tevor_identify_callback(0, 1, matched.data(), matched.count(), &ctx));
        EXPECT_EQ((RecordStatus{0, 400, 400}), ReadRecordStatus(record.get()));
        EXPECT_EQ(otherUid, ctx.uid);

        // A record nobody holds: the uid stays, the result is still a match.
        Results unknown({30});
        Running(401);
        tevor_identify_context ctx2{{record.get(), false, 0}, uid, 0, 9};
        // Index 30 is in no stored sample: ctx2.uid stays uid and the outcome is still (0, 400,
        // 400).
        EXPECT_EQ(0, tevor_identify_callback(0, 1, unknown.data(), unknown.count(), &ctx2));
        EXPECT_EQ((RecordStatus{0, 400, 400}), ReadRecordStatus(record.get()));
        EXPECT_EQ(uid, ctx2.uid);

        // No results: no lookup.
        tevor_identify_context ctx3{{record.get(), false, 0}, uid, 0, 9};
        // A null result array with count 0 ends the call without any lookup, leaving uid as it
        // was.
        EXPECT_EQ(0, tevor_identify_callback(0, 1, nullptr, 0, &ctx3));
        EXPECT_EQ(uid, ctx3.uid);
    });
}

TEST_F(CallbacksTest, BadPressBeyondTheLimitThenNoMatch) {
    for (const Family& f : kFamilies) {
        Running(f.base + 1);
        AnyContext ctx(record.get(), uid);
        // Three non-final bad images keep the operation running with notify 1039; a final bad
        // image then ends it at base + 2.
        for (int i = 0; i < 3; ++i)
            f.callback(static_cast<int>(COSRet::DEV_FP_BAD_IMAGE), 0, nullptr, 0, ctx.of(f.base));
        EXPECT_EQ((RecordStatus{f.base + 1, 0, 1039}), ReadRecordStatus(record.get()));
        f.callback(static_cast<int>(COSRet::DEV_FP_BAD_IMAGE), 1, nullptr, 0, ctx.of(f.base));
        EXPECT_EQ((RecordStatus{0, f.base + 2, f.base + 2}), ReadRecordStatus(record.get())) << f.name;
        // A later final call replaces the earlier outcome, here with base + 1, and the finisher
        // returns the replacing code.
        f.callback(static_cast<int>(COSRet::DEV_FP_COMMON_ERROR), 1, nullptr, 0, ctx.of(f.base));
        EXPECT_EQ((RecordStatus{0, f.base + 1, f.base + 1}), ReadRecordStatus(record.get())) << f.name;
        EXPECT_EQ(COSRet::DEV_FP_COMMON_ERROR,
                  tevor_verify_finish(f.callback, COSRet::DEV_FP_COMMON_ERROR, ctx.of(f.base)));
    }
}

TEST_F(CallbacksTest, VerifyFinishReportsPathsThatReachedNoCallback) {
    // With no callback having finished, tevor_verify_finish writes the outcome: DEV_STATE_INVALID
    // gives base + 2, DEV_OP_CANCEL base + 3, and OK without a reported result becomes UNKOWN at
    // base + 2; each case uses a fresh context so no earlier outcome is reused.
    for (const Family& f : kFamilies) {
        Running(f.base + 1);
        AnyContext ctx(record.get(), uid);
        EXPECT_EQ(COSRet::DEV_STATE_INVALID,
                  tevor_verify_finish(f.callback, COSRet::DEV_STATE_INVALID, ctx.of(f.base)));
        EXPECT_EQ((RecordStatus{0, f.base + 2, f.base + 2}), ReadRecordStatus(record.get())) << f.name;

        Running(f.base + 1);
        AnyContext ctx2(record.get(), uid);
        EXPECT_EQ(COSRet::DEV_OP_CANCEL, tevor_verify_finish(f.callback, COSRet::DEV_OP_CANCEL, ctx2.of(f.base)));
        EXPECT_EQ((RecordStatus{0, f.base + 3, f.base + 3}), ReadRecordStatus(record.get())) << f.name;

        // An engine answering success that reported none.
        Running(f.base + 1);
        AnyContext ctx3(record.get(), uid);
        EXPECT_EQ(COSRet::UNKOWN, tevor_verify_finish(f.callback, COSRet::OK, ctx3.of(f.base)));
        EXPECT_EQ((RecordStatus{0, f.base + 2, f.base + 2}), ReadRecordStatus(record.get())) << f.name;
    }
}

TEST_F(CallbacksTest, SearchListsTheMatchingEntries) {
    QV_REQUIRE_MOUNT_NAMESPACE();
    // Search needs the config file as well as the database; three entries for uid hold index
    // samples 11, 12 and 13 under fingers 1, 2 and 3.
    UseConfig(CallbacksConfigText());
    InDatabase([&] {
        const uint8_t* sn = device.info.pbSerialNumber;
        ASSERT_TRUE(qvtest::StoreRawEntry(record.get(), uid, 1, "one", {CallbacksIndexSample(11, sn)}));
        ASSERT_TRUE(qvtest::StoreRawEntry(record.get(), uid, 2, "two", {CallbacksIndexSample(12, sn)}));
        ASSERT_TRUE(qvtest::StoreRawEntry(record.get(), uid, 3, "three", {CallbacksIndexSample(13, sn)}));

        Results matched({12});
        Running(601);
        tevor_search_context ctx{{record.get(), false, 0}, uid, 0, 9, nullptr};
        // The matched index 12 maps back to finger 2, "two", and the list holds that single entry.
        EXPECT_EQ(0, tevor_search_callback(0, 1, matched.data(), matched.count(), &ctx));
        EXPECT_EQ((RecordStatus{0, 600, 600}), ReadRecordStatus(record.get()));
        // The finisher leaves the list in the context.
        EXPECT_EQ(0u, tevor_verify_finish(tevor_search_callback, 0, &ctx));
        ASSERT_NE(nullptr, ctx.result_list);
        EXPECT_EQ(2, ctx.result_list->index);
        EXPECT_STREQ("two", ctx.result_list->index_name);
        EXPECT_EQ(nullptr, ctx.result_list->next);

        // A later final failure takes the list back.
        EXPECT_EQ(0, tevor_search_callback(static_cast<int>(COSRet::DEV_OP_CANCEL), 1, nullptr, 0, &ctx));
        EXPECT_EQ(nullptr, ctx.result_list);
        // The cancel ends the search at offset 3, (0, 603, 603).
        EXPECT_EQ((RecordStatus{0, 603, 603}), ReadRecordStatus(record.get()));
    });
}

TEST_F(CallbacksTest, SearchWithoutConfigurationFails) {
    // The path names a file that does not exist; configLoaded is set so TearDown reloads the
    // default. Search then fails with FILE_NOT_FOUND and (0, 602, 602) with no list, and the
    // finisher returns that code over the engine's 0.
    ConfigManager_SetFilePath(configDir.file("missing.json").c_str());
    configLoaded = true;
    ConfigManager::getInstance()->loadConfig(1);
    Results matched({12});
    Running(601);
    tevor_search_context ctx{{record.get(), false, 0}, uid, 0, 9, nullptr};
    int rc = tevor_search_callback(0, 1, matched.data(), matched.count(), &ctx);
    EXPECT_EQ(static_cast<int>(COSRet::FILE_NOT_FOUND), rc);
    EXPECT_EQ((RecordStatus{0, 602, 602}), ReadRecordStatus(record.get()));
    EXPECT_EQ(nullptr, ctx.result_list);
    EXPECT_EQ(COSRet::FILE_NOT_FOUND, tevor_verify_finish(tevor_search_callback, 0, &ctx));
}

TEST_F(CallbacksTest, SearchWithAFailingListFails) {
    UseConfig(CallbacksConfigText());
    Results matched({12});
    Running(601);
    // The record names no driver: the database bridge refuses it.
    char* name = record->device_name;
    record->device_name = nullptr;
    tevor_search_context ctx{{record.get(), false, 0}, uid, 0, 9, nullptr};
    EXPECT_EQ(static_cast<int>(COSRet::ARGUMENTBAD),
              tevor_search_callback(0, 1, matched.data(), matched.count(), &ctx));
    // The name is put back before the record is read, so the record is whole again for the checks
    // and TearDown.
    record->device_name = name;
    // The refusal is reported like other search failures: (0, 602, 602) and no list.
    EXPECT_EQ((RecordStatus{0, 602, 602}), ReadRecordStatus(record.get()));
    EXPECT_EQ(nullptr, ctx.result_list);
}

TEST_F(CallbacksTest, SearchInBiosFingerModeListsTheResults) {
    // The bios_fingers key makes search build entries from the results alone; this test stores no
    // entries and runs without InDatabase.
    UseConfig(CallbacksConfigText(R"(, "bios_fingers": [])"));
    Results matched({21, 5});
    Running(601);
    tevor_search_context ctx{{record.get(), false, 0}, uid, 0, 9, nullptr};
    EXPECT_EQ(0, tevor_search_callback(0, 1, matched.data(), matched.count(), &ctx));
    EXPECT_EQ((RecordStatus{0, 600, 600}), ReadRecordStatus(record.get()));
    // One entry per result, the last result first.
    std::vector<std::pair<int, std::string>> got;
    std::vector<uint8_t> kinds;
    std::vector<std::vector<unsigned char>> indexes;
    // Each entry must carry a sample decoding to 30765 bytes, with kind byte 1, the matched index
    // at offsets 45..48, and the caller's uid.
    for (feature_info* p = ctx.result_list; p != nullptr; p = p->next) {
        got.emplace_back(p->index, p->index_name);
        ASSERT_NE(nullptr, p->sample);
        std::vector<unsigned char> stored = qvtest::FrameworkBase64Decode(p->sample->data);
        ASSERT_EQ(30765u, stored.size());
        kinds.push_back(stored[40]);
        indexes.emplace_back(stored.begin() + 45, stored.begin() + 49);
        EXPECT_EQ(uid, p->uid);
    }
    // With results 21 then 5, entries are named by result position and prepended: position 1
    // (index 5) comes first as index 1, finger_<uid>_1, and position 0 (index 21) follows as index
    // 0, finger_<uid>_0.
    const std::string prefix = "finger_" + std::to_string(uid) + "_";
    EXPECT_EQ((std::vector<std::pair<int, std::string>>{{1, prefix + "1"}, {0, prefix + "0"}}), got);
    EXPECT_EQ((std::vector<uint8_t>{1, 1}), kinds);
    EXPECT_EQ((std::vector<std::vector<unsigned char>>{IndexBytes(5), IndexBytes(21)}), indexes);
    // The caller owns the list after the call and frees it through the framework.
    bio_sto_free_feature_info_list(ctx.result_list);
}

TEST_F(CallbacksTest, BiosResultListRefusesMissingArguments) {
    Results matched({21});
    // list starts as a non-null pointer to unrelated memory, never dereferenced, so the checks can
    // see the function reset it to null on refusal.
    feature_info* list = reinterpret_cast<feature_info*>(&matched);
    // A null result array with count 1 is refused and clears list; a null out-pointer is refused
    // as well.
    EXPECT_EQ(COSRet::ARGUMENTBAD, tevor_bios_verify_results_2_infolist(record.get(), uid, nullptr, 1, &list));
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(COSRet::ARGUMENTBAD,
              tevor_bios_verify_results_2_infolist(record.get(), uid, matched.data(), matched.count(), nullptr));
    // A record without device: the entry cannot be built, nothing is handed out.
    record->dev_priv = nullptr;
    // list is made non-null again before the no-device call, so a null after it comes from the
    // function.
    list = reinterpret_cast<feature_info*>(&matched);
    EXPECT_EQ(COSRet::ARGUMENTBAD,
              tevor_bios_verify_results_2_infolist(record.get(), uid, matched.data(), matched.count(), &list));
    EXPECT_EQ(nullptr, list);
    // No results: an empty list.
    record->dev_priv = static_cast<TevorDbDevice*>(&device);
    // Count 0 succeeds and yields an empty list, that is null.
    EXPECT_EQ(0u, tevor_bios_verify_results_2_infolist(record.get(), uid, matched.data(), 0, &list));
    EXPECT_EQ(nullptr, list);
}

}  // namespace
