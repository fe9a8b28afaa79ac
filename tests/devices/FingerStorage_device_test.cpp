// Per-user record files at the installed storage root, inside a private mount
// namespace, reconciled with the records of the simulated module behind a
// fake serial port.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSCommon.h"
#include "capture/syslog_capture.h"
#include "devices/FingerStorage.h"
#include "fake_tty.h"
#include "framework_db.h"
#include "namespace_util.h"
#include "sim_pty_fixture.h"
#include "simmodule/dev_commands.h"
#include "simmodule/fp_commands.h"
#include "simmodule/sim_module.h"
#include "temp_dir.h"

namespace {

namespace sim = qvtest::sim;

const char kPort[] = "/dev/ttyQV0";
// The installed storage root; this session never sets a root, so the stores below create folders
// here, and deleteAllFingers at the end must remove the root again.
const std::string kRoot = "/etc/quorvenix/k775/storage/";

// Records enrolled by the device with the given serial are usable.
int SameSerial(const _qx_store_data* stored, const void* context) {
    // Compares the whole serial field of the stored record with the serial bytes in the context,
    // giving 0 on a match and IN_DATA_INVALID otherwise. The calls below pass &info or &other as
    // the context, so the context must point to a _COSAPI_DevInfo.
    const _COSAPI_DevInfo* info = static_cast<const _COSAPI_DevInfo*>(context);
    return std::memcmp(stored->serial, info->pbSerialNumber, sizeof(stored->serial)) == 0
               ? 0
               : static_cast<int>(COSRet::IN_DATA_INVALID);
}

// Builds an index-type record and converts it with the device's version and serial. A failed
// conversion is only flagged by the EXPECT, and the data is still returned.
_qx_store_data Store(const _COSAPI_DevInfo& info, uint64_t index, const char* name) {
    _COSAPI_FPRecord record;
    COSAPI_InitFPRecord_Index(&record, index);
    _qx_store_data data;
    EXPECT_EQ(FingerStorage::fpRecord2StoreData(&info, name, &record, &data), 0u);
    return data;
}

uint32_t StoreFinger(const char* user, const _COSAPI_DevInfo& info, uint64_t index, const char* name) {
    const _qx_store_data data = Store(info, index, name);
    return FingerStorage::storeFinger(user, &data);
}

// Reads the stored index back from the first four data bytes, most significant byte first. For
// example, the bytes 00 00 00 08 give 8.
uint64_t StoredIndex(const _qx_store_data& data) {
    return static_cast<uint64_t>(data.data[0]) << 24 | static_cast<uint64_t>(data.data[1]) << 16 |
           static_cast<uint64_t>(data.data[2]) << 8 | data.data[3];
}

// Runs inside a private mount namespace, so the fake tty and a private /etc/quorvenix cover the
// host paths only for this session. Both must be in place before the module starts and COSAPI
// connects.
void StorageSession() {
    qvtest::MountFakeTty();
    std::string why;
    ASSERT_TRUE(qvtest::MakePrivateDir("/etc/quorvenix", &why)) << why;

    sim::SimModule module;
    sim::DevCommands dev(module);
    std::shared_ptr<sim::FpModel> model = sim::FpModel::InstallIn(module);
    // The simulated module holds indexes 3, 5 and 8. Index 4 and index 9, stored for alice below,
    // are absent from it.
    model->Store(3, 30);
    model->Store(5, 50);
    model->Store(8, 80);
    sim::Options options;
    options.linkPath = kPort;
    ASSERT_TRUE(module.Start(options, &why)) << why;

    uint64_t n = 0;
    // Two-call enumeration: a null list returns only the count, and the second call fills a vector
    // of that size.
    ASSERT_EQ(COSAPI_EnumDevice(nullptr, nullptr, &n), COSRet::OK);
    std::vector<_COSAPI_ENUM_ELEMENT> els(n);
    ASSERT_EQ(COSAPI_EnumDevice(nullptr, els.data(), &n), COSRet::OK);
    ASSERT_GT(n, 0u);
    _cosDeviceContext settings = qvtest::SerialModuleSettings();
    _COSAPIContext* ctx = nullptr;
    ASSERT_EQ(COSAPI_Connect(&els[0], &settings, &ctx), COSRet::OK);
    _COSAPI_DevInfo info;
    // Both fields are requested because fpRecord2StoreData writes the COS version and the serial
    // into every record.
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_COSVERSION, &info),
              COSRet::OK);
    _COSAPI_DevInfo other = info;
    // Flipping one serial byte makes SameSerial refuse records made with info under &other, and
    // the reverse.
    other.pbSerialNumber[0] ^= 0xFF;

    // The installed root is made on the first store, folder by folder.
    qvtest::SyslogClear();
    // This is the first store, so the root does not exist yet. It has to be made, and the syslog
    // must show the mkdir.
    ASSERT_EQ(StoreFinger("alice", info, 3, "thumb"), 0u);
    bool loggedMkdir = false;
    for (const qvtest::SyslogLine& line : qvtest::SyslogLines())
        loggedMkdir |= line.text.find("mkdir /etc/quorvenix/k775/storage") != std::string::npos;
    EXPECT_TRUE(loggedMkdir);
    // The files are now: 0 is index 3 "thumb", 1 is index 4 "ring", 2 is index 8 "ring", 3 is the
    // other device's index 6, and 4 is index 9.
    ASSERT_EQ(StoreFinger("alice", info, 4, "ring"), 0u);  // gone from the device
    ASSERT_EQ(StoreFinger("alice", info, 8, "ring"), 0u);
    ASSERT_EQ(StoreFinger("alice", other, 6, "thumb"), 0u);  // another device's
    ASSERT_EQ(StoreFinger("alice", info, 9, "thumb"), 0u);   // gone from the device
    EXPECT_EQ(qvtest::FolderNames(kRoot + "alice"), (std::vector<std::string>{"0", "1", "2", "3", "4"}));

    // Only records named "ring" are looked at: 4 is deleted, 8 is valid.
    unsigned long count = 0;
    // A null buffer returns only the count. With the name filter "ring", only files 1 and 2 are
    // checked: index 4 is not on the device, so file 1 is deleted, and index 8 counts. Files 0, 3
    // and 4 are untouched.
    ASSERT_EQ(
        FingerStorage::getValidRecords("alice", ctx, COSAPI_FPDATA_INDEX, nullptr, &count, SameSerial, &info, "ring"),
        COSRet::OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(qvtest::FolderNames(kRoot + "alice"), (std::vector<std::string>{"0", "2", "3", "4"}));

    // All names: 9 is deleted; the other device's record is kept but not valid.
    _COSAPI_FPRecord* records = nullptr;
    ASSERT_EQ(COSAPI_NewFPRecord(4, &records), COSRet::OK);
    // A capacity of 1 is below the two valid records (3 and 8), so the call reports
    // BUFFER_TOO_SMALL with the needed count. File 4 (index 9) is still removed, so reconciliation
    // happens even when the buffer is short. File 3 fails SameSerial and is kept.
    count = 1;
    EXPECT_EQ(
        FingerStorage::getValidRecords("alice", ctx, COSAPI_FPDATA_INDEX, records, &count, SameSerial, &info, nullptr),
        COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(qvtest::FolderNames(kRoot + "alice"), (std::vector<std::string>{"0", "2", "3"}));
    count = 4;
    // With enough room, the device records come back in file order: 0 gives index 3 and 2 gives
    // index 8.
    ASSERT_EQ(
        FingerStorage::getValidRecords("alice", ctx, COSAPI_FPDATA_INDEX, records, &count, SameSerial, &info, nullptr),
        COSRet::OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(records[0].type, COSAPI_FPDATA_INDEX);
    EXPECT_EQ(records[0].index, 3u);
    EXPECT_EQ(records[1].index, 8u);
    // The record array is freed with the same count of 4 it was allocated with.
    COSAPI_DeleteFPRecord(records, 4);

    std::vector<_qx_store_data> stores(3);
    count = stores.size();
    // getValidStores returns the stored records themselves, names included, not the device's
    // records, and in the same file order.
    ASSERT_EQ(FingerStorage::getValidStores("alice", ctx, COSAPI_FPDATA_INDEX, stores.data(), &count, SameSerial, &info,
                                            nullptr),
              COSRet::OK);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(stores[0].name, "thumb");
    EXPECT_EQ(StoredIndex(stores[0]), 3u);
    EXPECT_STREQ(stores[1].name, "ring");
    EXPECT_EQ(StoredIndex(stores[1]), 8u);

    // Under the other device's filter only its record counts: it is no
    // longer on this device and goes. A device that cannot be listed changes
    // nothing.
    count = 7;
    ASSERT_EQ(
        FingerStorage::getValidRecords("alice", ctx, COSAPI_FPDATA_INDEX, nullptr, &count, SameSerial, &other, nullptr),
        COSRet::OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(qvtest::FolderNames(kRoot + "alice"), (std::vector<std::string>{"0", "2"}));
    // The next index-table command fails, so the call errs without knowing the device's records,
    // and no file is deleted.
    model->FailNext(sim::CMD_INDEX_TABLE, sim::STATUS_COMMAND_INVALID);
    EXPECT_NE(
        FingerStorage::getValidRecords("alice", ctx, COSAPI_FPDATA_INDEX, nullptr, &count, SameSerial, &info, nullptr),
        COSRet::OK);
    EXPECT_EQ(qvtest::FolderNames(kRoot + "alice"), (std::vector<std::string>{"0", "2"}));

    // A user without records.
    count = 5;
    // A user with no folder gives OK with a count of 0, not an error.
    ASSERT_EQ(
        FingerStorage::getValidRecords("bob", ctx, COSAPI_FPDATA_INDEX, nullptr, &count, SameSerial, &info, nullptr),
        COSRet::OK);
    EXPECT_EQ(count, 0u);
    // A null filter is refused even though every other argument is usable.
    EXPECT_EQ(
        FingerStorage::getValidRecords("alice", ctx, COSAPI_FPDATA_INDEX, nullptr, &count, nullptr, &info, nullptr),
        COSRet::ARGUMENTBAD);

    EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COSRet::OK);
    module.Stop();

    // This only touches files, so it runs after the device is gone. It removes the storage root
    // itself and leaves nothing under k775.
    ASSERT_EQ(FingerStorage::deleteAllFingers(), 0u);
    EXPECT_EQ(access(kRoot.c_str(), F_OK), -1);
    EXPECT_EQ(qvtest::FolderNames("/etc/quorvenix/k775"), std::vector<std::string>{});
}

TEST(FingerStorageDevice, RecordFilesFollowTheDevice) {
    QV_REQUIRE_MOUNT_NAMESPACE();
    std::string why;
    // The session's failures are reported through why, because it runs inside
    // RunInPrivateMountNamespace.
    EXPECT_TRUE(qvtest::RunInPrivateMountNamespace(StorageSession, &why)) << why;
}

}  // namespace
