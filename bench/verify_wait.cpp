// CPU time the driver's verifying thread uses per second of wall time while a
// verification waits for a finger on a simulated module (the loops sleep
// between polls, so it should be close to nothing).
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/DeviceIo/SerialComm_Internal.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "devices/FingerDevice.h"
#include "devices/deviceConfig/ConfigManager.h"
#include "devices/deviceConfig/ConfigManager_internal.h"
#include "devices/power_state_monitor.h"
#include "simmodule/dev_commands.h"
#include "simmodule/fp_commands.h"
#include "simmodule/sim_module.h"
#include "temp_dir.h"

namespace {

namespace sim = qvtest::sim;

// Report callback for verify that drops every report it receives and returns 0.
int IgnoreReport(int, unsigned char, const _COSAPI_VerifyFPResult*, unsigned long, void*) {
    return 0;
}

// Reads the given clock in seconds. Here the clock is another thread's CPU-time clock from
// pthread_getcpuclockid, so the difference between two readings is the CPU time that thread used
// in between.
double ThreadCpuSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A fake tty tree with one port served by a simulated module, the driver's
// configuration for it, and a connected device object.
struct Rig {
    // dir is declared first, so it is destroyed last and the temporary tree outlives the module
    // and device that use paths inside it.
    qvtest::TempDir dir;
    sim::SimModule module;
    // dev and model attach themselves to module as they are constructed, so module must be
    // declared above them.
    sim::DevCommands dev{module};
    std::shared_ptr<sim::FpModel> model = sim::FpModel::InstallIn(module);
    std::unique_ptr<FingerDevice> device;
    _COSAPI_ENUM_ELEMENT element{};
    std::string why;

    bool Open() {
        // The tree gives port ttyQV0 a device link to devnode, and a driver link under devnode.
        // symlink succeeds even though the relative targets do not exist in the temporary
        // directory.
        const std::string sys = dir.file("sys");
        const std::string dev = dir.file("dev");
        const std::string node = sys + "/ttyQV0/devnode";
        // The || chain stops at the first failing step and skips the rest; why then names the
        // tree.
        if (mkdir(sys.c_str(), 0755) != 0 || mkdir(dev.c_str(), 0755) != 0 ||
            mkdir((sys + "/ttyQV0").c_str(), 0755) != 0 || mkdir(node.c_str(), 0755) != 0 ||
            symlink("devnode", (sys + "/ttyQV0/device").c_str()) != 0 ||
            symlink("../../bus/platform/drivers/qv_uart", (node + "/driver").c_str()) != 0) {
            why = "tty tree";
            return false;
        }
        // Points serial enumeration at the temporary sys and dev directories. The destructor sets
        // both back to nullptr.
        SerialComm_Inner_SetEnumRoots((sys + "/").c_str(), (dev + "/").c_str());
        const std::string port = dev + "/ttyQV0";
        sim::Options options;
        // The module's port appears at dev/ttyQV0. The configuration's uart_paths and the
        // element's devName both name that same path.
        options.linkPath = port;
        if (!module.Start(options, &why)) return false;
        // List verification (COS version 1.x.0.2 on model '0').
        module.WithState([](sim::State& s) { s.cosVersion = {{0x01, 0x00, 0x00, 0x02}}; });
        model->Store(1, 7);
        const std::string config = dir.file("quorvenix-k775.json");
        // The port path is spliced into uart_paths. Its cos_type 20 is the value given to
        // element.cosType below.
        const std::string text =
            R"({"hw_type": "uart", "usb_id_table": [],
      "driver_config": {"device_name": "quorvenix-k775", "full_name": "Quorvenix K775", "biotype": 0,
                        "stotype": 0, "eigtype": 0, "vertype": 0, "idtype": 0, "bustype": 0},
      "support_pids": [], "support_cos_types": [{"cos_type": 20, "sn_binding": 0, "max_user_record_count": 10,
                                                 "max_total_record_count": 0}],
      "operation_logs": [], "uart_baudrate": 115200, "uart_paths": [")" +
            port + R"("]})";
        if (!qvtest::WriteTextFile(config, text)) {
            why = "configuration";
            return false;
        }
        // The manager is pointed at the written file before loadConfig reads it.
        ConfigManager_SetFilePath(config.c_str());
        if (ConfigManager::getInstance()->loadConfig(1) != 0) {
            why = "configuration";
            return false;
        }
        // No power-state monitor on the machine's own bus.
        g_monitor_started.store(true);
        element.cosType = 20;
        // copy leaves the last byte free, and element was value-initialised to zeros, so devName
        // stays terminated even for the longest path.
        port.copy(element.devName, sizeof(element.devName) - 1);
        device = std::make_unique<FingerDevice>(&element);
        unsigned char already = 0;
        if (device->connect(already, 0) != 0) {
            why = "connect";
            return false;
        }
        return true;
    }

    // The device goes before the module stops, so its disconnect still has a module on the far
    // side. Resetting the roots and the configuration path keeps later benchmarks in the process
    // from seeing this rig's temporary paths.
    ~Rig() {
        device.reset();
        module.Stop();
        SerialComm_Inner_SetEnumRoots(nullptr, nullptr);
        ConfigManager_SetFilePath(nullptr);
    }
};

void BM_VerifyWaitingForAFinger(benchmark::State& state) {
    Rig rig;
    if (!rig.Open()) {
        state.SkipWithError(rig.why.c_str());
        return;
    }
    _COSAPI_FPRecord candidate{};
    // Record index 1 is the candidate that verify is given.
    COSAPI_InitFPRecord_Index(&candidate, 1);
    std::atomic<uint32_t> code{0};
    // verify blocks on its own thread until stopVerify. Its result is stored in an atomic and read
    // only after the join.
    std::thread verifying([&] { code = rig.device->verify(&candidate, 1, 3, IgnoreReport, nullptr); });
    clockid_t clock;
    // Taking the verifying thread's CPU clock lets the main thread measure that thread's CPU time
    // from outside.
    if (pthread_getcpuclockid(verifying.native_handle(), &clock) != 0) {
        state.SkipWithError("thread clock");
    } else {
        // Past the start, into the waiting loop.
        while (rig.module.CountOf(sim::CMD_STATE) < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        double cpu = 0;
        double wall = 0;
        size_t polls = 0;
        // Each iteration sleeps one wall second and charges the verifying thread's CPU time and
        // state polls to that second. SetIterationTime makes the measured second the reported
        // time.
        for (auto _ : state) {
            const double c0 = ThreadCpuSeconds(clock);
            const size_t p0 = rig.module.CountOf(sim::CMD_STATE);
            const auto w0 = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const double w = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
            cpu += ThreadCpuSeconds(clock) - c0;
            wall += w;
            polls += rig.module.CountOf(sim::CMD_STATE) - p0;
            state.SetIterationTime(w);
        }
        // For example, 3 ms of CPU over 3.0 s of wall time gives 1 ms of CPU per second.
        state.counters["driver_cpu_ms_per_s"] = wall > 0 ? cpu * 1000 / wall : 0;
        state.counters["polls_per_s"] = wall > 0 ? static_cast<double>(polls) / wall : 0;
    }
    // stopVerify must end the waiting verify so the join can return. Any result other than
    // DEV_OP_CANCEL marks the run as failed.
    rig.device->stopVerify();
    verifying.join();
    COSAPI_FreeFPRecord(&candidate);
    if (code.load() != COSRet::DEV_OP_CANCEL) state.SkipWithError("the verification did not end with the stop");
}

// The poll timing alone on a thread of its own: the sender's two pauses and
// the poll pause, without an exchange. What the sleeps by themselves cost a
// thread on this machine, to set the figure above against.
void BM_PollTimingAlone(benchmark::State& state) {
    // Set only after the measurements end. The thread finishes its current three sleeps before it
    // sees the flag.
    std::atomic<bool> stop{false};
    std::thread polling([&] {
        while (!stop.load()) {
            // One cycle of sleeps matches one poll in the driver's loop: the sender's two pauses,
            // then the poll pause.
            CommUtil_Sleep(BaseAPIEx_SerialFPModule::kPauseMs);
            CommUtil_Sleep(BaseAPIEx_SerialFPModule::kPauseMs);
            CommUtil_Sleep(static_cast<int>(FingerDevice::kPollPauseMs));
        }
    });
    clockid_t clock;
    if (pthread_getcpuclockid(polling.native_handle(), &clock) != 0) {
        state.SkipWithError("thread clock");
    } else {
        double cpu = 0;
        double wall = 0;
        for (auto _ : state) {
            const double c0 = ThreadCpuSeconds(clock);
            const auto w0 = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const double w = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
            cpu += ThreadCpuSeconds(clock) - c0;
            wall += w;
            state.SetIterationTime(w);
        }
        // For example, 0.2 ms of CPU over 3.0 s of wall time reports about 0.07 ms per second, the
        // baseline to set against driver_cpu_ms_per_s.
        state.counters["sleeps_cpu_ms_per_s"] = wall > 0 ? cpu * 1000 / wall : 0;
    }
    stop = true;
    polling.join();
}

// Three iterations of about one second each. With manual time, the reported time is that measured
// wall time.
BENCHMARK(BM_VerifyWaitingForAFinger)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PollTimingAlone)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
