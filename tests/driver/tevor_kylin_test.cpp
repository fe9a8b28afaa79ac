// The framework operations on a real driver record: filled from the
// configuration, run against simulated modules, the real framework database
// (inside a private mount namespace) and BIOS fingers, with the status,
// result and notify ids the framework reads back.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bios_table.h"
#include "config_files.h"
#include "devices/finger_fixture.h"
#include "framework_db.h"
#include "namespace_util.h"
#include "tevor_database.h"
#include "tevor_kylin.h"

namespace {

using fdtest::Presses;
using fdtest::SimPort;
using qvtest::LoginName;
using qvtest::ReadRecordStatus;
using qvtest::RecordStatus;
using qvtest::sim::Press;

// A driver configuration; paths and usbIds are JSON arrays.
struct Cfg {
    std::string hw = "uart";
    std::string usbIds = "[]";
    std::string paths = "[]";
    int sync = 0;
    std::string biosFingers;  // JSON array; empty: no BIOS fingers
    int vertype = 0;
    int idtype = 0;
};

std::string KylinConfigText(const Cfg& c) {
    std::string text = R"({"hw_type": ")" + c.hw + R"(", "usb_id_table": )" + c.usbIds + R"(,
      "driver_config": {"device_name": "quorvenix-k775", "full_name": "Quorvenix K775", "biotype": 0,
                        "stotype": 0, "eigtype": 0, "vertype": )" +
                       std::to_string(c.vertype) + R"(, "idtype": )" + std::to_string(c.idtype) +
                       R"(, "bustype": 0},
      "support_pids": [],
      "support_cos_types": [{"cos_type": 20, "sn_binding": 0, "max_user_record_count": 10,
                             "max_total_record_count": 0, "sync_device_records": )" +
                       std::to_string(c.sync) + R"(}],
      "operation_logs": [], "uart_baudrate": 115200, "uart_paths": )" +
                       c.paths;
    if (!c.biosFingers.empty()) text += R"(, "bios_fingers": )" + c.biosFingers;
    return text + "}";
}

std::string JsonList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (const std::string& s : items) out += (out.size() > 1 ? ", \"" : "\"") + s + "\"";
    return out + "]";
}

// The framework's configuration with the driver enabled.
struct FrameworkConf {
    GKeyFile* conf = g_key_file_new();
    FrameworkConf() {
        const char text[] = "[quorvenix-k775]\nEnable=true\nDriver=/x/quorvenix_k775.so.1.0.1\n";
        g_key_file_load_from_data(conf, text, sizeof(text) - 1, G_KEY_FILE_NONE, nullptr);
    }
    ~FrameworkConf() { g_key_file_free(conf); }
    FrameworkConf(const FrameworkConf&) = delete;
    FrameworkConf& operator=(const FrameworkConf&) = delete;
};

// Number of entries of a list (freed here), -1 for none.
long ListSize(feature_info* list) {
    if (list == nullptr) return -1;
    long n = 0;
    for (feature_info* i = list; i != nullptr; i = i->next) ++n;
    bio_sto_free_feature_info_list(list);
    return n;
}

std::vector<int> Indexes(const bio_dev* record, int uid) {
    std::vector<int> out;
    for (const qvtest::StoredEntry& e : qvtest::ReadStoredEntries(record, uid)) out.push_back(e.index);
    return out;
}

std::vector<int> SlotsOf(SimPort* port) {
    std::vector<int> out;
    for (const auto& s : port->model->Slots()) out.push_back(s.first);
    return out;
}

class FrameworkOpsTest : public fdtest::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        biosPath = dir.file("bios_info");
        qvtest::SetBiosTablePath(biosPath.c_str());
        uid = qvtest::UnusedUid();
    }
    void TearDown() override {
        qvtest::SetBiosTablePath(nullptr);
        DeviceTest::TearDown();
    }

    // A simulated module on the port holding the (slot, finger) pairs; the
    // port stays in the tree once made.
    SimPort* Module(const std::string& name, const std::vector<std::pair<int, int>>& fingers = {}) {
        struct stat st;
        if (stat((sysDir + name).c_str(), &st) != 0) AddTty(name);
        auto port = std::make_unique<SimPort>();
        std::string why;
        EXPECT_TRUE(port->Start(PortPath(name), &why)) << why;
        // A COS version whose modules verify against record lists; three
        // presses per enrollment.
        port->module.WithState([](qvtest::sim::State& st) { st.cosVersion = {{0x01, 0x00, 0x00, 0x02}}; });
        port->dev.Update([](qvtest::sim::DevState& d) { d.enrollTimes = 3; });
        for (const auto& [slot, finger] : fingers) port->model->Store(slot, finger);
        ports.push_back(std::move(port));
        return ports.back().get();
    }

    // The module on ttyQV0 restarted: the old one gone, the new one holding
    // the (slot, finger) pairs.
    SimPort* Restart(const std::vector<std::pair<int, int>>& fingers) {
        ports.clear();
        return Module("ttyQV0", fingers);
    }

    uint32_t Load(const Cfg& c) {
        EXPECT_TRUE(qvtest::WriteTextFile(configPath, KylinConfigText(c)));
        return ConfigManager::getInstance()->loadConfig(1);
    }

    // The configuration of the one port ttyQV0; with biosFinger root's BIOS
    // finger is slot 5.
    Cfg PortCfg(int sync = 0, bool biosFinger = false) const {
        Cfg cfg;
        cfg.paths = JsonList({PortPath("ttyQV0")});
        cfg.sync = sync;
        if (biosFinger) cfg.biosFingers = R"([{"finger_id": 5, "user_type": "root"}])";
        return cfg;
    }

    // The driver configured by c, the record configured by it.
    bool ConfigureWith(const Cfg& c, bio_dev* record) { return Load(c) == 0u && Configure(record) == 0; }

    // The driver configured for the one port, the record configured by it.
    bool ConfigureFor(const std::string& name, bio_dev* record) {
        Cfg cfg;
        cfg.paths = JsonList({PortPath(name)});
        return ConfigureWith(cfg, record);
    }

    // The driver configured for the one port, the record configured by it
    // and opened.
    bool OpenFor(const std::string& name, bio_dev* record) {
        return ConfigureFor(name, record) && ops_open(record) == 0;
    }

    // The module on the port gone, and the port with it.
    void Unplug(const std::string& name) {
        ports.clear();
        RemoveTty(name);
    }

    // The BIOS table names root (uid 0) with slot 5.
    void WriteRootBiosTable() {
        const std::string root = LoginName(0);
        ASSERT_FALSE(root.empty());
        qvtest::BiosTable table;
        table.SetUser(0, root, 5);
        ASSERT_TRUE(table.WriteTo(biosPath));
    }

    // A module on ttyQV0 with finger 101 in slot 1, the record configured
    // for it and opened, uid's entry 0 for slot 1, and a verification of uid
    // started on its own thread.
    void StartVerifyOfOneFinger(bio_dev* record, SimPort** port, void** reference, std::atomic<int>& ret,
                                std::thread* verifier) {
        *port = Module("ttyQV0", {{1, 101}});
        ASSERT_TRUE(OpenFor("ttyQV0", record));
        *reference = record->dev_priv;
        StoreEntry(record, uid, 0, 1);
        *verifier = StartVerify(record, ret);
    }

    // The verification ended in failure with the status given, on the device
    // object the record still holds, which was not destroyed.
    static void ExpectVerifyFailedOnTheKeptDevice(bio_dev* record, void* reference, std::thread& verifier,
                                                  const std::atomic<int>& ret, const RecordStatus& status) {
        EXPECT_EQ(record->dev_priv, reference);
        verifier.join();
        EXPECT_EQ(ret.load(), -1);
        EXPECT_EQ(ReadRecordStatus(record), status);
        EXPECT_EQ(qvtest::CountSyslogLines("enter function ~FingerDevice"), 0u);
    }

    // A verification of uid on its own thread, once it polls the module; the
    // syslog capture starts empty with it.
    std::thread StartVerify(bio_dev* record, std::atomic<int>& ret) {
        qvtest::SyslogClear();
        std::thread verifier([this, record, &ret] { ret = ops_verify(record, ACTION_START, uid, 0); });
        EXPECT_TRUE(qvtest::WaitForSyslogLine("COSAPI_GetVerifyFPState return"));
        return verifier;
    }

    // The record as the framework hands it to ops_configure: no names yet.
    static int Configure(bio_dev* record) {
        free(record->device_name);
        free(record->full_name);
        record->device_name = nullptr;
        record->full_name = nullptr;
        FrameworkConf conf;
        return ops_configure(record, conf.conf);
    }

    // Inside a private mount namespace with a fresh framework database; the
    // device manager lets go of its device and the modules stop before the
    // namespace ends.
    void InFramework(const std::function<void()>& fn) {
        std::string why;
        EXPECT_TRUE(qvtest::RunWithFrameworkDatabase(
            [&] {
                fn();
                DeviceManager::getInstance()->disconnect();
                ports.clear();
            },
            &why))
            << why;
    }

    // Stores a database entry of uid at index for a slot of the module.
    static void StoreEntry(bio_dev* record, int owner, int index, uint64_t slot) {
        _COSAPI_FPRecord fp;
        COSAPI_InitFPRecord_Index(&fp, slot);
        ASSERT_EQ(tevor_db_write(record, owner, index, ("finger " + std::to_string(index)).c_str(), &fp), 0u);
    }

    std::string biosPath;
    int uid = 0;
};

// ---- driver record -------------------------------------------------------------------

TEST_F(FrameworkOpsTest, ConfigureFillsTheRecordFromTheConfiguration) {
    const std::string path1023(1023, 'p');
    const std::string path1022 = "/" + std::string(1022, 'p');
    struct Row {
        const char* name;
        Cfg cfg;
        int ret;
        std::string path;                // serial port path
        std::vector<usb_id> usb;         // entries before the all-zero one; empty: no table
        std::vector<std::string> descs;  // their descriptions
    };
    Cfg uart;
    uart.paths = JsonList({"/dev/ttyQV3", "/dev/ttyQV4"});
    uart.vertype = 1;
    uart.idtype = 3;
    Cfg uartNone;
    Cfg usbEmpty;
    usbEmpty.hw = "usb";
    Cfg usb = usbEmpty;
    usb.usbIds = R"([{"vid": "2109", "pid": "7638", "description": "first"},
                     {"vid": "1a2b", "pid": "03", "description": "second"}])";
    Cfg serial;
    serial.hw = "serial";
    serial.paths = JsonList({"/dev/ttyQV3"});
    Cfg longest;
    longest.paths = JsonList({path1022});
    Cfg tooLong;
    tooLong.paths = JsonList({"/" + path1023});
    const std::vector<Row> rows = {
        {"uart", uart, 0, "/dev/ttyQV3", {}, {}},
        {"uart without a path", uartNone, -1, "", {}, {}},
        {"usb with an empty table", usbEmpty, 0, "", {{0, 0, nullptr}}, {}},
        {"usb",
         usb,
         0,
         "",
         {{0x2109, 0x7638, nullptr}, {0x1a2b, 0x0300, nullptr}, {0, 0, nullptr}},
         {"first", "second"}},
        {"unknown hardware type", serial, -1, "", {}, {}},
        {"path of 1,023 characters", longest, 0, path1022, {}, {}},
        {"path of 1,024 characters", tooLong, -1, "", {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(Load(row.cfg), 0u);
        qvtest::FrameworkDriverRecord holder;
        bio_dev* record = holder.get();
        if (row.ret != 0) {
            // Refused: the record is left exactly as it was.
            std::vector<unsigned char> before(sizeof(bio_dev));
            std::memcpy(before.data(), record, sizeof(bio_dev));
            FrameworkConf conf;
            EXPECT_EQ(ops_configure(record, conf.conf), -1);
            EXPECT_EQ(std::memcmp(before.data(), record, sizeof(bio_dev)), 0);
            continue;
        }
        ASSERT_EQ(Configure(record), 0);
        EXPECT_STREQ(record->device_name, "quorvenix-k775");
        EXPECT_STREQ(record->full_name, "Quorvenix K775");
        EXPECT_EQ(record->enable, 1);
        EXPECT_EQ(record->bioinfo.vertype, row.cfg.vertype);
        EXPECT_EQ(record->bioinfo.idtype, row.cfg.idtype);
        EXPECT_EQ(std::string(record->serial_info.path), row.path);
        EXPECT_EQ(record->serial_info.driver_data, 0u);
        EXPECT_EQ(record->usb_info.driver_data, 0u);
        if (row.usb.empty()) {
            EXPECT_EQ(record->usb_info.id_table, nullptr);
        } else {
            ASSERT_NE(record->usb_info.id_table, nullptr);
            for (size_t i = 0; i < row.usb.size(); ++i) {
                const usb_id& e = record->usb_info.id_table[i];
                EXPECT_EQ(e.idVendor, row.usb[i].idVendor) << i;
                EXPECT_EQ(e.idProduct, row.usb[i].idProduct) << i;
                if (i < row.descs.size()) EXPECT_STREQ(e.description, row.descs[i].c_str());
                else EXPECT_EQ(e.description, nullptr);
            }
        }
        EXPECT_EQ(ReadRecordStatus(record), (RecordStatus{0, 0, 0}));
        ops_free(record);
        EXPECT_EQ(record->device_name, nullptr);
        EXPECT_EQ(record->full_name, nullptr);
        EXPECT_EQ(record->usb_info.id_table, nullptr);
        ops_free(nullptr);
    }

    // No configuration file: refused, the record untouched.
    ASSERT_EQ(unlink(configPath.c_str()), 0);
    ASSERT_NE(ConfigManager::getInstance()->loadConfig(1), 0u);
    qvtest::FrameworkDriverRecord holder;
    FrameworkConf conf;
    EXPECT_EQ(ops_configure(holder.get(), conf.conf), -1);
    EXPECT_STREQ(holder->device_name, "quorvenix-k775");
    EXPECT_EQ(holder->ops_open, nullptr);
    EXPECT_EQ(ops_configure(nullptr, conf.conf), -1);
}

TEST_F(FrameworkOpsTest, ExampleConfigurationConfiguresTheDriver) {
    ConfigManager_SetFilePath(QV_CONFIG_EXAMPLE);
    ASSERT_EQ(ConfigManager::getInstance()->loadConfig(1), 0u);
    qvtest::FrameworkDriverRecord holder;
    ASSERT_EQ(Configure(holder.get()), 0);
    EXPECT_STREQ(holder->device_name, "quorvenix-k775");
    EXPECT_EQ(holder->bioinfo.bustype, BusT_Serial);
    EXPECT_STRNE(holder->serial_info.path, "");
    ops_free(holder.get());
}

// ---- discovery, open, close, detach ---------------------------------------------------

TEST_F(FrameworkOpsTest, DiscoverAnswersOneWithTheFirstConfiguredPort) {
    Cfg cfg;
    cfg.paths = JsonList({PortPath("ttyQV1"), PortPath("ttyQV0")});
    ASSERT_EQ(Load(cfg), 0u);
    qvtest::FrameworkDriverRecord holder;
    bio_dev* record = holder.get();
    ASSERT_EQ(Configure(record), 0);
    EXPECT_EQ(std::string(record->serial_info.path), PortPath("ttyQV1"));

    // Nothing present: 0, the path stays.
    EXPECT_EQ(ops_discover(record), 0);
    EXPECT_EQ(std::string(record->serial_info.path), PortPath("ttyQV1"));

    // Only the second configured port present: its path.
    Module("ttyQV0");
    EXPECT_EQ(ops_discover(record), 1);
    EXPECT_EQ(std::string(record->serial_info.path), PortPath("ttyQV0"));

    // Both: still one device, the first configured.
    Module("ttyQV1");
    EXPECT_EQ(ops_discover(record), 1);
    EXPECT_EQ(std::string(record->serial_info.path), PortPath("ttyQV1"));
    EXPECT_EQ(ReadRecordStatus(record), (RecordStatus{0, 0, 0}));
    ops_free(record);
}

TEST_F(FrameworkOpsTest, FailedOpenDropsTheDeviceReference) {
    Module("ttyQV0");
    qvtest::FrameworkDriverRecord holder;
    bio_dev* record = holder.get();
    ASSERT_TRUE(OpenFor("ttyQV0", record));
    EXPECT_EQ(ReadRecordStatus(record), (RecordStatus{0, 100, 100}));
    ASSERT_NE(record->dev_priv, nullptr);
    auto* device = static_cast<FingerDevice*>(static_cast<TevorDbDevice*>(record->dev_priv));
    EXPECT_TRUE(device->isConnected());
    EXPECT_EQ(qvtest::CountSyslogLines("already_connected = 0"), 1u);

    // Closing keeps the connection; the next open finds it.
    ops_close(record);
    EXPECT_EQ(ReadRecordStatus(record), (RecordStatus{0, 100, 100}));
    EXPECT_TRUE(device->isConnected());
    ASSERT_EQ(ops_open(record), 0);
    EXPECT_EQ(qvtest::CountSyslogLines("already_connected = 1"), 1u);
    EXPECT_EQ(static_cast<TevorDbDevice*>(device), record->dev_priv);

    // Unplugged: the open fails and the operations answer as without a device.
    Unplug("ttyQV0");
    EXPECT_EQ(ops_open(record), -1);
    EXPECT_EQ(ReadRecordStatus(record), (RecordStatus{0, 101, 101}));
    EXPECT_EQ(record->dev_priv, nullptr);
    EXPECT_EQ(ops_stop_by_user(record, 100), 0);
    EXPECT_EQ(ops_verify(record, ACTION_START, uid, 0), -1);
    EXPECT_EQ(ReadRecordStatus(record), (RecordStatus{0, 302, 302}));
    ops_free(record);
}

// While an open on another thread replaces a device that no longer answers,
// the record still names the discarded device object until that open ends;
// what the framework asks meanwhile does not read it.
TEST_F(FrameworkOpsTest, AReferenceToADiscardedDeviceIsNeverRead) {
    Module("ttyQV0");
    qvtest::FrameworkDriverRecord holder;
    bio_dev* record = holder.get();
    ASSERT_TRUE(OpenFor("ttyQV0", record));
    void* const reference = record->dev_priv;
    ASSERT_NE(reference, nullptr);

    // The module goes; the other open's probe fails and the manager discards
    // the device object.
    Unplug("ttyQV0");
    {
        FingerDeviceHold other;
        unsigned char already = 0;
        EXPECT_NE(DeviceManager::getInstance()->getDevice(other, already), 0u);
        EXPECT_EQ(other.get(), nullptr);
    }
    ASSERT_EQ(record->dev_priv, reference);

    tevor_set_notify(record, 1036);
    const char* text = ops_get_notify_mid_mesg(record);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "按压过短，请稳定放置手指");
    EXPECT_EQ(ops_get_feature_list(record, ACTION_START, uid, 0, -1), nullptr);
    EXPECT_EQ(ReadRecordStatus(record), (RecordStatus{0, 801, 801}));

    record->dev_priv = nullptr;
    ops_free(record);
}

TEST_F(FrameworkOpsTest, OpenSynchronisesOnlyWhenItHadToConnect) {
    QV_REQUIRE_MOUNT_NAMESPACE();
    InFramework([&] {
        SimPort* port = Module("ttyQV0");
        qvtest::FrameworkDriverRecord holder;
        bio_dev* record = holder.get();
        ASSERT_TRUE(ConfigureWith(PortCfg(1), record));
        ASSERT_EQ(ops_open(record), 0);
        auto* device = static_cast<FingerDevice*>(static_cast<TevorDbDevice*>(record->dev_priv));
        EXPECT_FALSE(device->needSync());

        // A device record nobody holds (slot 2), an entry of a slot the device
        // does not hold (9).
        port->model->Store(1, 101);
        port->model->Store(2, 102);
        StoreEntry(record, uid, 0, 1);
        StoreEntry(record, uid, 1, 9);

        // Already connected: nothing is synchronised, not even after a detach.
        ops_close(record);
        ASSERT_EQ(ops_open(record), 0);
        ops_detach(record);
        EXPECT_TRUE(device->needSync());
        ASSERT_EQ(ops_open(record), 0);
        EXPECT_EQ(SlotsOf(port), (std::vector<int>{1, 2}));
        EXPECT_EQ(Indexes(record, uid), (std::vector<int>{0, 1}));
        EXPECT_TRUE(device->needSync());

        // The module restarted: the open has to connect and synchronises.
        SimPort* again = Restart({{1, 101}, {2, 102}});
        ASSERT_EQ(ops_open(record), 0);
        EXPECT_EQ(ReadRecordStatus(record), (RecordStatus{0, 100, 100}));
        EXPECT_EQ(SlotsOf(again), (std::vector<int>{1}));
        EXPECT_EQ(Indexes(record, uid), (std::vector<int>{0}));
        EXPECT_FALSE(device->needSync());
        ops_free(record);
    });
}

// ---- operations: configuration x device x BIOS mode -----------------------------------

enum class Mode { Db, Bios, NoConfig };
enum class Op { Open, Enroll, Verify, Identify, Search, Clean, List, Stop, Close };

constexpr int kUidArg = -424242;  // expected return: the uid argument
constexpr int kRootUid = 0;

struct OpCase {
    const char* name;
    Mode mode;
    bool present;  // a module on the configured port
    bool opened;   // ops_open ran before
    Op op;
    bool root;  // the operation is for uid 0 (BIOS user) instead of a uid without passwd entry
    int a;      // index, or first index
    int b;      // last index
    RecordStatus expect;
    long ret;  // lists: number of entries, -1 none
    std::vector<Press> presses = {};
};

// Device: slots 1, 2 and 5; database (uid): index 0 -> slot 1, 1 -> slot 2,
// 3 -> slot 9 (no longer on the device). BIOS: root's finger is slot 5.
const OpCase kOpCases[] = {
    // No device reference.
    {"open, no module", Mode::Db, false, false, Op::Open, false, 0, 0, {0, 101, 101}, -1},
    {"enroll, not opened", Mode::Db, true, false, Op::Enroll, false, 4, 0, {0, 202, 202}, -1},
    {"verify, not opened", Mode::Db, true, false, Op::Verify, false, 0, 0, {0, 302, 302}, -1},
    {"identify, not opened", Mode::Db, true, false, Op::Identify, false, 0, -1, {0, 402, 402}, kUidArg},
    {"search, not opened", Mode::Db, true, false, Op::Search, false, 0, -1, {0, 602, 602}, -1},
    {"clean, not opened", Mode::Db, true, false, Op::Clean, false, 0, -1, {0, 701, 701}, -1},
    {"list, not opened", Mode::Db, true, false, Op::List, false, 0, -1, {0, 801, 801}, -1},
    {"stop, not opened", Mode::Db, true, false, Op::Stop, false, 0, 0, {0, 0, 0}, 0},
    {"close, not opened", Mode::Db, true, false, Op::Close, false, 0, 0, {0, 0, 0}, 0},
    {"enroll, BIOS, not opened", Mode::Bios, true, false, Op::Enroll, true, 0, 0, {0, 202, 202}, -1},
    // Database mode.
    {"open", Mode::Db, true, true, Op::Open, false, 0, 0, {0, 100, 100}, 0},
    {"verify, no entry", Mode::Db, true, true, Op::Verify, false, 5, 0, {0, 302, 302}, -1},
    {"verify, entry not on the device", Mode::Db, true, true, Op::Verify, false, 3, 0, {0, 302, 302}, -1},
    {"identify, empty range", Mode::Db, true, true, Op::Identify, false, 10, 20, {0, 402, 402}, kUidArg},
    {"search, empty range", Mode::Db, true, true, Op::Search, false, 10, 20, {0, 602, 602}, -1},
    {"clean one", Mode::Db, true, true, Op::Clean, false, 0, 0, {0, 700, 700}, 0},
    {"clean, entry not on the device", Mode::Db, true, true, Op::Clean, false, 3, 3, {0, 700, 700}, 0},
    {"clean, empty range", Mode::Db, true, true, Op::Clean, false, 10, 20, {0, 700, 700}, 0},
    {"list", Mode::Db, true, true, Op::List, false, 0, -1, {0, 800, 800}, 3},
    {"list, another user", Mode::Db, true, true, Op::List, true, 0, -1, {0, 800, 800}, -1},
    {"stop, idle", Mode::Db, true, true, Op::Stop, false, 0, 0, {0, 100, 100}, 0},
    {"close", Mode::Db, true, true, Op::Close, false, 0, 0, {0, 100, 100}, 0},
    {"enroll", Mode::Db, true, true, Op::Enroll, false, 4, 0, {0, 200, 200}, 0, Presses(9, 3)},
    {"verify, match", Mode::Db, true, true, Op::Verify, false, 0, 0, {0, 300, 300}, 0, {Press::Finger(101)}},
    {"verify, another finger", Mode::Db, true, true, Op::Verify, false, 0, 0, {0, 301, 301}, -1, {Press::Finger(102)}},
    {"identify, match", Mode::Db, true, true, Op::Identify, false, 0, -1, {0, 400, 400}, kUidArg, {Press::Finger(102)}},
    {"identify, no match",
     Mode::Db,
     true,
     true,
     Op::Identify,
     false,
     0,
     -1,
     {0, 401, 401},
     kUidArg,
     {Press::Finger(105)}},
    {"search, match", Mode::Db, true, true, Op::Search, false, 0, -1, {0, 600, 600}, 1, {Press::Finger(101)}},
    {"search, no match", Mode::Db, true, true, Op::Search, false, 0, -1, {0, 601, 601}, -1, {Press::Finger(105)}},
    // BIOS-finger mode.
    {"enroll, BIOS", Mode::Bios, true, true, Op::Enroll, true, 4, 0, {0, 202, 202}, -1},
    {"clean, BIOS", Mode::Bios, true, true, Op::Clean, true, 0, -1, {0, 701, 701}, -1},
    {"list, BIOS user", Mode::Bios, true, true, Op::List, true, 0, -1, {0, 800, 800}, 1},
    {"list, no BIOS user", Mode::Bios, true, true, Op::List, false, 0, -1, {0, 801, 801}, -1},
    {"verify, no BIOS user", Mode::Bios, true, true, Op::Verify, false, 0, 0, {0, 302, 302}, -1},
    {"identify, no BIOS user", Mode::Bios, true, true, Op::Identify, false, 0, -1, {0, 402, 402}, kUidArg},
    {"search, no BIOS user", Mode::Bios, true, true, Op::Search, false, 0, -1, {0, 602, 602}, -1},
    {"verify, BIOS finger, any index",
     Mode::Bios,
     true,
     true,
     Op::Verify,
     true,
     7,
     0,
     {0, 300, 300},
     0,
     {Press::Finger(105)}},
    {"verify, BIOS, another finger",
     Mode::Bios,
     true,
     true,
     Op::Verify,
     true,
     0,
     0,
     {0, 301, 301},
     -1,
     {Press::Finger(101)}},
    {"identify, BIOS finger",
     Mode::Bios,
     true,
     true,
     Op::Identify,
     true,
     0,
     -1,
     {0, 400, 400},
     kUidArg,
     {Press::Finger(105)}},
    {"search, BIOS finger", Mode::Bios, true, true, Op::Search, true, 0, -1, {0, 600, 600}, 1, {Press::Finger(105)}},
    // The configuration gone after the open.
    {"enroll, no configuration", Mode::NoConfig, true, true, Op::Enroll, false, 4, 0, {0, 202, 202}, -1},
    {"verify, no configuration", Mode::NoConfig, true, true, Op::Verify, false, 0, 0, {0, 302, 302}, -1},
    {"identify, no configuration", Mode::NoConfig, true, true, Op::Identify, false, 0, -1, {0, 402, 402}, kUidArg},
    {"search, no configuration", Mode::NoConfig, true, true, Op::Search, false, 0, -1, {0, 602, 602}, -1},
    {"clean, no configuration", Mode::NoConfig, true, true, Op::Clean, false, 0, -1, {0, 701, 701}, -1},
    {"list, no configuration", Mode::NoConfig, true, true, Op::List, false, 0, -1, {0, 801, 801}, -1},
};

long RunOp(bio_dev* record, Op op, int user, int a, int b) {
    switch (op) {
    case Op::Open: return ops_open(record);
    case Op::Enroll: return ops_enroll(record, ACTION_START, user, a, const_cast<char*>("new finger"));
    case Op::Verify: return ops_verify(record, ACTION_START, user, a);
    case Op::Identify: return ops_identify(record, ACTION_START, user, a, b);
    case Op::Search: return ListSize(ops_search(record, ACTION_START, user, a, b));
    case Op::Clean: return ops_clean(record, ACTION_START, user, a, b);
    case Op::List: return ListSize(ops_get_feature_list(record, ACTION_START, user, a, b));
    case Op::Stop: return ops_stop_by_user(record, 200);
    case Op::Close: ops_close(record); return 0;
    }
    return -99;
}

TEST_F(FrameworkOpsTest, OperationsTable) {
    QV_REQUIRE_MOUNT_NAMESPACE();
    ASSERT_NO_FATAL_FAILURE(WriteRootBiosTable());
    for (const OpCase& c : kOpCases) {
        SCOPED_TRACE(c.name);
        InFramework([&] {
            SimPort* port = c.present ? Module("ttyQV0", {{1, 101}, {2, 102}, {5, 105}}) : nullptr;
            qvtest::FrameworkDriverRecord holder;
            bio_dev* record = holder.get();
            ASSERT_TRUE(ConfigureWith(PortCfg(0, c.mode == Mode::Bios), record));
            if (c.opened) {
                ASSERT_EQ(ops_open(record), 0);
                StoreEntry(record, uid, 0, 1);
                StoreEntry(record, uid, 1, 2);
                StoreEntry(record, uid, 3, 9);
            }
            if (port != nullptr) port->model->AddPresses(c.presses);
            if (c.mode == Mode::NoConfig) {
                ASSERT_EQ(unlink(configPath.c_str()), 0);
                ASSERT_NE(ConfigManager::getInstance()->loadConfig(1), 0u);
            }
            const int user = c.root ? kRootUid : uid;
            const long ret = RunOp(record, c.op, user, c.a, c.b);
            EXPECT_EQ(ret, c.ret == kUidArg ? user : c.ret);
            EXPECT_EQ(ReadRecordStatus(record), c.expect);
            if (c.op == Op::Open) {
                EXPECT_EQ(record->dev_priv != nullptr, c.ret == 0);
            }
            // What a clean leaves on the device and in the database.
            if (c.op == Op::Clean && port != nullptr) {
                std::vector<int> slots{1, 2, 5};
                std::vector<int> entries = c.opened ? std::vector<int>{0, 1, 3} : std::vector<int>{};
                if (c.ret == 0 && c.a <= 0 && c.b >= 0) {
                    slots = {2, 5};
                    entries = {1, 3};
                } else if (c.ret == 0 && c.a == 3) {
                    entries = {0, 1};
                }
                EXPECT_EQ(SlotsOf(port), slots);
                EXPECT_EQ(Indexes(record, uid), entries);
            }
            ops_free(record);
        });
    }
}

TEST_F(FrameworkOpsTest, CleanReportsWhatFailed) {
    QV_REQUIRE_MOUNT_NAMESPACE();
    InFramework([&] {
        SimPort* port = Module("ttyQV0");
        port->model->Store(1, 101);
        port->model->Store(2, 102);
        qvtest::FrameworkDriverRecord holder;
        bio_dev* record = holder.get();
        ASSERT_TRUE(OpenFor("ttyQV0", record));
        StoreEntry(record, uid, 0, 1);
        StoreEntry(record, uid, 1, 2);

        // The module refuses the deletion: failure, the entry goes all the same.
        port->model->FailNext(qvtest::sim::CMD_DELETE, 0x01);
        EXPECT_EQ(ops_clean(record, ACTION_START, uid, 0, 0), -1);
        EXPECT_EQ(ReadRecordStatus(record), (RecordStatus{0, 701, 701}));
        EXPECT_EQ(SlotsOf(port), (std::vector<int>{1, 2}));
        EXPECT_EQ(Indexes(record, uid), (std::vector<int>{1}));

        // The database cannot be opened: failure, nothing deleted anywhere.
        ASSERT_TRUE(qvtest::MakeFrameworkDatabaseUnavailable());
        {
            qvtest::FrameworkOpenLeakIgnored ignored;
            EXPECT_EQ(ops_clean(record, ACTION_START, uid, 1, 1), -1);
        }
        EXPECT_EQ(ReadRecordStatus(record), (RecordStatus{0, 701, 701}));
        EXPECT_EQ(SlotsOf(port), (std::vector<int>{1, 2}));
        ops_free(record);
    });
}

TEST_F(FrameworkOpsTest, EnrollAnswersWhetherTheFingerWasStored) {
    QV_REQUIRE_MOUNT_NAMESPACE();
    InFramework([&] {
        SimPort* port = Module("ttyQV0");
        port->model->Store(1, 101);
        qvtest::FrameworkDriverRecord holder;
        bio_dev* record = holder.get();
        ASSERT_TRUE(OpenFor("ttyQV0", record));

        port->model->AddPresses(Presses(9, 3));
        EXPECT_EQ(ops_enroll(record, ACTION_START, uid, 4, const_cast<char*>("thumb")), 0);
        EXPECT_EQ(ReadRecordStatus(record), (RecordStatus{0, 200, 200}));
        EXPECT_EQ(SlotsOf(port), (std::vector<int>{1, 2}));
        const std::vector<qvtest::StoredEntry> entries = qvtest::ReadStoredEntries(record, uid);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].index, 4);
        EXPECT_EQ(entries[0].index_name, "thumb");

        // Enrolled on the device, but the database cannot take it: failure.
        ASSERT_TRUE(qvtest::MakeFrameworkDatabaseUnavailable());
        port->model->AddPresses(Presses(8, 3));
        {
            qvtest::FrameworkOpenLeakIgnored ignored;
            EXPECT_EQ(ops_enroll(record, ACTION_START, uid, 5, const_cast<char*>("index")), -1);
        }
        EXPECT_EQ(ReadRecordStatus(record), (RecordStatus{0, 202, 202}));
        ops_free(record);
    });
}

TEST_F(FrameworkOpsTest, IdentifyAnswersTheOwnerOfTheMatchedFinger) {
    QV_REQUIRE_MOUNT_NAMESPACE();
    for (int sync : {0, 1}) {
        SCOPED_TRACE(sync);
        InFramework([&] {
            SimPort* port = Module("ttyQV0");
            qvtest::FrameworkDriverRecord holder;
            bio_dev* record = holder.get();
            ASSERT_TRUE(ConfigureWith(PortCfg(sync), record));
            ASSERT_EQ(ops_open(record), 0);
            port->model->Store(1, 101);
            port->model->Store(2, 102);
            const int other = qvtest::UnusedUid(uid + 1);
            StoreEntry(record, uid, 0, 1);
            StoreEntry(record, other, 0, 2);

            // Among every user: the owner of the matched finger, whoever asked.
            port->model->AddPress(Press::Finger(102));
            EXPECT_EQ(ops_identify(record, ACTION_START, -1, 0, -1), other);
            EXPECT_EQ(ReadRecordStatus(record), (RecordStatus{0, 400, 400}));
            port->model->AddPress(Press::Finger(101));
            EXPECT_EQ(ops_identify(record, ACTION_START, -1, 0, -1), uid);
            EXPECT_EQ(ReadRecordStatus(record), (RecordStatus{0, 400, 400}));

            // No match: the uid argument, with the framework's no-match codes.
            port->model->AddPress(Press::Finger(103));
            EXPECT_EQ(ops_identify(record, ACTION_START, -1, 0, -1), -1);
            EXPECT_EQ(ReadRecordStatus(record), (RecordStatus{0, 401, 401}));
            ops_free(record);
        });
    }
}

// ---- synchronisation at open ------------------------------------------------------------

// In BIOS-finger mode the framework's database holds nothing of the driver:
// a connecting open changes neither the module's records (the BIOS fingers
// above all) nor the database. In database mode the same open deletes what
// the other side does not hold.
TEST_F(FrameworkOpsTest, OpenInBiosModeKeepsTheModulesFingers) {
    QV_REQUIRE_MOUNT_NAMESPACE();
    ASSERT_NO_FATAL_FAILURE(WriteRootBiosTable());
    for (bool bios : {true, false}) {
        SCOPED_TRACE(bios ? "BIOS-finger mode" : "database mode");
        InFramework([&] {
            // Slot 5: the finger the BIOS registered for root; 7: a finger no
            // database entry holds.
            SimPort* port = Module("ttyQV0", {{5, 105}, {7, 107}});
            qvtest::FrameworkDriverRecord holder;
            bio_dev* record = holder.get();
            ASSERT_TRUE(ConfigureWith(PortCfg(1, bios), record));
            // An entry that holds no record of the module.
            ASSERT_TRUE(qvtest::StoreRawEntry(record, uid, 3, "old", {"ZZZZ"}));

            ASSERT_EQ(ops_open(record), 0);
            EXPECT_EQ(ReadRecordStatus(record), (RecordStatus{0, 100, 100}));
            auto* device = static_cast<FingerDevice*>(static_cast<TevorDbDevice*>(record->dev_priv));
            EXPECT_FALSE(device->needSync());
            if (!bios) {
                EXPECT_EQ(SlotsOf(port), std::vector<int>{});
                EXPECT_EQ(Indexes(record, uid), std::vector<int>{});
                ops_free(record);
                return;
            }
            EXPECT_EQ(SlotsOf(port), (std::vector<int>{5, 7}));
            EXPECT_EQ(Indexes(record, uid), (std::vector<int>{3}));
            port->model->AddPresses({Press::Finger(105)});
            EXPECT_EQ(ops_verify(record, ACTION_START, kRootUid, 0), 0);
            EXPECT_EQ(ReadRecordStatus(record), (RecordStatus{0, 300, 300}));

            // Unplugged and plugged again: still nothing deleted.
            ops_detach(record);
            SimPort* again = Restart({{5, 105}, {7, 107}});
            ASSERT_EQ(ops_open(record), 0);
            EXPECT_EQ(SlotsOf(again), (std::vector<int>{5, 7}));
            EXPECT_EQ(Indexes(record, uid), (std::vector<int>{3}));
            ops_free(record);
        });
    }
}

// A connecting open while another connection holds the framework's database
// in a write transaction: the synchronisation cannot read the database and
// deletes nothing; the feature list reports the failure instead of an empty
// list.
TEST_F(FrameworkOpsTest, OpenWithTheDatabaseLockedKeepsEveryFinger) {
    QV_REQUIRE_MOUNT_NAMESPACE();
    InFramework([&] {
        SimPort* port = Module("ttyQV0");
        qvtest::FrameworkDriverRecord holder;
        bio_dev* record = holder.get();
        ASSERT_TRUE(ConfigureWith(PortCfg(1), record));
        ASSERT_EQ(ops_open(record), 0);
        port->model->Store(1, 101);
        port->model->Store(2, 102);
        StoreEntry(record, uid, 0, 1);
        StoreEntry(record, uid, 1, 2);

        // Unplugged and plugged again: the next open has to connect and synchronises.
        ops_detach(record);
        SimPort* again = Restart({{1, 101}, {2, 102}});
        {
            qvtest::UnreadableFrameworkDatabase locked(qvtest::UnreadableFrameworkDatabase::Locked);
            ASSERT_TRUE(locked.ok());
            EXPECT_EQ(ops_open(record), 0);
            EXPECT_EQ(ReadRecordStatus(record), (RecordStatus{0, 100, 100}));
            EXPECT_EQ(SlotsOf(again), (std::vector<int>{1, 2}));
            EXPECT_EQ(ListSize(ops_get_feature_list(record, ACTION_START, uid, 0, -1)), -1);
            EXPECT_EQ(ReadRecordStatus(record), (RecordStatus{0, 801, 801}));
        }
        EXPECT_EQ(Indexes(record, uid), (std::vector<int>{0, 1}));
        EXPECT_EQ(ListSize(ops_get_feature_list(record, ACTION_START, uid, 0, -1)), 2);
        EXPECT_EQ(ReadRecordStatus(record), (RecordStatus{0, 800, 800}));
        ops_free(record);
    });
}

// ---- stop ---------------------------------------------------------------------------

// A second framework thread opens the device while a verification waits for a
// finger, and the held connection fails its probe: the device object stays
// with the verification, which ends with the communication failure; once the
// module answers again, the next open reconnects the same object.
TEST_F(FrameworkOpsTest, OpenDuringVerificationKeepsTheDeviceAlive) {
    QV_REQUIRE_MOUNT_NAMESPACE();
    InFramework([&] {
        qvtest::FrameworkDriverRecord holder;
        bio_dev* record = holder.get();
        SimPort* port = nullptr;
        void* reference = nullptr;
        std::atomic<int> verifyRet{99};
        std::thread verifier;
        ASSERT_NO_FATAL_FAILURE(StartVerifyOfOneFinger(record, &port, &reference, verifyRet, &verifier));
        // The device-information request now fails (the module answers FC).
        const qvtest::sim::SimModule::Handler info = port->module.GetHandler(qvtest::sim::CMD_DEVICE_INFO);
        port->module.SetHandler(qvtest::sim::CMD_DEVICE_INFO, nullptr);
        EXPECT_EQ(ops_open(record), -1);
        EXPECT_EQ(qvtest::CountSyslogLines("device in use, kept"), 1u);
        // The record keeps the device that the verification runs on.
        ExpectVerifyFailedOnTheKeptDevice(record, reference, verifier, verifyRet, RecordStatus{0, 302, 1008});

        port->module.SetHandler(qvtest::sim::CMD_DEVICE_INFO, info);
        ASSERT_EQ(ops_open(record), 0);
        EXPECT_EQ(record->dev_priv, reference);
        port->model->AddPresses({Press::Finger(101)});
        EXPECT_EQ(ops_verify(record, ACTION_START, uid, 0), 0);
        ops_free(record);
    });
}

// The same with a module that answers the verification's thread only: the
// verification reconnects in place and waits on, and the framework's stop
// still reaches it through the record.
TEST_F(FrameworkOpsTest, StopReachesAVerificationWhoseDeviceAFailedOpenKept) {
    QV_REQUIRE_MOUNT_NAMESPACE();
    InFramework([&] {
        qvtest::FrameworkDriverRecord holder;
        bio_dev* record = holder.get();
        SimPort* port = nullptr;
        void* reference = nullptr;
        std::atomic<int> verifyRet{99};
        std::thread verifier;
        ASSERT_NO_FATAL_FAILURE(StartVerifyOfOneFinger(record, &port, &reference, verifyRet, &verifier));
        {
            fdtest::InfoFailsOnThisThread dead(COSRet::COMMUNICATE_FAIL);
            EXPECT_EQ(ops_open(record), -1);
        }
        EXPECT_EQ(record->dev_priv, reference);
        ASSERT_TRUE(qvtest::WaitForSyslogLine("communicate failed, reconnectCount = 0"));
        EXPECT_EQ(ops_stop_by_user(record, 0), 0);
        ExpectVerifyFailedOnTheKeptDevice(record, reference, verifier, verifyRet, RecordStatus{0, 303, 303});
        ops_free(record);
    });
}

TEST_F(FrameworkOpsTest, StopByUserGivesUpAfterItsWait) {
    Module("ttyQV0");
    qvtest::FrameworkDriverRecord holder;
    bio_dev* record = holder.get();
    ASSERT_TRUE(ConfigureFor("ttyQV0", record));

    _COSAPI_ENUM_ELEMENT el = Element(20, PortPath("ttyQV0"));
    fdtest::PollingDevice device(&el);
    unsigned char already = 0;
    ASSERT_EQ(device.connect(already, 0), 0u);
    record->dev_priv = static_cast<TevorDbDevice*>(&device);

    // An operation stuck in a poll that does not come back by itself.
    std::atomic<bool> inPoll{false};
    std::atomic<bool> release{false};
    std::atomic<uint32_t> opCode{0};
    std::thread op([&] {
        opCode = device.runOperation([&] {
            inPoll = true;
            qvtest::WaitFor([&] { return release.load(); }, 120000);
            return static_cast<uint32_t>(COSRet::DEV_WAITING);
        });
    });
    ASSERT_TRUE(qvtest::WaitFor([&] { return inPoll.load(); }));

    for (int waiting : {300, 0}) {
        SCOPED_TRACE(waiting);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ops_stop_by_user(record, waiting), -1);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        // Not before its wait (the default one for 0), and it came back.
        EXPECT_GE(ms.count(), waiting > 0 ? waiting - 50 : long(FingerDevice::kStopWaitMs) - 50);
        EXPECT_FALSE(device.ended.load());
    }

    // Once the poll returns, the operation ends cancelled; a stop that finds
    // nothing running answers 0.
    release = true;
    op.join();
    EXPECT_EQ(opCode.load(), COSRet::DEV_OP_CANCEL);
    EXPECT_EQ(ops_stop_by_user(record, 100), 0);

    // Without a connection the stop fails at once.
    device.disconnect();
    EXPECT_EQ(ops_stop_by_user(record, 100), -1);
    record->dev_priv = nullptr;
    EXPECT_EQ(ops_stop_by_user(record, 100), 0);
    EXPECT_EQ(ops_stop_by_user(nullptr, 100), 0);
    ops_free(record);
}

}  // namespace
