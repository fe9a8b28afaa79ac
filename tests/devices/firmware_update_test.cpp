// The embedded firmware table and the update check against simulated modules:
// versions that call for an update and versions that do not, the switch to
// the loader, the load through the loader on the module's own port, the
// single retry, the operation-log entry and the module back at its new version.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "devices/one_time_actions.h"
#include "finger_fixture.h"
#include "simmodule/j862_peer.h"

// Checks how FingerDevice updates and downloads firmware, using simulated serial modules. The free
// tests drive the static pieces from tables of cases: the table built from the embedded images,
// version parsing, and the update, download and loader-variant decisions. FirmwareUpdateTest fills
// g_dev_fw_list from the embedded images and loads a configuration that names an update image. For
// a module that needs an update, the first connect switches it to its loader and returns
// FILE_NOT_FOUND; the next connect writes the image and records an operation-log entry.
// FirmwareDownloadTest puts a simulated module and a J862 raw loader on one port and calls
// try_download_firmware directly.
extern const EmbeddedFirmwareImage qvtest_firmware[];
extern const size_t qvtest_firmware_count;

namespace fdtest {
namespace {

// Reads a whole file as bytes, giving the expected image to compare against the table. A file that
// cannot be opened yields an empty vector, because both iterators start at end of stream.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The embedded table keeps the manifest's order, and it keeps an entry with a zero-length image
// instead of dropping it. Three entries name fw_b.bin, so one file can back several table names,
// each with its own version string.
TEST(FirmwareTable, BuiltFromTheManifestAtBuildTime) {
    std::vector<firmware_configure> list = tevor_firmware_list(qvtest_firmware, qvtest_firmware_count);
    ASSERT_EQ(list.size(), 5u);
    // Every expected version ends in a bar. parse_ver_string rejects a version without the bar, so
    // these strings must be copied exactly.
    const struct {
        const char* name;
        const char* version;
        const char* file;
    } expected[] = {{"fw_a", "V5.2.10_0|", "fw_a.bin"},
                    {"fw_b", "V6.3.1_2|", "fw_b.bin"},
                    {"fw_empty", "V1.0.0_0|", "fw_empty.bin"},
                    {"fw_c", "V3.1.60_0|", "fw_b.bin"},
                    {"fw_d", "V9.0.5_0|", "fw_b.bin"}};
    // Entries are compared by index, and each image as a whole vector. The streamed index tells
    // which entry differs.
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].m_name, expected[i].name);
        EXPECT_EQ(list[i].m_version, expected[i].version);
        EXPECT_EQ(list[i].m_image, ReadFile(std::string(QVTEST_FIRMWARE_DIR) + "/" + expected[i].file)) << i;
    }
    // fw_a is the image the update fixture expects to find in the loader, so its size is pinned
    // here as well as its bytes.
    EXPECT_EQ(list[0].m_image.size(), 600u);
    EXPECT_TRUE(list[2].m_image.empty());
    // The repository ships no image: the driver's own table is empty.
    EXPECT_EQ(tevor_embedded_firmware_count, 0u);
    // Nothing fills g_dev_fw_list by itself; the fixtures below assign it in SetUp before any
    // check runs.
    EXPECT_TRUE(g_dev_fw_list.empty());
}

// The format is any leading character, then major.minor.build_sub and a closing bar; text after
// the bar is ignored. Each field is cut to its low byte: 333 becomes 333 - 256 = 77. A field of 15
// digits is still read and truncated, while 16 digits fail. A missing bar, a missing or empty
// field, a non-digit and the empty string all return false.
TEST(FirmwareVersion, ParsesTheVersionString) {
    const struct {
        const char* text;
        bool ok;
        unsigned char major, minor, build, sub;
    } cases[] = {
        {"V5.2.10_0|", true, 5, 2, 10, 0},
        {"X1.22.333_4|tail", true, 1, 22, 77, 4},  // 333 wraps into a byte
        {"V255.0.1_99|", true, 255, 0, 1, 99},
        {"V5.2.10_0", false, 0, 0, 0, 0},                 // no bar
        {"V5.2_0|", false, 0, 0, 0, 0},                   // no build
        {"V.2.10_0|", false, 0, 0, 0, 0},                 // empty major
        {"Va.2.10_0|", false, 0, 0, 0, 0},                // not a number
        {"V5.2.1234567890123456_0|", false, 0, 0, 0, 0},  // field of 16 characters
        {"V5.2.123456789012345_0|", true, 5, 2, static_cast<unsigned char>(123456789012345ull), 0},
        {"", false, 0, 0, 0, 0},
        {"V", false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // The outputs start at 9, so a field the parser never writes cannot pass as a zero from
        // the initializer.
        unsigned char v[4] = {9, 9, 9, 9};
        EXPECT_EQ(FingerDevice::parse_ver_string(c.text, &v[0], &v[1], &v[2], &v[3]), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v[0], c.major) << c.text;
            EXPECT_EQ(v[1], c.minor) << c.text;
            EXPECT_EQ(v[2], c.build) << c.text;
            EXPECT_EQ(v[3], c.sub) << c.text;
        }
    }
    unsigned char b = 0;
    // A null version string, or any null output pointer, makes the parse fail instead of being
    // dereferenced.
    EXPECT_FALSE(FingerDevice::parse_ver_string(nullptr, &b, &b, &b, &b));
    EXPECT_FALSE(FingerDevice::parse_ver_string("V1.2.3_4|", &b, nullptr, &b, &b));
}

// An update is called for when major and minor match and the build differs, in either direction;
// the sub number is ignored. For V5.2.10 against V5.2.11, majors and minors match and 10 != 11, so
// the result is true. A differing minor means no update, with one exception: a V6.7 module takes a
// V6.3 table entry whatever the builds. Any version that fails to parse, or a null table string,
// gives false.
TEST(FirmwareVersion, DecidesWhetherToUpdate) {
    const struct {
        const char* table;
        const char* device;
        bool need;
    } cases[] = {
        {"V5.2.10_0|", "V5.2.11_0|", true},                                       // a downgrade too
        {"V5.2.12_0|", "V5.2.11_3|", true}, {"V5.2.11_1|", "V5.2.11_0|", false},  // the sub number is not compared
        {"V5.3.1_0|", "V5.2.1_0|", false},                                        // another minor
        {"V6.3.1_0|", "V6.7.9_0|", true},  // 6.7 modules take 6.3 whatever the builds
        {"V6.3.9_0|", "V6.7.9_0|", true},   {"V6.7.8_0|", "V6.7.9_0|", true},    {"V6.7.9_0|", "V6.7.9_0|", false},
        {"V6.5.1_0|", "V6.7.9_0|", false},  {"V5.2.10_0|", "V5.2.11_0", false},  // device version without the bar
        {"V5.2.10_0|", "", false},          {"bad", "V5.2.11_0|", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FingerDevice::check_need_update(c.table, c.device), c.need) << c.table << " " << c.device;
    }
    EXPECT_FALSE(FingerDevice::check_need_update(nullptr, "V5.2.11_0|"));

    // get_to_loader_version picks the loader-switch variant from the module's version: V3.1.68 and
    // V3.0.200 give 2, V3.1.67, V3.2.90 and V5.2.11 give 1, and V9.0.0 gives 3. On a version
    // without the bar it returns false, and the variant keeps its starting 7.
    const struct {
        const char* device;
        bool ok;
        unsigned char variant;
    } loaders[] = {
        {"V3.1.68_0|", true, 2}, {"V3.0.200_0|", true, 2}, {"V3.1.67_0|", true, 1}, {"V3.2.90_0|", true, 1},
        {"V9.0.0_0|", true, 3},  {"V5.2.11_0|", true, 1},  {"V5.2.11", false, 7},
    };
    for (const auto& c : loaders) {
        unsigned char variant = 7;
        EXPECT_EQ(FingerDevice::get_to_loader_version(c.device, variant), c.ok) << c.device;
        EXPECT_EQ(variant, c.variant) << c.device;
    }
}

// The download check is wider than the update check: any difference in major, minor or build calls
// for a download, either way. V5.3.10 against V5.2.10 is true here but would be false for an
// update. The sub number is still ignored, and a parse failure or a null on either side gives
// false.
TEST(FirmwareVersion, DecidesWhetherToDownload) {
    const struct {
        const char* table;
        const char* device;
        bool need;
    } cases[] = {
        {"V5.2.10_0|", "V5.2.10_7|", false},  // the sub number is not compared
        {"V5.2.10_0|", "V5.2.11_0|", true},  {"V5.2.12_0|", "V5.2.11_0|", true},  // either way
        {"V5.3.10_0|", "V5.2.10_0|", true},  {"V6.2.10_0|", "V5.2.10_0|", true},
        {"V6.3.1_0|", "V6.7.1_0|", true},    {"V5.2.10_0|", "V5.2.11_0", false},  // device version without the bar
        {"bad", "V5.2.11_0|", false},        {"V5.2.10_0|", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FingerDevice::check_need_download(c.table, c.device), c.need) << c.table << " " << c.device;
    }
    EXPECT_FALSE(FingerDevice::check_need_download(nullptr, "V5.2.11_0|"));
    EXPECT_FALSE(FingerDevice::check_need_download("V5.2.10_0|", nullptr));
}

// Each test starts from the five-entry embedded table in g_dev_fw_list. image holds fw_a's bytes,
// which must end up in the loader after an update.
class FirmwareUpdateTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        g_dev_fw_list = tevor_firmware_list(qvtest_firmware, qvtest_firmware_count);
        image = ReadFile(std::string(QVTEST_FIRMWARE_DIR) + "/fw_a.bin");
    }

    // Builds a configuration with one UART path per name and a single COS type 20 entry. The entry
    // names the update image and its valid flag, and lists 227 as the loader's COS type. The
    // result is LoadConfig's code; tests require 0.
    uint32_t LoadUpdateConfig(const std::vector<std::string>& names, const char* fwName = "fw_a", int valid = 1) {
        ConfigShape cfg;
        for (const std::string& n : names) cfg.uartPaths.push_back(PortPath(n));
        cfg.cosTypes = std::string(R"([{"cos_type": 20, "sn_binding": 0, "max_user_record_count": 10,
            "max_total_record_count": 0, "loader_cos_types": [227], "update_fw_name": ")") +
                       fwName + R"(", "update_firmware_valid": )" + std::to_string(valid) + "}]";
        return LoadConfig(cfg);
    }
    // Returns true at the first "update_firmware" entry in the operation log, and checks along the
    // way that the entry carries the serial of sixteen zeros.
    bool UpdateLogged() {
        DevConfigAll* all = Config();
        for (size_t i = 0; i < all->getOpLogCount(); ++i) {
            if (all->getOpLog(i)->getOperation() == "update_firmware") {
                EXPECT_EQ(all->getOpLog(i)->getSN(), "0000000000000000");
                return true;
            }
        }
        return false;
    }
    // The number of requests carrying this command that the port's simulated module has received.
    static size_t Count(SimPort* p, uint8_t cmd) { return p->module.CountOf(cmd); }

    std::vector<uint8_t> image;
};

// Three versions need no update: a different minor, a different sub number, and no bar at all.
// Each connect returns 0 at once and logs one "do not need" line, for 3 in total. No loader switch
// is sent and nothing is logged as an operation.
TEST_F(FirmwareUpdateTest, VersionsThatNeedNoUpdateConnectAtOnce) {
    SimPort* port = StartPort("ttyQV0");
    ASSERT_EQ(LoadUpdateConfig({"ttyQV0"}), 0u);
    _COSAPI_ENUM_ELEMENT el = Element(20, PortPath("ttyQV0"));
    // A fresh FingerDevice per version, so no state carries over between the three connects.
    for (const char* version : {"V5.3.1_0|", "V5.2.10_7|", "V5.2.11_0"}) {
        port->SetVersion(version);
        FingerDevice device(&el);
        unsigned char already = 0;
        EXPECT_EQ(device.connect(already, 0), 0u) << version;
    }
    EXPECT_EQ(qvtest::CountSyslogLines("firmware do not need to update."), 3u);
    EXPECT_EQ(Count(port, sim::CMD_TO_LOADER), 0u);
    EXPECT_FALSE(port->loader.Get().active);
    EXPECT_FALSE(UpdateLogged());
}

// The full update path through DeviceManager. The module reports V5.2.11 against the table's
// V5.2.10, so the first getDevice switches it to the loader and fails. The second finds the
// loader, writes fw_a, restarts the module, and hands back a device on the module's own port.
TEST_F(FirmwareUpdateTest, UpdatesThroughTheLoaderOnceAndReconnectsAtTheNewVersion) {
    SimPort* port = StartPort("ttyQV0");
    port->SetVersion("V5.2.11_0|");
    ASSERT_EQ(LoadUpdateConfig({"ttyQV0"}), 0u);
    DeviceManager* manager = DeviceManager::getInstance();
    FingerDevice* device = nullptr;
    unsigned char already = 0;

    // The module goes to its loader; the connection fails for a replug.
    EXPECT_EQ(manager->getDevice(&device, already), COSRet::FILE_NOT_FOUND);
    // The switch command is sent exactly once; the module is then left in its loader for the next
    // lookup.
    EXPECT_EQ(Count(port, sim::CMD_TO_LOADER), 1u);
    EXPECT_TRUE(port->loader.Get().active);
    EXPECT_EQ(qvtest::CountSyslogLines("to loader success"), 1u);
    EXPECT_EQ(qvtest::CountSyslogLines("return file not found, as need replugin"), 1u);
    // The operation-log entry is written only after the image is written, not at the switch.
    EXPECT_FALSE(UpdateLogged());

    // Found in its loader: the image is written, the module comes back.
    ASSERT_EQ(manager->getDevice(&device, already), 0u);
    EXPECT_EQ(already, 0);
    EXPECT_EQ(port->loader.Get().image, image);
    // A single restart follows the write, which brings the module back out of the loader at the
    // table's version.
    EXPECT_EQ(port->restarts.load(), 1);
    EXPECT_EQ(port->Version(), "V5.2.10_0|");
    EXPECT_EQ(qvtest::CountSyslogLines("connect loader success"), 1u);
    EXPECT_EQ(qvtest::CountSyslogLines("update firmware success"), 1u);
    // A lower bound only, since the progress line at 100 may be logged more than once.
    EXPECT_GE(qvtest::CountSyslogLines("update firmware: 100"), 1u);
    EXPECT_TRUE(device->isConnected());
    // The device that is handed back names the module's port and COS type 20, not the loader it
    // went through.
    EXPECT_STREQ(device->getElement()->devName, PortPath("ttyQV0").c_str());
    EXPECT_EQ(device->getElement()->cosType, 20u);
    EXPECT_TRUE(UpdateLogged());
    // The configuration is reloaded from storage; the update entry is still there after the
    // reload, and the update flag reads it.
    ASSERT_EQ(ConfigManager::getInstance()->loadConfig(1), 0u);
    EXPECT_TRUE(UpdateLogged());
    EXPECT_TRUE(Tevor_Util_GetUpdateFWFlag());

    // The module answers at its new version.
    _COSAPI_DevInfo info;
    _COSAPIContext* ctx = nullptr;
    _cosDeviceContext settings;
    // The settings come from getDeviceContext, and the manager's connection is dropped first, so
    // the public API opens its own connection to the module.
    ASSERT_EQ(FingerDevice::getDeviceContext(&settings), 0u);
    manager->disconnect();
    _COSAPI_ENUM_ELEMENT module = Element(20, PortPath("ttyQV0"));
    ASSERT_EQ(COSAPI_Connect(&module, &settings, &ctx), 0u);
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, COSAPI_DEVINFO_MODULEVERSION, &info), 0u);
    EXPECT_STREQ(info.szModuleVersion, "V5.2.10_0|");
    COSAPI_DisConnect(ctx, nullptr);

    // Done once: later checks do not touch the module.
    port->SetVersion("V5.2.11_0|");
    // The module now claims the old version again. The count of version queries is taken so the
    // test can show that the next lookup never asks for it.
    const size_t versions = Count(port, sim::CMD_VERSION);
    ASSERT_EQ(manager->getDevice(&device, already), 0u);
    // The unchanged count shows that the "already updated firmware" entry short-cuts the check
    // before the module is queried.
    EXPECT_EQ(Count(port, sim::CMD_VERSION), versions);
    EXPECT_EQ(qvtest::CountSyslogLines("already updated firmware"), 1u);
    EXPECT_EQ(Count(port, sim::CMD_TO_LOADER), 1u);
}

TEST_F(FirmwareUpdateTest, OnlyThePortOfTheModuleIsUpdated) {
    // Each round rebuilds both simulated ports from scratch and lists only the target port in the
    // configuration.
    for (const std::string target : {"ttyQV0", "ttyQV1"}) {
        ports.clear();
        RemoveTty("ttyQV0");
        RemoveTty("ttyQV1");
        SimPort* a = StartPort("ttyQV0");
        SimPort* b = StartPort("ttyQV1");
        SimPort* mine = target == "ttyQV0" ? a : b;
        SimPort* other = target == "ttyQV0" ? b : a;
        a->SetVersion("V5.2.11_0|");
        b->SetVersion("V5.2.11_0|");
        ASSERT_EQ(LoadUpdateConfig({target}), 0u);
        _COSAPI_ENUM_ELEMENT el = Element(20, PortPath(target));
        FingerDevice device(&el);
        unsigned char already = 0;
        // The first connect switches the target to its loader; the second writes the image and
        // reconnects.
        EXPECT_EQ(device.connect(already, 0), COSRet::FILE_NOT_FOUND) << target;
        EXPECT_EQ(device.connect(already, 0), 0u) << target;
        EXPECT_STREQ(device.getElement()->devName, PortPath(target).c_str());
        EXPECT_EQ(mine->loader.Get().image, image) << target;
        EXPECT_EQ(mine->Version(), "V5.2.10_0|");
        // The other port receives no request at all and keeps its old version.
        EXPECT_TRUE(other->module.Requests().empty()) << target;
        EXPECT_EQ(other->Version(), "V5.2.11_0|");
    }
}

// The simulated port refuses one loader command. The write is retried once, so connect still
// succeeds, the log shows attempt 1 of 2 only, and the full image arrives.
TEST_F(FirmwareUpdateTest, AFailedWriteIsTriedOnceMore) {
    SimPort* port = StartPort("ttyQV0");
    port->SetVersion("V5.2.11_0|");
    ASSERT_EQ(LoadUpdateConfig({"ttyQV0"}), 0u);
    _COSAPI_ENUM_ELEMENT el = Element(20, PortPath("ttyQV0"));
    FingerDevice device(&el);
    unsigned char already = 0;
    ASSERT_EQ(device.connect(already, 0), COSRet::FILE_NOT_FOUND);

    // First write refused, second one goes through.
    port->refuseLoaderCommands.store(1);
    EXPECT_EQ(device.connect(already, 0), 0u);
    EXPECT_EQ(port->refusedLoaderCommands.load(), 1);
    EXPECT_EQ(qvtest::CountSyslogLines("update cos faild(1/2)"), 1u);
    EXPECT_EQ(qvtest::CountSyslogLines("update cos faild(2/2)"), 0u);
    EXPECT_EQ(port->loader.Get().image, image);
    EXPECT_TRUE(UpdateLogged());
}

TEST_F(FirmwareUpdateTest, TwoFailedWritesEndTheCheckWithTheWriteCode) {
    SimPort* port = StartPort("ttyQV0");
    port->SetVersion("V5.2.11_0|");
    ASSERT_EQ(LoadUpdateConfig({"ttyQV0"}), 0u);
    _COSAPI_ENUM_ELEMENT el = Element(20, PortPath("ttyQV0"));
    FingerDevice device(&el);
    unsigned char already = 0;
    ASSERT_EQ(device.connect(already, 0), COSRet::FILE_NOT_FOUND);

    // Two refusals use up both attempts. connect then returns the write's own error code, which is
    // neither 0 nor the FILE_NOT_FOUND of the switch. The device is left unconnected and nothing
    // is logged as an operation.
    port->refuseLoaderCommands.store(2);
    const uint32_t rc = device.connect(already, 0);
    EXPECT_NE(rc, 0u);
    EXPECT_NE(rc, COSRet::FILE_NOT_FOUND);
    EXPECT_EQ(port->refusedLoaderCommands.load(), 2);
    EXPECT_EQ(qvtest::CountSyslogLines("update cos faild(2/2)"), 1u);
    EXPECT_FALSE(device.isConnected());
    EXPECT_FALSE(UpdateLogged());
    // The module stays in its loader; the next connection writes again.
    EXPECT_EQ(device.connect(already, 0), 0u);
    EXPECT_TRUE(UpdateLogged());
}

// Each pair sets a table entry whose build differs from the module's, so an update is called for.
// The switch is refused before any TO_LOADER command reaches the simulated module. connect returns
// ARGUMENTBAD, and the log carries the code that is checked below.
TEST_F(FirmwareUpdateTest, ARefusedSwitchToTheLoaderIsAFailure) {
    SimPort* port = StartPort("ttyQV0");
    _COSAPI_ENUM_ELEMENT el = Element(20, PortPath("ttyQV0"));
    // Versions whose switch variant the serial module does not take.
    for (const auto& c : {std::make_pair("V3.1.70_0|", "fw_c"), std::make_pair("V9.0.1_0|", "fw_d")}) {
        const char* version = c.first;
        // Each round reloads the configuration to name the table entry paired with that version.
        ASSERT_EQ(LoadUpdateConfig({"ttyQV0"}, c.second), 0u);
        port->SetVersion(version);
        FingerDevice device(&el);
        unsigned char already = 0;
        EXPECT_EQ(device.connect(already, 0), COSRet::ARGUMENTBAD) << version;
        EXPECT_FALSE(port->loader.Get().active);
    }
    EXPECT_EQ(qvtest::CountSyslogLines("to loader failed, iRtn = 0x80000002"), 2u);
    EXPECT_EQ(qvtest::CountSyslogLines("to loader success"), 0u);
    EXPECT_EQ(Count(port, sim::CMD_TO_LOADER), 0u);
    EXPECT_FALSE(UpdateLogged());
}

// Three gates stop try_update_firmware before it talks to the module. An image name missing from
// the table returns FILE_NOT_FOUND, a valid flag of 0 returns 0, and a COS type absent from the
// configuration returns NOT_SUPPORTED. The module's empty request list at the end covers all
// three.
TEST_F(FirmwareUpdateTest, ConfigurationDecidesWhetherToCheck) {
    SimPort* port = StartPort("ttyQV0");
    port->SetVersion("V5.2.11_0|");
    _COSAPI_ENUM_ELEMENT el = Element(20, PortPath("ttyQV0"));
    _cosDeviceContext settings;

    ASSERT_EQ(LoadUpdateConfig({"ttyQV0"}, "fw_zz"), 0u);
    // The settings are read once and reused for every call below.
    ASSERT_EQ(FingerDevice::getDeviceContext(&settings), 0u);
    EXPECT_EQ(FingerDevice::try_update_firmware(el, settings), COSRet::FILE_NOT_FOUND);
    EXPECT_EQ(qvtest::CountSyslogLines("firmware config not found, need fw_zz"), 1u);

    ASSERT_EQ(LoadUpdateConfig({"ttyQV0"}, "fw_a", 0), 0u);
    EXPECT_EQ(FingerDevice::try_update_firmware(el, settings), 0u);
    EXPECT_EQ(qvtest::CountSyslogLines("m_update_firmware_valid == 0"), 1u);

    _COSAPI_ENUM_ELEMENT other = Element(47, PortPath("ttyQV0"));
    EXPECT_EQ(FingerDevice::try_update_firmware(other, settings), COSRet::NOT_SUPPORTED);
    EXPECT_TRUE(port->module.Requests().empty());
}

// A module and its raw loader on one line: module frames are answered by a
// simulated module's table, the text lines of the download by the J862
// loader, which the enumeration offers on the same port (COS type 34).
class FirmwareDownloadTest : public DeviceTest {
protected:
    // The module's table answers module frames on the J862 peer's line. ttyQV0 becomes a symlink
    // to the line's own port path, so the driver opens the simulated line under the configured
    // name. g_dev_fw_list is replaced by two entries carrying the three-line text image at
    // V5.2.10, one below the module's V5.2.11, so a download is needed by default.
    void SetUp() override {
        DeviceTest::SetUp();
        line.SetModuleTable(&module);
        std::string why;
        ASSERT_TRUE(line.Start(&why)) << why;
        AddTty("ttyQV0");
        ASSERT_EQ(symlink(line.PortPath().c_str(), PortPath("ttyQV0").c_str()), 0);
        SetVersion("V5.2.11_0|");
        g_dev_fw_list = {firmware_configure(kImage, "V5.2.10_0|", "raw_a"),
                         firmware_configure(kImage, "V5.2.10_0|", "fw_a")};
        element = Element(20, PortPath("ttyQV0"));
        ASSERT_EQ(LoadDownloadConfig(), 0u);
        ASSERT_EQ(FingerDevice::getDeviceContext(&settings), 0u);
    }
    // The line is stopped before the base fixture tears down the ports.
    void TearDown() override {
        line.Stop();
        DeviceTest::TearDown();
    }

    // rawTypes fills raw_loader_cos_types, the COS types the download looks for on the port.
    // opLogs preloads operation-log entries, so a test can start with a flag already set.
    uint32_t LoadDownloadConfig(const char* fwName = "raw_a", int valid = 1, const char* rawTypes = "[34]",
                                const char* opLogs = "[]") {
        ConfigShape cfg;
        cfg.uartPaths.push_back(PortPath("ttyQV0"));
        cfg.cosTypes = std::string(R"([{"cos_type": 20, "sn_binding": 0, "max_user_record_count": 10,
            "max_total_record_count": 0, "raw_loader_cos_types": )") +
                       rawTypes + R"(, "download_fw_name": ")" + fwName +
                       R"(", "download_firmware_valid": )" + std::to_string(valid) + "}]";
        cfg.opLogs = opLogs;
        return LoadConfig(cfg);
    }
    void SetVersion(const std::string& v) {
        // The version is changed under the simulated device's update callback; the next version
        // query returns it.
        dev.Update([&](sim::DevState& d) { d.version.assign(v.begin(), v.end()); });
    }
    // The lines the loader took, each without its "U" and line feed.
    std::vector<std::string> Lines() const {
        std::vector<std::string> out;
        // Each recorded line is expected to start with "U" and end with a line feed; both are cut
        // off, so "U0A1B2C\n" becomes "0A1B2C".
        for (const Bytes& l : line.State().lines) out.emplace_back(l.begin() + 1, l.end() - 1);
        return out;
    }
    // True if any operation-log entry has this operation name.
    bool Flag(const char* name) {
        DevConfigAll* all = Config();
        for (size_t i = 0; i < all->getOpLogCount(); ++i) {
            if (all->getOpLog(i)->getOperation() == name) return true;
        }
        return false;
    }
    // Calls the static download check with the fixture's element and settings, without going
    // through connect.
    uint32_t Download() { return FingerDevice::try_download_firmware(element, settings); }

    // A text image of three loader lines.
    static const std::vector<uint8_t> kImage;
    static const std::vector<std::string> kImageLines;

    sim::SimModule module;
    sim::DevCommands dev{module};
    sim::J862Peer line;
    _COSAPI_ENUM_ELEMENT element{};
    _cosDeviceContext settings{};
};

const std::vector<std::string> FirmwareDownloadTest::kImageLines = {"0A1B2C", "3D4E5F", "607182"};
// Joins the lines into "U0A1B2C\nU3D4E5F\nU607182\n", 24 bytes, which Lines() turns back into
// kImageLines.
const std::vector<uint8_t> FirmwareDownloadTest::kImage = [] {
    std::string text;
    for (const std::string& l : kImageLines) text += "U" + l + "\n";
    return std::vector<uint8_t>(text.begin(), text.end());
}();

// A successful download queries the version once and erases the module once, with its guard
// satisfied. The three lines arrive in order, and the element passed in is left untouched.
TEST_F(FirmwareDownloadTest, ErasesTheModuleAndDownloadsThroughTheRawLoaderOnItsPort) {
    const _COSAPI_ENUM_ELEMENT before = element;
    EXPECT_EQ(Download(), 0u);
    EXPECT_EQ(module.CountOf(sim::CMD_VERSION), 1u);
    EXPECT_EQ(dev.Get().clears, 1);
    EXPECT_TRUE(dev.Get().clearGuardOk);
    EXPECT_EQ(Lines(), kImageLines);
    // The log line shows the table's version against the module's, both with their bars.
    EXPECT_EQ(qvtest::CountSyslogLines("dest version: V5.2.10_0|, device module version: V5.2.11_0|"), 1u);
    EXPECT_EQ(qvtest::CountSyslogLines("connect raw loader success"), 1u);
    EXPECT_EQ(qvtest::CountSyslogLines("download firmware success"), 1u);
    EXPECT_GE(qvtest::CountSyslogLines("update firmware: 100"), 1u);
    // The element is not searched again.
    EXPECT_EQ(std::memcmp(&element, &before, sizeof(element)), 0);
    // The update flag is set, not the download flag that the check reads.
    EXPECT_TRUE(Flag("update_firmware"));
    EXPECT_FALSE(Flag("download_firmware"));
    ASSERT_EQ(ConfigManager::getInstance()->loadConfig(1), 0u);
    EXPECT_TRUE(Tevor_Util_GetUpdateFWFlag());
    EXPECT_FALSE(Tevor_Util_GetDownloadFWFlag());
    // So a later check runs again.
    EXPECT_EQ(Download(), 0u);
    EXPECT_EQ(dev.Get().clears, 2);
    EXPECT_EQ(Lines().size(), 2 * kImageLines.size());
}

// Three versions need no download: the same version, a different sub number only, and a version
// without the bar. None of them erases the module, writes a line or sets a flag.
TEST_F(FirmwareDownloadTest, VersionsThatNeedNoDownloadTouchNothingElse) {
    for (const char* version : {"V5.2.10_0|", "V5.2.10_9|", "V5.2.11_0"}) {
        SetVersion(version);
        EXPECT_EQ(Download(), 0u) << version;
    }
    EXPECT_EQ(qvtest::CountSyslogLines("firmware do not need to download."), 3u);
    EXPECT_EQ(module.CountOf(sim::CMD_CLEAR_COS), 0u);
    EXPECT_TRUE(Lines().empty());
    EXPECT_FALSE(Flag("update_firmware"));
}

// A module that cannot tell its version is not erased: its raw loader takes
// the image at once.
TEST_F(FirmwareDownloadTest, AModuleWithoutItsVersionGoesStraightToTheRawLoader) {
    // With the version handler emptied, no CLEAR_COS is sent, yet the three lines are still
    // written and the flag is set.
    module.SetHandler(sim::CMD_VERSION, {});
    EXPECT_EQ(Download(), 0u);
    EXPECT_EQ(module.CountOf(sim::CMD_CLEAR_COS), 0u);
    EXPECT_EQ(Lines(), kImageLines);
    EXPECT_TRUE(Flag("update_firmware"));
}

TEST_F(FirmwareDownloadTest, AFailedDownloadIsTriedOnceMoreFromTheModule) {
    // refusedLines appears to be keyed by the running count of lines the loader has taken, so
    // entry 0 refuses the very first line. The retry starts again from the module, with a second
    // version query and a second erase, and then sends all three lines. That makes four recorded
    // lines: the refused one plus the full image.
    line.Update([](sim::J862State& s) { s.refusedLines[0] = "6F00"; });
    EXPECT_EQ(Download(), 0u);
    EXPECT_EQ(qvtest::CountSyslogLines("download cos faild(1/2)"), 1u);
    EXPECT_EQ(qvtest::CountSyslogLines("download cos faild(2/2)"), 0u);
    EXPECT_EQ(module.CountOf(sim::CMD_VERSION), 2u);
    EXPECT_EQ(dev.Get().clears, 2);
    std::vector<std::string> want = {kImageLines[0]};
    want.insert(want.end(), kImageLines.begin(), kImageLines.end());
    EXPECT_EQ(Lines(), want);
    EXPECT_TRUE(Flag("update_firmware"));
}

TEST_F(FirmwareDownloadTest, TwoFailedDownloadsEndWithTheWriteCode) {
    // Entries 0 and 1 refuse the first line of each attempt, so only two lines are ever recorded
    // and both attempts fail.
    line.Update([](sim::J862State& s) {
        s.refusedLines[0] = "6F00";
        s.refusedLines[1] = "6F00";
    });
    const uint32_t rc = Download();
    EXPECT_NE(rc, 0u);
    char expected[64];
    // The return code is formatted as the driver logs it, which ties the logged code to the one
    // returned.
    std::snprintf(expected, sizeof(expected), "download cos faild(2/2): 0x%x", rc);
    EXPECT_EQ(qvtest::CountSyslogLines(expected), 1u);
    EXPECT_EQ(Lines().size(), 2u);
    EXPECT_FALSE(Flag("update_firmware"));
}

TEST_F(FirmwareDownloadTest, WithoutARawLoaderOnThePortNothingIsWritten) {
    // COS type 9 is no serial one: the port never offers it.
    ASSERT_EQ(LoadDownloadConfig("raw_a", 1, "[9]"), 0u);
    EXPECT_EQ(Download(), COSRet::ENUM_FAIL);
    EXPECT_EQ(qvtest::CountSyslogLines("enum found no raw loader device"), 1u);
    EXPECT_TRUE(Lines().empty());
    EXPECT_FALSE(Flag("update_firmware"));
}

// The download's gates. An unknown image name returns FILE_NOT_FOUND, a valid flag of 0 returns 0,
// a preloaded "download_firmware" entry returns 0 as already done, and a COS type outside the
// configuration returns NOT_SUPPORTED. Neither the module nor the loader sees any traffic through
// all four.
TEST_F(FirmwareDownloadTest, ConfigurationDecidesWhetherToCheck) {
    ASSERT_EQ(LoadDownloadConfig("raw_zz"), 0u);
    EXPECT_EQ(Download(), COSRet::FILE_NOT_FOUND);
    EXPECT_EQ(qvtest::CountSyslogLines("firmware config not found, need raw_zz"), 1u);

    ASSERT_EQ(LoadDownloadConfig("raw_a", 0), 0u);
    EXPECT_EQ(Download(), 0u);
    EXPECT_EQ(qvtest::CountSyslogLines("m_download_firmware_valid == 0"), 1u);

    ASSERT_EQ(LoadDownloadConfig("raw_a", 1, "[34]",
                                 R"([{"device_sn": "0000000000000000", "operation": "download_firmware",
                                       "timestamp": "2024-01-02 03:04:05:006"}])"),
              0u);
    EXPECT_EQ(Download(), 0u);
    EXPECT_EQ(qvtest::CountSyslogLines("already downloaded firmware"), 1u);

    _COSAPI_ENUM_ELEMENT other = Element(47, PortPath("ttyQV0"));
    EXPECT_EQ(FingerDevice::try_download_firmware(other, settings), COSRet::NOT_SUPPORTED);
    EXPECT_TRUE(module.Requests().empty());
    EXPECT_TRUE(line.State().lines.empty());
}

}  // namespace
}  // namespace fdtest
