// Configuration files in, code and values out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "config_fixture.h"
#include "devices/deviceConfig/ConfigManager.h"
#include "wait_util.h"

namespace {

using configtest::ConfigTest;
using configtest::kValidConfig;
using configtest::Mutate;

// Every rejected file in these tests yields this single code.
constexpr uint32_t kBad = COSRet::IN_DATA_INVALID;

// One row: Mutate applies value at path to kValidConfig, and code is the expected result of
// loading the outcome.
struct Case {
    const char* name;
    std::vector<std::string> path;
    const char* value;  // null deletes the item
    uint32_t code;
};

// Each row changes the untouched kValidConfig in one place, so a failure points to that change.
// hw_type accepts any text, but vid must be an even number of hex digits and at most four bytes.
// The two "off" rows show that loader and firmware-name keys are not read when entry 0 leaves
// those steps at their default of 0.
const Case kCases[] = {
    // Top-level keys: each required, each typed.
    {"no hw_type", {"hw_type"}, nullptr, kBad},
    {"no usb_id_table", {"usb_id_table"}, nullptr, kBad},
    {"no driver_config", {"driver_config"}, nullptr, kBad},
    {"no support_pids", {"support_pids"}, nullptr, kBad},
    {"no support_cos_types", {"support_cos_types"}, nullptr, kBad},
    {"no operation_logs", {"operation_logs"}, nullptr, kBad},
    {"no uart_baudrate", {"uart_baudrate"}, nullptr, kBad},
    {"no uart_paths", {"uart_paths"}, nullptr, kBad},
    {"no bios_fingers is fine", {"bios_fingers"}, nullptr, 0},
    {"hw_type number", {"hw_type"}, "1", kBad},
    {"hw_type other text", {"hw_type"}, "\"pci\"", 0},
    {"usb_id_table object", {"usb_id_table"}, "{}", kBad},
    {"usb_id_table empty", {"usb_id_table"}, "[]", 0},
    {"driver_config array", {"driver_config"}, "[]", kBad},
    {"support_pids text", {"support_pids"}, "\"1\"", kBad},
    {"support_pids empty", {"support_pids"}, "[]", 0},
    {"support_cos_types object", {"support_cos_types"}, "{}", kBad},
    {"support_cos_types empty", {"support_cos_types"}, "[]", 0},
    {"operation_logs text", {"operation_logs"}, "\"x\"", kBad},
    {"operation_logs empty", {"operation_logs"}, "[]", 0},
    {"uart_baudrate text", {"uart_baudrate"}, "\"115200\"", kBad},
    {"uart_paths text", {"uart_paths"}, "\"/dev/ttyS1\"", kBad},
    {"uart_paths empty", {"uart_paths"}, "[]", 0},
    {"bios_fingers object", {"bios_fingers"}, "{}", 0},
    // Array entries of the wrong type.
    {"support_pids entry text", {"support_pids", "#0"}, "\"30001\"", kBad},
    {"usb_id_table entry number", {"usb_id_table", "#0"}, "1", kBad},
    {"support_cos_types entry array", {"support_cos_types", "#0"}, "[]", kBad},
    {"operation_logs entry text", {"operation_logs", "#0"}, "\"x\"", kBad},
    {"uart_paths entry number", {"uart_paths", "#1"}, "1", kBad},
    // usb_id_table entries.
    {"no vid", {"usb_id_table", "#0", "vid"}, nullptr, kBad},
    {"no pid", {"usb_id_table", "#0", "pid"}, nullptr, kBad},
    {"no description", {"usb_id_table", "#0", "description"}, nullptr, kBad},
    {"vid number", {"usb_id_table", "#0", "vid"}, "2109", kBad},
    {"vid odd length", {"usb_id_table", "#0", "vid"}, "\"210\"", kBad},
    {"vid not hex", {"usb_id_table", "#0", "vid"}, "\"21g9\"", kBad},
    {"vid empty", {"usb_id_table", "#0", "vid"}, "\"\"", kBad},
    {"vid five bytes", {"usb_id_table", "#0", "vid"}, "\"2109763800\"", kBad},
    {"description number", {"usb_id_table", "#0", "description"}, "1", kBad},
    // driver_config.
    {"no device_name", {"driver_config", "device_name"}, nullptr, kBad},
    {"no full_name", {"driver_config", "full_name"}, nullptr, kBad},
    {"no biotype", {"driver_config", "biotype"}, nullptr, kBad},
    {"no stotype", {"driver_config", "stotype"}, nullptr, kBad},
    {"no eigtype", {"driver_config", "eigtype"}, nullptr, kBad},
    {"no vertype", {"driver_config", "vertype"}, nullptr, kBad},
    {"no idtype", {"driver_config", "idtype"}, nullptr, kBad},
    {"no bustype", {"driver_config", "bustype"}, nullptr, kBad},
    {"device_name number", {"driver_config", "device_name"}, "1", kBad},
    {"biotype text", {"driver_config", "biotype"}, "\"0\"", kBad},
    {"bustype bool", {"driver_config", "bustype"}, "true", kBad},
    // support_cos_types: required keys.
    {"no cos_type", {"support_cos_types", "#0", "cos_type"}, nullptr, kBad},
    {"no sn_binding", {"support_cos_types", "#0", "sn_binding"}, nullptr, kBad},
    {"no max_user_record_count", {"support_cos_types", "#0", "max_user_record_count"}, nullptr, kBad},
    {"no max_total_record_count", {"support_cos_types", "#0", "max_total_record_count"}, nullptr, kBad},
    {"cos_type text", {"support_cos_types", "#0", "cos_type"}, "\"211\"", kBad},
    {"sn_binding bool", {"support_cos_types", "#0", "sn_binding"}, "true", kBad},
    // Optional keys: absent is fine, a wrong type is not.
    {"start_enroll_id text", {"support_cos_types", "#0", "start_enroll_id"}, "\"1\"", kBad},
    {"sync_device_records bool", {"support_cos_types", "#0", "sync_device_records"}, "true", kBad},
    {"update_firmware_valid bool", {"support_cos_types", "#0", "update_firmware_valid"}, "true", kBad},
    {"download_firmware_valid bool", {"support_cos_types", "#0", "download_firmware_valid"}, "false", kBad},
    {"record_is_vector bool", {"support_cos_types", "#0", "record_is_vector"}, "true", kBad},
    {"usb suspend bool", {"support_cos_types", "#0", "support_usb_selective_suspend"}, "true", kBad},
    {"verify_before_enroll bool", {"support_cos_types", "#0", "verify_before_enroll"}, "true", kBad},
    {"support_led_control bool", {"support_cos_types", "#0", "support_led_control"}, "true", kBad},
    {"no optional keys",
     {"support_cos_types", "#1"},
     R"({"cos_type": 1, "sn_binding": 0,
        "max_user_record_count": 0, "max_total_record_count": 0})",
     0},
    // Firmware steps that are on need their loader types and image name.
    {"update on without loader_cos_types", {"support_cos_types", "#1", "loader_cos_types"}, nullptr, kBad},
    {"update on without update_fw_name", {"support_cos_types", "#1", "update_fw_name"}, nullptr, kBad},
    {"update on, loader_cos_types text", {"support_cos_types", "#1", "loader_cos_types"}, "\"213\"", kBad},
    {"update on, loader entry text", {"support_cos_types", "#1", "loader_cos_types", "#0"}, "\"213\"", kBad},
    {"update on, update_fw_name number", {"support_cos_types", "#1", "update_fw_name"}, "1", kBad},
    {"download on without raw types", {"support_cos_types", "#1", "raw_loader_cos_types"}, nullptr, kBad},
    {"download on without name", {"support_cos_types", "#1", "download_fw_name"}, nullptr, kBad},
    {"update off ignores both keys", {"support_cos_types", "#0", "loader_cos_types"}, "\"not read\"", 0},
    {"download off ignores both keys", {"support_cos_types", "#0", "download_fw_name"}, "[1]", 0},
    // operation_logs entries.
    {"no device_sn", {"operation_logs", "#0", "device_sn"}, nullptr, kBad},
    {"no operation", {"operation_logs", "#0", "operation"}, nullptr, kBad},
    {"no timestamp", {"operation_logs", "#0", "timestamp"}, nullptr, kBad},
    {"timestamp number", {"operation_logs", "#0", "timestamp"}, "1", kBad},
    // bios_fingers never fails the configuration.
    {"bios_fingers entry without user_type", {"bios_fingers"}, R"([{"finger_id": 1}])", 0},
};

TEST_F(ConfigTest, TableOfFiles) {
    // A clean load first shows the fixture itself works before any row is tried.
    ASSERT_EQ(Load(kValidConfig), 0u);
    // Load passes 1 to loadConfig, which forces a fresh read, so each row replaces whatever the
    // previous row left held.
    for (const Case& c : kCases) {
        const std::string text = Mutate(kValidConfig, c.path, c.value);
        EXPECT_EQ(Load(text), c.code) << c.name << "\n" << text;
        DevConfigAll* all = nullptr;
        if (c.code == 0) {
            EXPECT_EQ(ConfigManager::getInstance()->getCurConfig(&all), 0u) << c.name;
            ASSERT_NE(all, nullptr);
            // On success getJSON returns the loaded text byte for byte, in Mutate's printed form.
            EXPECT_EQ(all->getJSON(), text) << c.name;
        } else {
            // Nothing is held; the next request reads the file again.
            EXPECT_EQ(ConfigManager::getInstance()->getCurConfig(&all), c.code) << c.name;
        }
    }
}

TEST_F(ConfigTest, MalformedFiles) {
    // No file has been written in this test, so the first read finds nothing.
    EXPECT_EQ(ConfigManager::getInstance()->loadConfig(1), COSRet::FILE_NOT_FOUND);  // no file
    EXPECT_EQ(Load(""), kBad);
    EXPECT_EQ(Load("{"), kBad);
    // JSON whose top level is not an object is rejected with the same code as broken text.
    EXPECT_EQ(Load("[]"), kBad);
    EXPECT_EQ(Load("null"), kBad);
}

TEST_F(ConfigTest, MissingFileIsReportedByReadFile) {
    DevConfigAll* all = nullptr;
    // With nothing held, getCurConfig reads the file itself, so the missing file is reported
    // through it and the out pointer stays null.
    EXPECT_EQ(ConfigManager::getInstance()->getCurConfig(&all), COSRet::FILE_NOT_FOUND);
    EXPECT_EQ(all, nullptr);
    EXPECT_GE(qvtest::CountSyslogLines("leave function readFile, return code 0x80000005"), 1u);
    // Once the file is there the next request loads it.
    ASSERT_TRUE(qvtest::WriteTextFile(configPath, kValidConfig));
    // The earlier failure was not kept, so this call reads the file that now exists.
    EXPECT_EQ(ConfigManager::getInstance()->getCurConfig(&all), 0u);
    EXPECT_NE(all, nullptr);
    EXPECT_EQ(ConfigManager::getInstance()->getCurConfig(nullptr), COSRet::ARGUMENTBAD);
}

TEST_F(ConfigTest, FifoInPlaceOfTheFileIsRefusedAtOnce) {
    // Opening a FIFO for reading blocks until a writer appears. The three calls therefore run on
    // their own thread, and each must return FILE_NOT_FOUND without blocking.
    ASSERT_EQ(mkfifo(configPath.c_str(), 0644), 0);
    struct Codes {
        uint32_t sized, loaded, current;
        DevConfigAll* all;
    };
    auto reading = std::async(std::launch::async, [] {
        Codes c{};
        unsigned long length = 0;
        c.sized = ConfigManager::getInstance()->readFile(nullptr, &length);
        c.loaded = ConfigManager::getInstance()->loadConfig(1);
        c.current = ConfigManager::getInstance()->getCurConfig(&c.all);
        return c;
    });
    // Past thirty seconds the test has already failed and only has to free the thread.
    if (reading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "reading a FIFO configuration blocked";
        // Each open() blocked on the FIFO is released by a writer, so that the test ends.
        for (int i = 0; i < 100 && reading.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready; ++i) {
            // A non-blocking open for writing succeeds only while a reader holds the FIFO open. It
            // releases a reader blocked in open(), and the close then gives that reader
            // end-of-file.
            int fd = open(configPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) close(fd);
        }
    }
    // get() waits for the thread, so the codes are complete even after a blocked run.
    const Codes c = reading.get();
    EXPECT_EQ(c.sized, COSRet::FILE_NOT_FOUND);
    EXPECT_EQ(c.loaded, COSRet::FILE_NOT_FOUND);
    EXPECT_EQ(c.current, COSRet::FILE_NOT_FOUND);
    EXPECT_EQ(c.all, nullptr);
    // Removing the FIFO lets later tests write a regular file at the same path.
    unlink(configPath.c_str());
}

TEST_F(ConfigTest, ValuesOfAValidFile) {
    ASSERT_EQ(Load(kValidConfig), 0u);
    DevConfigAll* all = Current();
    ASSERT_NE(all, nullptr);
    EXPECT_GE(qvtest::CountSyslogLines("readed config: {"), 1u);

    EXPECT_EQ(all->getHardwareType(), DEV_CONFIG_HW_UART);
    ASSERT_EQ(all->getUSBIDTableCount(), 2u);
    EXPECT_EQ(all->getUSBID(0)->getVID(), 0x2109);
    EXPECT_EQ(all->getUSBID(0)->getPID(), 0x7638);
    EXPECT_EQ(all->getUSBID(0)->getDesc(), "fingerprint sensor");
    // vid "21" is one byte and lands in the high byte, giving 0x2100. pid "76381234" is four
    // bytes, and only the first two, 0x76 and 0x38, are kept.
    EXPECT_EQ(all->getUSBID(1)->getVID(), 0x2100);  // one byte: low byte 0
    EXPECT_EQ(all->getUSBID(1)->getPID(), 0x7638);  // four bytes: the first two
    // An index past the table throws instead of returning null.
    EXPECT_THROW(all->getUSBID(2), std::out_of_range);

    const DevConfigDriverConfig* driver = all->getDriverConfig();
    EXPECT_EQ(driver->getDeviceName(), "quorvenix-k775");
    EXPECT_EQ(driver->getFullName(), "Quorvenix K775");
    EXPECT_EQ(driver->getBioType(), 0);
    EXPECT_EQ(driver->getStoType(), 1);  // 257: the low 8 bits
    EXPECT_EQ(driver->getEigType(), 2);
    EXPECT_EQ(driver->getVerType(), 3);
    EXPECT_EQ(driver->getIdType(), 4);
    EXPECT_EQ(driver->getBusType(), 5);

    ASSERT_EQ(all->getSupportPIDCount(), 2u);
    EXPECT_EQ(all->getSupportPID(0), 30001u);
    EXPECT_EQ(all->getSupportPID(1), 30002u);

    ASSERT_EQ(all->getSupportCOSTypeCount(), 2u);
    const DevConfigSupportCOSType* plain = all->getSupportCOSType(0);
    EXPECT_EQ(plain->getCOSType(), 211u);
    EXPECT_EQ(plain->getSnBinding(), 1);
    EXPECT_EQ(plain->get_max_user_record_count(), 10u);
    EXPECT_EQ(plain->get_max_total_record_count(), 0u);
    // Entry 0 has no start_enroll_id key, so the value is marked not valid rather than read as 0.
    // Entry 1 sets 0 explicitly and is valid.
    EXPECT_FALSE(plain->get_start_enroll_id_valid());
    EXPECT_EQ(plain->get_sync_device_records(), 1);  // absent means on
    EXPECT_EQ(plain->get_update_firmware_valid(), 0);
    EXPECT_TRUE(plain->get_loader_cos_types().empty());
    EXPECT_EQ(plain->get_download_firmware_valid(), 0);
    EXPECT_EQ(plain->get_record_is_vector(), 0);
    EXPECT_EQ(plain->get_support_usb_selective_suspend(), 0);
    EXPECT_EQ(plain->get_verify_before_enroll(), 0);
    EXPECT_EQ(plain->get_support_led_control(), 0);

    const DevConfigSupportCOSType* full = all->getSupportCOSType(1);
    EXPECT_EQ(full->getCOSType(), 212u);
    EXPECT_EQ(full->getSnBinding(), 0);                        // 256: low byte 0 is off
    EXPECT_EQ(full->get_max_user_record_count(), UINT64_MAX);  // -1 widened with its sign
    EXPECT_EQ(full->get_max_total_record_count(), 80u);
    EXPECT_TRUE(full->get_start_enroll_id_valid());
    EXPECT_EQ(full->get_start_enroll_id(), 0u);
    EXPECT_EQ(full->get_sync_device_records(), 0);
    EXPECT_EQ(full->get_update_firmware_valid(), 1);
    EXPECT_EQ(full->get_loader_cos_types(), (std::vector<uint32_t>{213, 214}));
    EXPECT_EQ(full->get_update_fw_name(), "fw_1.2");
    EXPECT_EQ(full->get_download_firmware_valid(), 2);
    EXPECT_EQ(full->get_raw_loader_cos_types(), (std::vector<uint32_t>{215}));
    EXPECT_EQ(full->get_download_fw_name(), "raw_1");
    EXPECT_EQ(full->get_record_is_vector(), 1);
    EXPECT_EQ(full->get_support_usb_selective_suspend(), 1);
    EXPECT_EQ(full->get_verify_before_enroll(), 1);
    EXPECT_EQ(full->get_support_led_control(), 1);

    ASSERT_EQ(all->getOpLogCount(), 1u);
    EXPECT_EQ(all->getOpLog(0)->getSN(), "0000000000000000");
    EXPECT_EQ(all->getOpLog(0)->getOperation(), "update_firmware");
    EXPECT_EQ(all->getOpLog(0)->getTimeStamp(), "2024-01-02 03:04:05:006");

    EXPECT_EQ(all->getUartBaudrate(), 115200u);
    ASSERT_EQ(all->getUartPathCount(), 2u);
    EXPECT_EQ(all->getUartPath(0), "/dev/ttyS1");
    EXPECT_EQ(all->getUartPath(1), "/dev/ttyUSB0");
    EXPECT_THROW(all->getUartPath(2), std::out_of_range);

    EXPECT_FALSE(all->getBiosFingers()->m_bios_finger_on);
    // getJSON returns the file text verbatim, including its indentation.
    EXPECT_EQ(all->getJSON(), kValidConfig);

    // Held until the process ends: a changed file is not seen.
    ASSERT_TRUE(qvtest::WriteTextFile(configPath, Mutate(kValidConfig, {"uart_baudrate"}, "9600")));
    // The same object is returned while held, so callers may keep the pointer.
    EXPECT_EQ(Current(), all);
    // Passing 0 keeps the held configuration, so the changed baud rate of 9600 is not seen.
    EXPECT_EQ(ConfigManager::getInstance()->loadConfig(0), 0u);
    EXPECT_EQ(Current()->getUartBaudrate(), 115200u);
}

TEST_F(ConfigTest, HardwareTypes) {
    ASSERT_EQ(Load(Mutate(kValidConfig, {"hw_type"}, "\"usb\"")), 0u);
    EXPECT_EQ(Current()->getHardwareType(), DEV_CONFIG_HW_USB);
    ASSERT_EQ(Load(Mutate(kValidConfig, {"hw_type"}, "\"UART\"")), 0u);
    // Type names are case sensitive: "UART" still loads, but maps to the invalid type.
    EXPECT_EQ(Current()->getHardwareType(), DEV_CONFIG_HW_INVALID);
    EXPECT_STREQ(DevConfigAll::getHwTypeString(1), "usb");
    EXPECT_STREQ(DevConfigAll::getHwTypeString(2), "uart");
    EXPECT_STREQ(DevConfigAll::getHwTypeString(0), "invalid");
    // Any number other than 1 and 2 maps to "invalid".
    EXPECT_STREQ(DevConfigAll::getHwTypeString(7), "invalid");
    EXPECT_EQ(DevConfigAll::getHwTypeFromString("usb"), DEV_CONFIG_HW_USB);
    EXPECT_EQ(DevConfigAll::getHwTypeFromString("uart"), DEV_CONFIG_HW_UART);
    EXPECT_EQ(DevConfigAll::getHwTypeFromString(""), DEV_CONFIG_HW_INVALID);
    // A null name is accepted and also maps to the invalid type.
    EXPECT_EQ(DevConfigAll::getHwTypeFromString(nullptr), DEV_CONFIG_HW_INVALID);
}

TEST_F(ConfigTest, ObjectsStartEmpty) {
    DevConfigSupportCOSType entry;
    EXPECT_FALSE(entry.isInited());
    EXPECT_EQ(entry.getJSON(), "");
    // A fresh entry already reports sync_device_records as on, the same default as an absent key.
    EXPECT_EQ(entry.get_sync_device_records(), 1);
    EXPECT_EQ(entry.get_update_firmware_valid(), 0);
    EXPECT_EQ(entry.parseJson(nullptr), COSRet::ARGUMENTBAD);

    JsonObject base;
    // The base class parses nothing and reports NOT_SUPPORTED.
    EXPECT_EQ(base.parseJson("{}"), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(base.getJSON(), "");

    // A failed parse leaves an earlier good one cleared.
    DevConfigOpLog log;
    const char* good = R"({"device_sn": "A", "operation": "calibrate", "timestamp": "t"})";
    ASSERT_EQ(log.parseJson(good), 0u);
    EXPECT_EQ(log.getJSON(), good);
    // The failing parse wipes the values and JSON of the earlier good parse, so nothing from it
    // remains.
    EXPECT_EQ(log.parseJson(R"({"device_sn": "A"})"), kBad);
    EXPECT_FALSE(log.isInited());
    EXPECT_EQ(log.getSN(), "");
    EXPECT_EQ(log.getJSON(), "");
}

TEST_F(ConfigTest, ReadFileLengths) {
    ASSERT_TRUE(qvtest::WriteTextFile(configPath, kValidConfig));
    ConfigManager* manager = ConfigManager::getInstance();
    const unsigned long size = std::string(kValidConfig).size();

    unsigned long length = 0;
    // With a null buffer only the size is reported: the file length plus one for the terminator.
    EXPECT_EQ(manager->readFile(nullptr, &length), 0u);
    EXPECT_EQ(length, size + 1);
    EXPECT_EQ(manager->readFile(nullptr, nullptr), COSRet::ARGUMENTBAD);

    std::vector<char> buffer(size + 1, 'z');
    // The call fails one byte short and writes the needed length back, so the same variable serves
    // for the retry.
    length = size;  // one byte short
    EXPECT_EQ(manager->readFile(buffer.data(), &length), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(length, size + 1);
    EXPECT_EQ(manager->readFile(buffer.data(), &length), 0u);
    // The buffer was prefilled with 'z', so the match shows readFile wrote the terminator itself.
    EXPECT_EQ(std::string(buffer.data()), kValidConfig);
}

TEST_F(ConfigTest, WriteFileArguments) {
    EXPECT_EQ(ConfigManager::getInstance()->writeFile(nullptr), COSRet::ARGUMENTBAD);
    // Nothing has been loaded in this test, so there is nothing to store, and the refusal is
    // logged.
    EXPECT_EQ(ConfigManager::getInstance()->storeConfig(), kBad);  // nothing held
    EXPECT_GE(qvtest::CountSyslogLines("device config not inited"), 1u);
    // The folder does not exist: nothing can be written.
    ConfigManager_SetFilePath(dir.file("missing/quorvenix-k775.json").c_str());
    EXPECT_EQ(ConfigManager::getInstance()->writeFile("{}"), COSRet::FILE_NOT_FOUND);
}

}  // namespace
