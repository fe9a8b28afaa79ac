// Shared set-up of the device object tests: simulated modules on ports of a
// fake tty tree (the serial enumeration's roots pointed at a temporary
// folder), a driver configuration in that folder, and a device object with a
// polling operation of its own for the hand-over tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/SerialComm_Internal.h"
#include "capture/syslog_capture.h"
#include "devices/DeviceManager.h"
#include "devices/FingerDevice.h"
#include "devices/FingerDevice_internal.h"
#include "devices/deviceConfig/ConfigManager.h"
#include "devices/deviceConfig/ConfigManager_internal.h"
#include "devices/firmware_configure.h"
#include "devices/power_state_monitor.h"
#include "fake_tty.h"
#include "simmodule/dev_commands.h"
#include "simmodule/fp_commands.h"
#include "simmodule/loader.h"
#include "simmodule/sim_module.h"
#include "temp_dir.h"
#include "wait_util.h"

namespace fdtest {

namespace sim = qvtest::sim;
using qvtest::Bytes;

// Good presses of one finger, the finger lifted in between.
inline std::vector<sim::Press> Presses(int finger, int n) {
    std::vector<sim::Press> p;
    for (int i = 0; i < n; ++i) {
        if (i != 0) p.push_back(sim::Press::Of(sim::Press::WaitFingerOff));
        p.push_back(sim::Press::Finger(finger));
    }
    return p;
}

// Status a module answers from its loader to commands of its firmware.
constexpr uint8_t kStatusStateInvalid = 0xFB;

// One simulated module with device management, fingerprint commands and a
// loader. From its loader it refuses the module's own commands with
// DEV_STATE_INVALID; after a completed load it comes back, at newVersion,
// the next time it is addressed as a module.
class SimPort {
public:
    SimPort() {
        sim::SimModule::Handler info = module.GetHandler(sim::CMD_DEVICE_INFO);
        module.SetHandler(sim::CMD_DEVICE_INFO, [this, info](sim::State& s, const sim::Request& r) {
            if (dev.Get().inLoader) {
                if (!loader.Get().verified) return sim::Reply::Status(kStatusStateInvalid);
                Bytes version(newVersion.begin(), newVersion.end());
                dev.Update([&](sim::DevState& d) {
                    d.inLoader = false;
                    d.version = version;
                });
                loader.Update([](sim::LoaderState& l) { l.verified = false; });
                loader.SetActive(false);
                ++restarts;
            }
            return info(s, r);
        });
        sim::SimModule::Handler load = module.GetHandler(sim::CMD_LOADER);
        module.SetHandler(sim::CMD_LOADER, [this, load](sim::State& s, const sim::Request& r) {
            if (refuseLoaderCommands > 0 && loader.Get().active) {
                --refuseLoaderCommands;
                ++refusedLoaderCommands;
                return sim::Reply::Status(sim::STATUS_LOADER_REFUSED);
            }
            return load(s, r);
        });
    }
    ~SimPort() { module.Stop(); }

    bool Start(const std::string& link, std::string* why) {
        sim::Options options;
        options.linkPath = link;
        return module.Start(options, why);
    }
    void SetVersion(const std::string& v) {
        dev.Update([&](sim::DevState& d) { d.version.assign(v.begin(), v.end()); });
    }
    std::string Version() const {
        Bytes v = dev.Get().version;
        return std::string(v.begin(), v.end());
    }
    void SetSerial(uint8_t seed) {
        module.WithState([seed](sim::State& s) {
            for (size_t i = 0; i < s.serial.size(); ++i) s.serial[i] = static_cast<uint8_t>(seed + i);
        });
    }

    sim::SimModule module;
    sim::SimLoader loader{module};
    sim::DevCommands dev{module, &loader};
    std::shared_ptr<sim::FpModel> model = sim::FpModel::InstallIn(module);
    std::string newVersion = "V5.2.10_0|";
    std::atomic<int> refuseLoaderCommands{0};
    std::atomic<int> refusedLoaderCommands{0};
    std::atomic<int> restarts{0};
};

// A device object with a polling operation like the engines': it registers
// itself, holds the four mutexes, calls loop_condition before every poll and
// polls until the poll answers something other than DEV_WAITING.
class PollingDevice : public FingerDevice {
public:
    using FingerDevice::FingerDevice;

    uint32_t runOperation(const std::function<uint32_t()>& poll, const std::function<void()>& startPhase = {}) {
        beginOperation();
        uint32_t rc = lockOperationMutexes();
        if (rc == COSRet::OK) {
            if (startPhase) startPhase();
            if (abortRequested()) {
                rc = COSRet::DEV_OP_CANCEL;
            } else {
                m_capture_started.store(true);
                m_op_verify.store(true);
                for (;;) {
                    bool go = true;
                    loop_condition(go);
                    if (!go) {
                        rc = COSRet::DEV_OP_CANCEL;
                        break;
                    }
                    rc = poll();
                    polls.fetch_add(1);
                    if (rc != COSRet::DEV_WAITING) break;
                }
                m_op_verify.store(false);
                m_capture_started.store(false);
            }
            unlockOperationMutexes();
        }
        ended.store(true);
        endOperation();
        return rc;
    }

    // One verification poll of the module.
    uint32_t pollVerify() {
        _COSAPI_VerifyFPResult results[4];
        for (auto& r : results) COSAPI_InitVerifyFPResult(&r);
        uint64_t count = 4;
        return COSAPI_GetVerifyFPState(m_context, nullptr, results, &count);
    }
    // Starts a verification against slot 1 on the module.
    uint32_t startVerify() {
        _COSAPI_VerifyFPMessage message;
        COSAPI_InitVerifyFPMessage(&message);
        message.mode = COSAPI_VERIFY_ONE;
        COSAPI_InitFPRecord_Index(&message.record, 1);
        uint32_t rc = COSAPI_VerifyFP(m_context, nullptr, &message);
        COSAPI_FreeVerifyFPMessage(&message);
        return rc;
    }
    bool captureStarted() const { return m_capture_started.load(); }
    // Connect requests waiting for the running operation.
    uint32_t connectRequests() const { return pendingConnectRequests(); }

    std::atomic<uint64_t> polls{0};
    std::atomic<bool> ended{false};
};

// Device-information requests that fail on one thread only (the thread that
// armed it), so that an open on that thread finds the module dead while an
// operation on another thread still reaches it. Cleared by FingerDevice_SetCalls.
class InfoFailsOnThisThread {
public:
    explicit InfoFailsOnThisThread(uint32_t code) {
        Thread().store(std::this_thread::get_id());
        Code().store(code);
        FingerDeviceCalls calls = FingerDevice_DefaultCalls();
        calls.getDeviceInfo = Info;
        FingerDevice_SetCalls(&calls);
    }
    ~InfoFailsOnThisThread() { FingerDevice_SetCalls(nullptr); }
    InfoFailsOnThisThread(const InfoFailsOnThisThread&) = delete;
    InfoFailsOnThisThread& operator=(const InfoFailsOnThisThread&) = delete;

private:
    static std::atomic<std::thread::id>& Thread() {
        static std::atomic<std::thread::id> id{};
        return id;
    }
    static std::atomic<uint32_t>& Code() {
        static std::atomic<uint32_t> code{0};
        return code;
    }
    static uint32_t Info(_COSAPIContext* context, _cosDeviceContext* settings, uint32_t flags, _COSAPI_DevInfo* info) {
        if (std::this_thread::get_id() == Thread().load()) return Code().load();
        return COSAPI_GetDeviceInfo(context, settings, flags, info);
    }
};

// The configuration the tests write; cosTypes and opLogs are JSON arrays.
struct ConfigShape {
    std::string hwType = "uart";
    std::vector<std::string> uartPaths;
    std::string cosTypes = R"([{"cos_type": 20, "sn_binding": 0, "max_user_record_count": 10,
                                "max_total_record_count": 0}])";
    std::string pids = "[]";
    std::string opLogs = "[]";
};

inline std::string ConfigText(const ConfigShape& cfg) {
    std::string paths;
    for (const std::string& p : cfg.uartPaths) paths += (paths.empty() ? "\"" : ", \"") + p + "\"";
    return R"({"hw_type": ")" + cfg.hwType + R"(", "usb_id_table": [],
      "driver_config": {"device_name": "quorvenix-k775", "full_name": "Quorvenix K775", "biotype": 0,
                        "stotype": 0, "eigtype": 0, "vertype": 0, "idtype": 0, "bustype": 0},
      "support_pids": )" +
           cfg.pids + R"(, "support_cos_types": )" + cfg.cosTypes + R"(, "operation_logs": )" + cfg.opLogs +
           R"(, "uart_baudrate": 115200, "uart_paths": [)" + paths + "]}";
}

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        sysDir = dir.file("sys") + "/";
        devDir = dir.file("dev") + "/";
        ASSERT_EQ(mkdir(sysDir.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(devDir.c_str(), 0755), 0);
        SerialComm_Inner_SetEnumRoots(sysDir.c_str(), devDir.c_str());
        configPath = dir.file("quorvenix-k775.json");
        ConfigManager_SetFilePath(configPath.c_str());
        // No monitor thread on the machine's own system bus.
        monitorStarted = g_monitor_started.exchange(true);
        g_system_sleeping.store(false);
        savedFirmware = g_dev_fw_list;
        qvtest::SyslogClear();
    }

    void TearDown() override {
        DeviceManager::getInstance()->disconnect();
        FingerDevice_SetCalls(nullptr);
        g_system_sleeping.store(false);
        g_dev_fw_list = savedFirmware;
        ports.clear();
        SerialComm_Inner_SetEnumRoots(nullptr, nullptr);
        ConfigManager::getInstance()->loadConfig(1);
        ConfigManager_SetFilePath(nullptr);
        g_monitor_started.store(monitorStarted);
    }

    // A port in the fake tty tree, served by a driver that is not the legacy one.
    void AddTty(const std::string& name) { qvtest::AddSysTtyPort(sysDir, name); }
    void RemoveTty(const std::string& name) {
        const std::string d = sysDir + name;
        unlink((d + "/devnode/driver").c_str());
        unlink((d + "/device").c_str());
        rmdir((d + "/devnode").c_str());
        rmdir(d.c_str());
    }
    std::string PortPath(const std::string& name) const { return devDir + name; }

    // A simulated module on a new port of the tree.
    SimPort* StartPort(const std::string& name) {
        AddTty(name);
        auto port = std::make_unique<SimPort>();
        std::string why;
        EXPECT_TRUE(port->Start(PortPath(name), &why)) << why;
        ports.push_back(std::move(port));
        return ports.back().get();
    }

    uint32_t LoadConfig(const ConfigShape& cfg) {
        EXPECT_TRUE(qvtest::WriteTextFile(configPath, ConfigText(cfg)));
        return ConfigManager::getInstance()->loadConfig(1);
    }
    // A configuration for one module on the given ports.
    uint32_t LoadPorts(const std::vector<std::string>& names) {
        ConfigShape cfg;
        for (const std::string& n : names) cfg.uartPaths.push_back(PortPath(n));
        return LoadConfig(cfg);
    }
    DevConfigAll* Config() {
        DevConfigAll* all = nullptr;
        EXPECT_EQ(ConfigManager::getInstance()->getCurConfig(&all), 0u);
        return all;
    }
    std::string ConfigFile() const { return qvtest::ReadTextFile(configPath); }

    static _COSAPI_ENUM_ELEMENT Element(_COSAPI_COSTYPE cos, const std::string& path) {
        _COSAPI_ENUM_ELEMENT e{};
        e.cosType = cos;
        path.copy(e.devName, sizeof(e.devName) - 1);
        return e;
    }

    qvtest::TempDir dir;
    std::string sysDir;
    std::string devDir;
    std::string configPath;
    std::vector<std::unique_ptr<SimPort>> ports;
    std::vector<firmware_configure> savedFirmware;
    bool monitorStarted = false;
};

}  // namespace fdtest
