// Per-user record files under a temporary storage root, and the free-slot
// search of the enrollment.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "capture/syslog_capture.h"
#include "devices/FingerStorage.h"
#include "devices/FingerStorage_internal.h"
#include "namespace_util.h"
#include "temp_dir.h"

namespace {

constexpr size_t kRecordSize = sizeof(_qx_store_data);

// A fixed device with version 0x04030201 and serial bytes 0x40, 0x41 and so on, so RecordLayout
// can find each byte at a known offset.
_COSAPI_DevInfo StorageDevInfo() {
    _COSAPI_DevInfo info;
    std::memset(&info, 0, sizeof(info));
    info.ulCOSVersion = 0x04030201;
    for (size_t i = 0; i < sizeof(info.pbSerialNumber); ++i) info.pbSerialNumber[i] = static_cast<uint8_t>(0x40 + i);
    return info;
}

_qx_store_data IndexStore(uint64_t index, const char* name = "thumb") {
    _COSAPI_DevInfo info = StorageDevInfo();
    _COSAPI_FPRecord record;
    COSAPI_InitFPRecord_Index(&record, index);
    _qx_store_data data;
    EXPECT_EQ(FingerStorage::fpRecord2StoreData(&info, name, &record, &data), 0u);
    return data;
}

// Builds a data-type record from the given bytes. The FP record is freed once converted, so the
// returned store holds the bytes in its own data field.
_qx_store_data TemplateStore(const std::vector<unsigned char>& bytes, const char* name = "thumb") {
    _COSAPI_DevInfo info = StorageDevInfo();
    _COSAPI_FPRecord record;
    COSAPI_InitFPRecord(&record);
    COSAPI_InitFPRecord_Data(&record, bytes.data(), bytes.size());
    _qx_store_data data;
    EXPECT_EQ(FingerStorage::fpRecord2StoreData(&info, name, &record, &data), 0u);
    COSAPI_FreeFPRecord(&record);
    return data;
}

// The whole struct as raw bytes, so records can be compared exactly with file contents.
std::string Bytes(const _qx_store_data& data) {
    return std::string(reinterpret_cast<const char*>(&data), sizeof(data));
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The whole file. A missing file reads as an empty string.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The records of a user as stored, or the code of readFingers.
uint32_t ReadAll(const char* user, std::vector<_qx_store_data>* out) {
    unsigned long count = 0;
    uint32_t rc = FingerStorage::readFingers(user, nullptr, &count);
    out->assign(count, _qx_store_data());
    if (rc != 0 || count == 0) return rc;
    rc = FingerStorage::readFingers(user, out->data(), &count);
    out->resize(rc == 0 ? count : 0);
    return rc;
}

int AcceptAll(const _qx_store_data*, const void*) {
    return 0;
}
// A refusing filter; isSameRecord passes its code back to the caller.
int RefuseAll(const _qx_store_data*, const void*) {
    return static_cast<int>(COSRet::NOT_SUPPORTED);
}

// Each test gets a fresh temporary directory and a root "<tmp>/storage/" that does not exist yet.
// TearDown sets the root back to nullptr so the setting does not reach later tests.
class FingerStorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        root = dir.path() + "/storage/";
        FingerStorage_SetRoot(root.c_str());
        qvtest::SyslogClear();
    }
    void TearDown() override { FingerStorage_SetRoot(nullptr); }

    std::string UserDir(const std::string& user) const { return root + user + "/"; }
    void MakeUser(const std::string& user) const {
        // The root may already exist, so its mkdir result is ignored; the user folder must be new.
        mkdir(root.c_str(), 0755);
        ASSERT_EQ(mkdir(UserDir(user).c_str(), 0755), 0);
    }
    // Puts a record file by hand.
    void Put(const std::string& user, const std::string& name, const std::string& bytes) const {
        ASSERT_TRUE(WriteBytes(UserDir(user) + name, bytes));
    }

    qvtest::TempDir dir;
    std::string root;
};

TEST_F(FingerStorageTest, RecordLayout) {
    // Layout traced for index 258, name "left index": bytes 0-3 zero, COS version 4-7 in host
    // order, the 32 serial bytes 8-39, a 128-byte name field 40-167, the type at 168 (1 is index),
    // a little-endian length at 169 (4), then the index big-endian at 173 (258 is 00 00 01 02),
    // and zeros up to 30893 = 173 + 30720.
    _qx_store_data data = IndexStore(258, "left index");
    const std::string b = Bytes(data);
    ASSERT_EQ(b.size(), 30893u);
    EXPECT_EQ(b.substr(0, 4), std::string(4, '\0'));
    EXPECT_EQ(b.substr(4, 4), std::string("\x01\x02\x03\x04", 4));  // host order (little-endian)
    EXPECT_EQ(static_cast<unsigned char>(b[8]), 0x40);
    EXPECT_EQ(static_cast<unsigned char>(b[39]), 0x40 + 31);
    EXPECT_STREQ(b.c_str() + 40, "left index");
    EXPECT_EQ(b.substr(40 + 10, 118), std::string(118, '\0'));
    EXPECT_EQ(b[168], 1);
    EXPECT_EQ(b.substr(169, 4), std::string("\x04\x00\x00\x00", 4));
    EXPECT_EQ(b.substr(173, 4), std::string("\x00\x00\x01\x02", 4));
    EXPECT_EQ(b.substr(177), std::string(30893 - 177, '\0'));

    // A 30720-byte template fills the data field exactly. Its type is 2 and its length is stored
    // as 00 78 00 00, which is 0x7800 little-endian.
    std::vector<unsigned char> tmpl(30720);
    for (size_t i = 0; i < tmpl.size(); ++i) tmpl[i] = static_cast<unsigned char>(i * 7 + 1);
    data = TemplateStore(tmpl);
    EXPECT_EQ(data.data_type, 2);
    EXPECT_EQ(Bytes(data).substr(169, 4), std::string("\x00\x78\x00\x00", 4));
    EXPECT_EQ(std::memcmp(data.data, tmpl.data(), tmpl.size()), 0);
}

TEST_F(FingerStorageTest, RecordsThatDoNotFit) {
    _COSAPI_DevInfo info = StorageDevInfo();
    _qx_store_data out;
    _COSAPI_FPRecord record;
    COSAPI_InitFPRecord_Index(&record, 1);
    // The name field holds 127 characters plus the terminator, so 128 characters are refused
    // rather than cut.
    const std::string name127(127, 'n'), name128(128, 'n');
    EXPECT_EQ(FingerStorage::fpRecord2StoreData(&info, name127.c_str(), &record, &out), 0u);
    EXPECT_EQ(std::string(out.name), name127);
    EXPECT_EQ(FingerStorage::fpRecord2StoreData(&info, name128.c_str(), &record, &out), COSRet::DATA_LEN_ERROR);
    // An index above 32 bits cannot fit the four index bytes and is refused.
    COSAPI_InitFPRecord_Index(&record, 0x100000000ull);
    EXPECT_EQ(FingerStorage::fpRecord2StoreData(&info, "n", &record, &out), COSRet::IN_DATA_INVALID);

    std::vector<unsigned char> big(30721, 0x5A);
    _COSAPI_FPRecord tmpl;
    COSAPI_InitFPRecord(&tmpl);
    COSAPI_InitFPRecord_Data(&tmpl, big.data(), big.size());
    // 30721 bytes is one past the data field, and a zero length is refused as well.
    EXPECT_EQ(FingerStorage::fpRecord2StoreData(&info, "n", &tmpl, &out), COSRet::DATA_LEN_ERROR);
    tmpl.length = 0;
    EXPECT_EQ(FingerStorage::fpRecord2StoreData(&info, "n", &tmpl, &out), COSRet::DATA_LEN_ERROR);
    // The length is set back to the allocated size before the record is freed.
    tmpl.length = big.size();
    COSAPI_FreeFPRecord(&tmpl);

    _COSAPI_FPRecord empty;
    COSAPI_InitFPRecord(&empty);
    empty.type = 7;
    // An unknown type is refused, but the type has already been written into out, so out is partly
    // filled on failure.
    EXPECT_EQ(FingerStorage::fpRecord2StoreData(&info, "n", &empty, &out), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(out.data_type, 7);

    EXPECT_EQ(FingerStorage::fpRecord2StoreData(nullptr, "n", &record, &out), COSRet::ARGUMENTBAD);
    EXPECT_EQ(FingerStorage::fpRecord2StoreData(&info, nullptr, &record, &out), COSRet::ARGUMENTBAD);
    EXPECT_EQ(FingerStorage::fpRecord2StoreData(&info, "n", nullptr, &out), COSRet::ARGUMENTBAD);
    EXPECT_EQ(FingerStorage::fpRecord2StoreData(&info, "n", &record, nullptr), COSRet::ARGUMENTBAD);
}

TEST_F(FingerStorageTest, CreateReadUpdateDelete) {
    const _qx_store_data a = IndexStore(3, "thumb");
    const _qx_store_data b = IndexStore(4, "ring");
    const _qx_store_data c = TemplateStore({1, 2, 3, 4, 5}, "little");

    // Missing folders read as empty and are made when storing.
    std::vector<_qx_store_data> read;
    // A missing user folder reads as empty with code 0. storeFinger makes the folder, and the
    // files are numbered 0, 1, 2 in store order.
    EXPECT_EQ(ReadAll("alice", &read), 0u);
    EXPECT_TRUE(read.empty());
    ASSERT_EQ(FingerStorage::storeFinger("alice", &a), 0u);
    ASSERT_EQ(FingerStorage::storeFinger("alice", &b), 0u);
    ASSERT_EQ(FingerStorage::storeFinger("alice", &c), 0u);
    EXPECT_EQ(qvtest::FolderNames(UserDir("alice")), (std::vector<std::string>{"0", "1", "2"}));
    struct stat st;
    ASSERT_EQ(stat(UserDir("alice").c_str(), &st), 0);
    // The user folder is 0755 and each record file is 0600.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(stat((UserDir("alice") + "0").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ReadBytes(UserDir("alice") + "2"), Bytes(c));

    ASSERT_EQ(ReadAll("alice", &read), 0u);
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(Bytes(read[0]), Bytes(a));
    EXPECT_EQ(Bytes(read[1]), Bytes(b));
    EXPECT_EQ(Bytes(read[2]), Bytes(c));

    // Update: the first record of that name is renamed, its mode kept.
    ASSERT_EQ(chmod((UserDir("alice") + "1").c_str(), 0640), 0);
    // The rename rewrites file 1, which gets the new name with all other bytes kept. The earlier
    // chmod to 0640 shows the file keeps its mode instead of being recreated as 0600.
    ASSERT_EQ(FingerStorage::renameFinger("alice", "ring", "middle"), 0u);
    ASSERT_EQ(ReadAll("alice", &read), 0u);
    EXPECT_STREQ(read[1].name, "middle");
    _qx_store_data renamed = b;
    std::memset(renamed.name, 0, sizeof(renamed.name));
    std::strcpy(renamed.name, "middle");
    EXPECT_EQ(Bytes(read[1]), Bytes(renamed));
    ASSERT_EQ(stat((UserDir("alice") + "1").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // A name that no record has is not an error.
    EXPECT_EQ(FingerStorage::renameFinger("alice", "absent", "x"), 0u);
    // New names are cut to 127 characters.
    const std::string longName(200, 'L');
    // Unlike fpRecord2StoreData, renaming cuts a long new name to 127 characters instead of
    // refusing it.
    ASSERT_EQ(FingerStorage::renameFinger("alice", "middle", longName.c_str()), 0u);
    ASSERT_EQ(ReadAll("alice", &read), 0u);
    EXPECT_EQ(std::string(read[1].name), longName.substr(0, 127));
    EXPECT_EQ(FingerStorage::renameFinger("alice", "", "x"), COSRet::ARGUMENTBAD);
    EXPECT_EQ(FingerStorage::renameFinger("alice", "thumb", nullptr), COSRet::ARGUMENTBAD);
    // A missing user folder is FILE_NOT_FOUND here, while readFingers treats it as empty.
    EXPECT_EQ(FingerStorage::renameFinger("nobody", "thumb", "x"), COSRet::FILE_NOT_FOUND);

    // Delete: files whose whole content equals one of the records.
    _qx_store_data gone[] = {a, c};
    // Only files whose whole content equals a given record go: a and c remove files 0 and 2. A
    // zero count or null list is refused.
    ASSERT_EQ(FingerStorage::deleteFingers("alice", gone, 2), 0u);
    EXPECT_EQ(qvtest::FolderNames(UserDir("alice")), (std::vector<std::string>{"1"}));
    EXPECT_EQ(FingerStorage::deleteFingers("alice", gone, 0), COSRet::ARGUMENTBAD);
    EXPECT_EQ(FingerStorage::deleteFingers("alice", nullptr, 1), COSRet::ARGUMENTBAD);
    EXPECT_EQ(FingerStorage::deleteFingers("nobody", gone, 1), COSRet::FILE_NOT_FOUND);

    // The next record takes the lowest free number.
    ASSERT_EQ(FingerStorage::storeFinger("alice", &a), 0u);
    EXPECT_EQ(qvtest::FolderNames(UserDir("alice")), (std::vector<std::string>{"0", "1"}));

    // Everything goes with the root.
    ASSERT_EQ(FingerStorage::storeFinger("bob", &a), 0u);
    // Removes every user's folder and the root. A second call finds no root and reports
    // FILE_NOT_FOUND.
    ASSERT_EQ(FingerStorage::deleteAllFingers(), 0u);
    EXPECT_EQ(access(root.c_str(), F_OK), -1);
    EXPECT_EQ(FingerStorage::deleteAllFingers(), COSRet::FILE_NOT_FOUND);

    EXPECT_EQ(FingerStorage::storeFinger("alice", nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(FingerStorage::readFingers("alice", nullptr, nullptr), COSRet::ARGUMENTBAD);
}

TEST_F(FingerStorageTest, FreeFileNumbers) {
    const _qx_store_data rec = IndexStore(9);
    const std::string bytes = Bytes(rec);
    // Each case lists the files present and the name the new record must get: the lowest number
    // not taken. "0" and "00" both take number 0, so 2 is next. Names that are not all digits take
    // no number, so with "0", "7a", ".1" and "1x" the record gets "1".
    struct Case {
        std::vector<std::string> present;
        std::string written;
    } cases[] = {
        {{}, "0"},
        {{"0", "1", "3"}, "2"},
        {{"1", "2"}, "0"},
        {{"0", "1", "2"}, "3"},
        {{"0", "00", "1"}, "2"},         // one number, two names
        {{"0", "7a", ".1", "1x"}, "1"},  // not record files
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string user = "u" + std::to_string(n++);
        MakeUser(user);
        for (const std::string& name : c.present) Put(user, name, bytes);
        ASSERT_EQ(FingerStorage::storeFinger(user.c_str(), &rec), 0u) << user;
        std::vector<std::string> expected = c.present;
        expected.push_back(c.written);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(qvtest::FolderNames(UserDir(user)), expected) << user;
    }
}

// Numbered files are renumbered from 0 in numeric order: 2 becomes 0 and 5 becomes 1. The bytes
// follow their files, and non-record names such as "7a" and ".9" stay as they are.
TEST_F(FingerStorageTest, ReorderKeepsTheOrder) {
    MakeUser("alice");
    Put("alice", "5", Bytes(IndexStore(50)));
    Put("alice", "2", Bytes(IndexStore(20)));
    Put("alice", "7a", "x");
    Put("alice", ".9", "y");
    ASSERT_EQ(FingerStorage::reorderFinger("alice"), 0u);
    EXPECT_EQ(qvtest::FolderNames(UserDir("alice")), (std::vector<std::string>{".9", "0", "1", "7a"}));
    EXPECT_EQ(ReadBytes(UserDir("alice") + "0"), Bytes(IndexStore(20)));
    EXPECT_EQ(ReadBytes(UserDir("alice") + "1"), Bytes(IndexStore(50)));

    // Two names of one number never overwrite a third file.
    MakeUser("bob");
    Put("bob", "0", Bytes(IndexStore(1)));
    Put("bob", "00", Bytes(IndexStore(2)));
    Put("bob", "1", Bytes(IndexStore(3)));
    ASSERT_EQ(FingerStorage::reorderFinger("bob"), 0u);
    std::vector<_qx_store_data> read;
    ASSERT_EQ(ReadAll("bob", &read), 0u);
    EXPECT_EQ(read.size(), 3u);

    // A user without a folder is nothing to reorder; a null user is refused.
    EXPECT_EQ(FingerStorage::reorderFinger("nobody"), 0u);
    EXPECT_EQ(FingerStorage::reorderFinger(nullptr), COSRet::ARGUMENTBAD);
}

TEST_F(FingerStorageTest, ShortCapacity) {
    MakeUser("alice");
    for (const char* name : {"0", "1", "2"}) Put("alice", name, Bytes(IndexStore(1)));
    _qx_store_data one;
    unsigned long count = 1;
    // Three files against a capacity of 1: the call refuses and sets count to the 3 needed. With a
    // larger capacity, count becomes the number read.
    EXPECT_EQ(FingerStorage::readFingers("alice", &one, &count), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 3u);
    // A larger capacity reports the number read.
    std::vector<_qx_store_data> five(5);
    count = 5;
    EXPECT_EQ(FingerStorage::readFingers("alice", five.data(), &count), 0u);
    EXPECT_EQ(count, 3u);
}

TEST_F(FingerStorageTest, UserTextNeverLeavesTheStorageFolder) {
    const _qx_store_data rec = IndexStore(1);
    mkdir(root.c_str(), 0755);
    const std::string outside = dir.path() + "/x";
    // Names with a slash, the dot entries, empty, 256 characters and null are refused by every
    // entry point, before any folder is made. Afterwards nothing exists outside the root and the
    // root is still empty.
    const char* refused[] = {"../x", "..", ".", "", "a/b", "/x", "x/", "../../etc"};
    const std::string tooLong(256, 'a');
    std::vector<const char*> users(std::begin(refused), std::end(refused));
    users.push_back(tooLong.c_str());
    users.push_back(nullptr);
    for (const char* user : users) {
        const std::string what = user != nullptr ? std::string("\"") + user + "\"" : "null";
        unsigned long count = 1;
        _qx_store_data out;
        _COSAPI_FPRecord rout;
        EXPECT_EQ(FingerStorage::storeFinger(user, &rec), COSRet::ARGUMENTBAD) << what;
        EXPECT_EQ(FingerStorage::readFingers(user, &out, &count), COSRet::ARGUMENTBAD) << what;
        EXPECT_EQ(FingerStorage::deleteFingers(user, &rec, 1), COSRet::ARGUMENTBAD) << what;
        EXPECT_EQ(FingerStorage::renameFinger(user, "thumb", "x"), COSRet::ARGUMENTBAD) << what;
        EXPECT_EQ(FingerStorage::reorderFinger(user), COSRet::ARGUMENTBAD) << what;
        EXPECT_EQ(FingerStorage::getValidRecords(user, nullptr, COSAPI_FPDATA_INDEX, &rout, &count, AcceptAll, nullptr,
                                                 nullptr),
                  COSRet::ARGUMENTBAD)
            << what;
        EXPECT_EQ(FingerStorage::getValidStores(user, nullptr, COSAPI_FPDATA_INDEX, &out, &count, AcceptAll, nullptr,
                                                nullptr),
                  COSRet::ARGUMENTBAD)
            << what;
    }
    EXPECT_EQ(access(outside.c_str(), F_OK), -1);
    EXPECT_EQ(qvtest::FolderNames(dir.path()), (std::vector<std::string>{"storage"}));
    EXPECT_TRUE(qvtest::FolderNames(root).empty());

    // Plain names, dots and all, are folder names as they are.
    for (const char* user : {"alice", "user.name", ".hidden", "...", "名字", "a b"}) {
        ASSERT_EQ(FingerStorage::storeFinger(user, &rec), 0u) << user;
        EXPECT_EQ(ReadBytes(UserDir(user) + "0"), Bytes(rec)) << user;
    }
}

TEST_F(FingerStorageTest, MalformedFilesAreSkipped) {
    MakeUser("alice");
    const _qx_store_data good = IndexStore(5, "thumb");
    const std::string g = Bytes(good);
    auto patched = [&](size_t offset, const std::string& bytes) {
        std::string b = g;
        b.replace(offset, bytes.size(), bytes);
        return b;
    };
    // Files 1-8 each break one rule: wrong size (short, long, empty), type 3, an index length of
    // 5, a template length 0x7801 = 30721 or 0, and a 128-byte name with no terminator. File 9
    // only changes the name to "ring" and stays valid.
    Put("alice", "0", g);
    Put("alice", "1", g.substr(0, g.size() - 1));                             // short
    Put("alice", "2", g + '\0');                                              // long
    Put("alice", "3", "");                                                    // empty
    Put("alice", "4", patched(168, "\x03"));                                  // unknown kind
    Put("alice", "5", patched(169, std::string("\x05\x00\x00\x00", 4)));      // index of 5 bytes
    Put("alice", "6", patched(168, std::string("\x02\x01\x78\x00\x00", 5)));  // template of 30,721
    Put("alice", "7", patched(168, std::string("\x02\x00\x00\x00\x00", 5)));  // empty template
    Put("alice", "8", patched(40, std::string(128, 'N')));                    // name without end
    Put("alice", "9", patched(40, std::string("ring\0", 5)));
    // A symlink to the good file, a directory and a fifo are not read as records, so only files 0
    // and 9 come back.
    ASSERT_EQ(symlink((UserDir("alice") + "0").c_str(), (UserDir("alice") + "10").c_str()), 0);
    ASSERT_EQ(mkdir((UserDir("alice") + "11").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((UserDir("alice") + "12").c_str(), 0600), 0);

    std::vector<_qx_store_data> read;
    ASSERT_EQ(ReadAll("alice", &read), 0u);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(Bytes(read[0]), g);
    EXPECT_STREQ(read[1].name, "ring");

    // Deleting and renaming pass them by; a malformed file is never rewritten.
    const std::string before8 = ReadBytes(UserDir("alice") + "8");
    // File 8's name has no terminator, so the rename does not match it and the file stays byte for
    // byte.
    EXPECT_EQ(FingerStorage::renameFinger("alice", std::string(127, 'N').c_str(), "x"), 0u);
    EXPECT_EQ(ReadBytes(UserDir("alice") + "8"), before8);
    _qx_store_data shortRecord;
    std::memcpy(&shortRecord, g.data(), g.size());
    // The full record equals only file 0's content. File 1 lacks one byte and is left, and the
    // skipped files are logged.
    ASSERT_EQ(FingerStorage::deleteFingers("alice", &shortRecord, 1), 0u);
    EXPECT_EQ(access((UserDir("alice") + "0").c_str(), F_OK), -1);
    EXPECT_EQ(access((UserDir("alice") + "1").c_str(), F_OK), 0);
    bool logged = false;
    for (const qvtest::SyslogLine& line : qvtest::SyslogLines())
        logged |= line.text.find("skipping malformed record file") != std::string::npos;
    EXPECT_TRUE(logged);

    // A malformed record is not stored.
    _qx_store_data bad = good;
    // An unknown type is refused before anything is written.
    bad.data_type = 9;
    EXPECT_EQ(FingerStorage::storeFinger("alice", &bad), COSRet::IN_DATA_INVALID);
}

TEST_F(FingerStorageTest, RemovalLeavesLinksAndWhatTheyPointTo) {
    const _qx_store_data rec = IndexStore(1);
    ASSERT_EQ(FingerStorage::storeFinger("alice", &rec), 0u);
    const std::string outside = dir.path() + "/outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    ASSERT_TRUE(WriteBytes(outside + "/keep", "keep"));
    ASSERT_EQ(symlink(outside.c_str(), (UserDir("alice") + "link").c_str()), 0);

    // A symlink inside a user folder makes the removal fail with UNKOWN. The link and its target
    // survive, while record file 0 is already gone.
    EXPECT_EQ(FingerStorage::deleteAllFingers(), COSRet::UNKOWN);
    EXPECT_EQ(ReadBytes(outside + "/keep"), "keep");
    EXPECT_EQ(qvtest::FolderNames(UserDir("alice")), (std::vector<std::string>{"link"}));

    ASSERT_EQ(unlink((UserDir("alice") + "link").c_str()), 0);
    EXPECT_EQ(FingerStorage::deleteAllFingers(), 0u);
    EXPECT_EQ(access(root.c_str(), F_OK), -1);
}

TEST_F(FingerStorageTest, SameRecord) {
    const _qx_store_data idx = IndexStore(7);
    const _qx_store_data tmpl = TemplateStore({9, 8, 7});
    _COSAPI_FPRecord r7, r8, t;
    COSAPI_InitFPRecord_Index(&r7, 7);
    COSAPI_InitFPRecord_Index(&r8, 8);
    const unsigned char bytes[] = {9, 8, 7};
    COSAPI_InitFPRecord(&t);
    COSAPI_InitFPRecord_Data(&t, bytes, 3);

    // Index records match when the indexes are equal, template records when the bytes are equal,
    // and an index never matches a template. The filter's refusal code is returned as is.
    EXPECT_EQ(FingerStorage::isSameRecord(&idx, &r7, AcceptAll, nullptr), 0u);
    EXPECT_EQ(FingerStorage::isSameRecord(&idx, &r8, AcceptAll, nullptr), COSRet::IN_DATA_INVALID);
    EXPECT_EQ(FingerStorage::isSameRecord(&idx, &t, AcceptAll, nullptr), COSRet::IN_DATA_INVALID);
    EXPECT_EQ(FingerStorage::isSameRecord(&tmpl, &t, AcceptAll, nullptr), 0u);
    EXPECT_EQ(FingerStorage::isSameRecord(&idx, &r7, RefuseAll, nullptr), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(FingerStorage::isSameRecord(nullptr, &r7, AcceptAll, nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(FingerStorage::isSameRecord(&idx, nullptr, AcceptAll, nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(FingerStorage::isSameRecord(&idx, &r7, nullptr, nullptr), COSRet::ARGUMENTBAD);

    // A length field beyond the data field is not followed.
    _qx_store_data bad = tmpl;
    // A stored length over the 30720-byte data field gives IN_DATA_INVALID even when the device
    // record claims the same length.
    const uint32_t huge = 0x7FFFFFFF;
    std::memcpy(bad.data_len, &huge, 4);
    t.length = huge;  // as if the device claimed it too
    EXPECT_EQ(FingerStorage::isSameRecord(&bad, &t, AcceptAll, nullptr), COSRet::IN_DATA_INVALID);
    t.length = 3;
    COSAPI_FreeFPRecord(&t);
}

TEST_F(FingerStorageTest, RecordFileNames) {
    EXPECT_EQ(FingerStorage::validateRecordFileName("0123456789"), 0u);
    EXPECT_EQ(FingerStorage::validateRecordFileName(""), 0u);
    // Only ASCII digits pass. Signs, spaces, a leading dot and non-ASCII digits are refused.
    for (const char* name : {"7a", ".1", "-1", "1 ", "+3", "٣"})
        EXPECT_EQ(FingerStorage::validateRecordFileName(name), COSRet::IN_DATA_INVALID) << name;
    EXPECT_EQ(FingerStorage::validateRecordFileName(nullptr), COSRet::ARGUMENTBAD);
}

TEST(FingerStorageFreeIndex, Search) {
    // findFreeIndex gives the smallest value at or above start that is not in the list. With start
    // 3 and {1,3,4,9} that is 5. With start 0 and {1,2} it is 0. It has no upper bound, so ten
    // taken values from 1 give 11. Both overloads must agree.
    struct Case {
        unsigned long start;
        std::vector<unsigned long> indexes;
        unsigned long expected;
    } cases[] = {
        {1, {1, 2, 4}, 3},    {1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 11},  // the caller checks the range
        {1, {0}, 1},          {1, {0, 1, 2}, 3},
        {5, {}, 5},           {0, {1, 2}, 0},
        {3, {1, 3, 4, 9}, 5}, {2, {5, 6}, 2},
    };
    for (const Case& c : cases) {
        unsigned long found = 99;
        ASSERT_EQ(FingerStorage::findFreeIndex(c.start, c.indexes.data(), c.indexes.size(), &found), 0u);
        EXPECT_EQ(found, c.expected) << c.start;

        std::vector<_COSAPI_FPRecord> records(c.indexes.size());
        for (size_t i = 0; i < records.size(); ++i) COSAPI_InitFPRecord_Index(&records[i], c.indexes[i]);
        found = 99;
        ASSERT_EQ(FingerStorage::findFreeIndex(c.start, records.data(), records.size(), &found), 0u);
        EXPECT_EQ(found, c.expected) << c.start;
    }
    unsigned long found = 0;
    const unsigned long* none = nullptr;
    const _COSAPI_FPRecord* noRecords = nullptr;
    // A null list with zero length gives start itself. A null list with entries, or a null result,
    // is refused.
    EXPECT_EQ(FingerStorage::findFreeIndex(4, none, 0, &found), 0u);
    EXPECT_EQ(found, 4u);
    EXPECT_EQ(FingerStorage::findFreeIndex(4, none, 1, &found), COSRet::ARGUMENTBAD);
    EXPECT_EQ(FingerStorage::findFreeIndex(4, noRecords, 1, &found), COSRet::ARGUMENTBAD);
    unsigned long one = 4;
    EXPECT_EQ(FingerStorage::findFreeIndex(4, &one, 1, nullptr), COSRet::ARGUMENTBAD);
}

// A full disk: a rewrite or a new record that cannot be written whole leaves
// the old files as they were and no partial file behind.
TEST_F(FingerStorageTest, FailedWriteLeavesTheOldFileWhole) {
    QV_REQUIRE_MOUNT_NAMESPACE();
    std::string why;
    EXPECT_TRUE(qvtest::RunInPrivateMountNamespace(
        [&] {
            ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
            // A 128 KiB tmpfs at the root lets the disk be filled without touching anything else.
            ASSERT_EQ(mount("tmpfs", root.c_str(), "tmpfs", 0, "size=128k"), 0) << strerror(errno);
            const _qx_store_data a = IndexStore(1, "thumb");
            ASSERT_EQ(FingerStorage::storeFinger("alice", &a), 0u);
            const std::string before = ReadBytes(UserDir("alice") + "0");
            // Fill the rest of the disk.
            {
                std::ofstream fill(root + "fill", std::ios::binary);
                std::string block(4096, 'f');
                // Writes until a write or flush fails, leaving too little room for another full
                // record.
                while (fill.write(block.data(), static_cast<std::streamsize>(block.size())) && fill.flush()) {
                }
            }
            // With the disk full, the rename fails and file 0 keeps its old bytes. The store fails
            // too, leaving only "0" in the folder.
            EXPECT_EQ(FingerStorage::renameFinger("alice", "thumb", "index"), COSRet::FILE_NOT_FOUND);
            EXPECT_EQ(ReadBytes(UserDir("alice") + "0"), before);
            EXPECT_EQ(FingerStorage::storeFinger("alice", &a), COSRet::FILE_NOT_FOUND);
            EXPECT_EQ(qvtest::FolderNames(UserDir("alice")), (std::vector<std::string>{"0"}));
            // With room again the rename goes through.
            ASSERT_EQ(unlink((root + "fill").c_str()), 0);
            // Once the fill file is gone, the rename succeeds and the folder still holds the
            // single file "0".
            EXPECT_EQ(FingerStorage::renameFinger("alice", "thumb", "index"), 0u);
            std::vector<_qx_store_data> read;
            ASSERT_EQ(ReadAll("alice", &read), 0u);
            ASSERT_EQ(read.size(), 1u);
            EXPECT_STREQ(read[0].name, "index");
            EXPECT_EQ(qvtest::FolderNames(UserDir("alice")), (std::vector<std::string>{"0"}));
        },
        &why))
        << why;
}

}  // namespace
