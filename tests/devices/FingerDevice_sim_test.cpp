// The device manager and the device object against simulated modules on a
// fake tty tree: discovery, connecting and probing, the module going away and
// coming back, listing and deleting, the product-id filter and the one-time
// calibration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "devices/one_time_actions.h"
#include "finger_fixture.h"

namespace fdtest {
namespace {

// Joins each element's device name and COS type as "name#type", so a whole enumeration compares as
// one vector. For example, an element on ttyQV0 with COS type 20 becomes PortPath("ttyQV0") +
// "#20".
std::vector<std::string> Names(const std::vector<_COSAPI_ENUM_ELEMENT>& els) {
    std::vector<std::string> out;
    for (const auto& e : els) out.push_back(std::string(e.devName) + "#" + std::to_string(e.cosType));
    return out;
}

class FingerDeviceSimTest : public DeviceTest {
protected:
    // Enumerates into room for 16 elements. count goes in as the capacity and comes back as the
    // number filled. The result code is handed back through rc.
    std::vector<_COSAPI_ENUM_ELEMENT> Enum(uint32_t* rc) {
        std::vector<_COSAPI_ENUM_ELEMENT> els(16);
        unsigned long count = els.size();
        *rc = FingerDevice::enumDevice(els.data(), &count);
        // A non-zero rc empties the vector, so a failed enumeration never exposes partly filled
        // slots.
        els.resize(*rc == 0 ? count : 0);
        return els;
    }
};

// The configured uart paths decide which elements are returned and in what order. #20 is the COS
// type each selected element is expected to carry.
TEST_F(FingerDeviceSimTest, UartPathsChooseTheElementsInConfigurationOrder) {
    AddTty("ttyQV0");
    AddTty("ttyQV1");
    // Both orders of the paths, whatever the enumeration order of the ports.
    for (const auto& order : std::vector<std::vector<std::string>>{{"ttyQV0", "ttyQV1"}, {"ttyQV1", "ttyQV0"}}) {
        ASSERT_EQ(LoadPorts(order), 0u);
        uint32_t rc = 0;
        std::vector<_COSAPI_ENUM_ELEMENT> els = Enum(&rc);
        ASSERT_EQ(rc, 0u);
        EXPECT_EQ(Names(els), (std::vector<std::string>{PortPath(order[0]) + "#20", PortPath(order[1]) + "#20"}));
    }

    // A path listed twice selects its element twice; an unknown path nothing.
    ConfigShape cfg;
    // ttyQV9 has no tty. The duplicate ttyQV1 is expected to produce two identical elements rather
    // than being merged.
    cfg.uartPaths = {PortPath("ttyQV1"), PortPath("ttyQV9"), PortPath("ttyQV1")};
    ASSERT_EQ(LoadConfig(cfg), 0u);
    uint32_t rc = 0;
    EXPECT_EQ(Names(Enum(&rc)), (std::vector<std::string>{PortPath("ttyQV1") + "#20", PortPath("ttyQV1") + "#20"}));
    // The logged index is the path's position in uartPaths, so ttyQV9, listed second, is reported
    // as uart_path[1].
    EXPECT_EQ(qvtest::CountSyslogLines("uart_path[1]: " + PortPath("ttyQV9") + " not found in device list"), 1u);

    // Capacity 0 with one match.
    cfg.uartPaths = {PortPath("ttyQV0")};
    ASSERT_EQ(LoadConfig(cfg), 0u);
    // A zero capacity with one match must fail with BUFFER_TOO_SMALL and report the needed count,
    // 1, through count.
    _COSAPI_ENUM_ELEMENT one;
    unsigned long count = 0;
    EXPECT_EQ(FingerDevice::enumDevice(&one, &count), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 1u);
}

// The port's elements carry COS type 20, while the only configured COS type is 250. Nothing is
// selected, yet the call still returns 0, and the path is logged as not found.
TEST_F(FingerDeviceSimTest, PortsWithoutAConfiguredCOSTypeAreNotSelected) {
    AddTty("ttyQV0");
    ConfigShape cfg;
    cfg.uartPaths = {PortPath("ttyQV0")};
    cfg.cosTypes = R"([{"cos_type": 250, "sn_binding": 0, "max_user_record_count": 1, "max_total_record_count": 0}])";
    ASSERT_EQ(LoadConfig(cfg), 0u);
    uint32_t rc = 0;
    EXPECT_TRUE(Enum(&rc).empty());
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(qvtest::CountSyslogLines("uart_path[0]: " + PortPath("ttyQV0") + " not found in device list"), 1u);

    // "usb": every element of a configured COS type, in enumeration order.
    cfg.hwType = "usb";
    cfg.cosTypes = R"([{"cos_type": 32, "sn_binding": 0, "max_user_record_count": 1, "max_total_record_count": 0},
                        {"cos_type": 20, "sn_binding": 0, "max_user_record_count": 1, "max_total_record_count": 0}])";
    ASSERT_EQ(LoadConfig(cfg), 0u);
    std::vector<_COSAPI_ENUM_ELEMENT> els = Enum(&rc);
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(Names(els), (std::vector<std::string>{PortPath("ttyQV0") + "#20", PortPath("ttyQV0") + "#32"}));
}

// The first getDevice connects and reports already = 0. A second call returns the same object and
// reports 1.
TEST_F(FingerDeviceSimTest, ManagerConnectsOnceAndProbesAfterwards) {
    SimPort* port = StartPort("ttyQV0");
    ASSERT_EQ(LoadPorts({"ttyQV0"}), 0u);
    DeviceManager* manager = DeviceManager::getInstance();

    FingerDevice* first = nullptr;
    // 7 is a value the call must overwrite, so a stale flag would show.
    unsigned char already = 7;
    ASSERT_EQ(manager->getDevice(&first, already), 0u);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(already, 0);
    EXPECT_TRUE(first->isConnected());
    // The lambda returns the state by value, giving a copy of the simulated module's serial,
    // capacity and start index to compare against.
    const sim::State state = port->module.WithState([](sim::State& s) { return s; });
    EXPECT_EQ(std::memcmp(first->getDevInfo()->pbSerialNumber, state.serial.data(), 32), 0);
    EXPECT_EQ(first->getDevInfo()->ulMaxFPCount, state.capacity);
    EXPECT_EQ(first->getDevFeature()->m_start_enroll_id, state.startIndex);
    // The usable record count is capacity minus start index. A capacity of 100 with start index 1
    // would expect 99.
    EXPECT_EQ(first->getDevFeature()->m_max_total_record_count, uint64_t(state.capacity - state.startIndex));
    EXPECT_EQ(first->getDevFeature()->m_fpdata_type, 1);

    FingerDevice* second = nullptr;
    ASSERT_EQ(manager->getDevice(&second, already), 0u);
    EXPECT_EQ(second, first);
    EXPECT_EQ(already, 1);
    // A null out-pointer is refused with ARGUMENTBAD before any device work.
    EXPECT_EQ(manager->getDevice(nullptr, already), COSRet::ARGUMENTBAD);
}

TEST_F(FingerDeviceSimTest, ModuleGoneAndBackIsReconnectedInPlace) {
    StartPort("ttyQV0");
    ASSERT_EQ(LoadPorts({"ttyQV0"}), 0u);
    DeviceManager* manager = DeviceManager::getInstance();
    FingerDevice* device = nullptr;
    unsigned char already = 0;
    ASSERT_EQ(manager->getDevice(&device, already), 0u);

    // The module restarts on the same port: the probe fails, the same device
    // object connects anew.
    ports.clear();
    // ports takes the new simulator, and the raw pointer stays available to start it.
    SimPort* again = std::make_unique<SimPort>().release();
    ports.emplace_back(again);
    std::string why;
    ASSERT_TRUE(again->Start(PortPath("ttyQV0"), &why)) << why;
    FingerDevice* same = nullptr;
    ASSERT_EQ(manager->getDevice(&same, already), 0u);
    EXPECT_EQ(same, device);
    EXPECT_EQ(already, 0);
    // At least two connect lines: the first connect and the reconnect in place.
    EXPECT_GE(qvtest::CountSyslogLines("not connected yet, connecting " + PortPath("ttyQV0")), 2u);

    // Unplugged: the probe fails, the device is discarded, nothing is found.
    ports.clear();
    RemoveTty("ttyQV0");
    // Both calls fail the same way. The second shows the discarded device is not revived while the
    // tty is gone.
    EXPECT_EQ(manager->getDevice(&same, already), COSRet::ENUM_FAIL);
    EXPECT_EQ(manager->getDevice(&same, already), COSRet::ENUM_FAIL);

    // Plugged in again: a new device object.
    StartPort("ttyQV0");
    FingerDevice* fresh = nullptr;
    ASSERT_EQ(manager->getDevice(&fresh, already), 0u);
    // already = 0 with a connected device shows a new object was built and connected, not a reuse.
    EXPECT_EQ(already, 0);
    EXPECT_TRUE(fresh->isConnected());
}

// Accepts every verification report and returns 0, so the background verification below runs on
// unobserved.
int IgnoreReport(int, unsigned char, const _COSAPI_VerifyFPResult*, unsigned long, void*) {
    return 0;
}

TEST_F(FingerDeviceSimTest, AFailedProbeKeepsADeviceThatIsInUse) {
    SimPort* port = StartPort("ttyQV0");
    ASSERT_EQ(LoadPorts({"ttyQV0"}), 0u);
    // A COS version whose modules verify against record lists.
    port->module.WithState([](sim::State& s) { s.cosVersion = {{0x01, 0x00, 0x00, 0x02}}; });
    // Gives the verification a stored record at slot 1 to wait on.
    port->model->Store(1, 7);
    DeviceManager* manager = DeviceManager::getInstance();
    FingerDevice* device = nullptr;
    unsigned char already = 0;
    ASSERT_EQ(manager->getDevice(&device, already), 0u);
    // The TevorDbDevice base pointer serves as the key for referenceInUse, FingerDeviceHold and
    // acquire.
    const void* reference = static_cast<TevorDbDevice*>(device);

    // A verification waits for a finger on another thread.
    _COSAPI_FPRecord candidate;
    COSAPI_InitFPRecord_Index(&candidate, 1);
    std::future<uint32_t> verifying =
        std::async(std::launch::async, [&] { return device->verify(&candidate, 1, 3, IgnoreReport, nullptr); });
    // Waiting for the state-poll log makes sure the verification is polling before the probe
    // failure is injected.
    ASSERT_TRUE(qvtest::WaitForSyslogLine("COSAPI_GetVerifyFPState return"));

    // The module does not answer the opener: the device stays with the
    // verification, which reconnects in place and waits on.
    InfoFailsOnThisThread dead(COSRet::COMMUNICATE_FAIL);
    // The number of verify-list starts so far. A later increase shows the verification re-armed
    // after its own reconnect.
    const size_t starts = port->module.CountOf(sim::CMD_VERIFY_LIST);
    FingerDevice* other = nullptr;
    EXPECT_EQ(manager->getDevice(&other, already), COSRet::COMMUNICATE_FAIL);
    EXPECT_EQ(qvtest::CountSyslogLines("device in use, kept"), 1u);
    ASSERT_TRUE(qvtest::WaitFor([&] { return port->module.CountOf(sim::CMD_VERIFY_LIST) > starts; }));
    EXPECT_EQ(qvtest::CountSyslogLines("communicate failed, reconnectCount = 0"), 1u);
    // The running verification counts as a use until it returns.
    EXPECT_TRUE(FingerDevice::referenceInUse(reference));
    // Stopping through stopEnroll ends the verification with DEV_OP_CANCEL, after which the
    // reference is no longer in use.
    EXPECT_EQ(device->stopEnroll(), 0u);
    EXPECT_EQ(verifying.get(), COSRet::DEV_OP_CANCEL);
    EXPECT_FALSE(FingerDevice::referenceInUse(reference));

    // A hold keeps it as well.
    {
        // While the hold lives, the device is treated as in use and the failed probe keeps it, as
        // with a running verification.
        FingerDeviceHold hold(reference);
        ASSERT_EQ(hold.get(), device);
        EXPECT_EQ(manager->getDevice(&other, already), COSRet::COMMUNICATE_FAIL);
        EXPECT_EQ(qvtest::CountSyslogLines("device in use, kept"), 2u);
    }
    // No destructor has run, so neither keep discarded the object.
    EXPECT_EQ(qvtest::CountSyslogLines("enter function ~FingerDevice"), 0u);

    // Unused, it is discarded and a new one built, which cannot connect either.
    EXPECT_EQ(manager->getDevice(&other, already), COSRet::COMMUNICATE_FAIL);
    // Two destructors ran: the kept device, once unused, and the freshly built one that could not
    // connect. The old reference then resolves to nothing.
    EXPECT_EQ(qvtest::CountSyslogLines("enter function ~FingerDevice"), 2u);
    EXPECT_EQ(FingerDevice::acquire(reference), nullptr);
}

TEST_F(FingerDeviceSimTest, ConcurrentOpensReplaceAVanishedDeviceOnce) {
    StartPort("ttyQV0");
    ASSERT_EQ(LoadPorts({"ttyQV0", "ttyQV1"}), 0u);
    DeviceManager* manager = DeviceManager::getInstance();
    FingerDevice* device = nullptr;
    unsigned char already = 0;
    ASSERT_EQ(manager->getDevice(&device, already), 0u);

    // The module moves to another port; two threads open at once.
    ports.clear();
    RemoveTty("ttyQV0");
    StartPort("ttyQV1");
    // Clearing the log makes the destructor count below cover only the concurrent opens.
    qvtest::SyslogClear();
    struct Opened {
        // The sentinels 99 and 9 differ from any expected result, so each thread must have written
        // its own values.
        uint32_t rc = 99;
        FingerDevice* device = nullptr;
        unsigned char already = 9;
    };
    // Both threads block on the shared future until set_value, so their getDevice calls race as
    // closely as possible.
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    auto open = [manager, started] {
        started.wait();
        Opened o;
        o.rc = manager->getDevice(&o.device, o.already);
        return o;
    };
    std::future<Opened> a = std::async(std::launch::async, open);
    std::future<Opened> b = std::async(std::launch::async, open);
    go.set_value();
    const Opened first = a.get();
    const Opened second = b.get();
    ASSERT_EQ(first.rc, 0u);
    ASSERT_EQ(second.rc, 0u);
    EXPECT_EQ(first.device, second.device);
    // Exactly one thread built and connected the replacement (already 0). The other got the same
    // object back (already 1).
    EXPECT_EQ(first.already + second.already, 1);
    EXPECT_EQ(std::string(first.device->getElement()->devName), PortPath("ttyQV1"));
    // One destructor: the vanished device is destroyed once, and no second replacement is built
    // and thrown away.
    EXPECT_EQ(qvtest::CountSyslogLines("enter function ~FingerDevice"), 1u);
}

TEST_F(FingerDeviceSimTest, ProductIdFilter) {
    StartPort("ttyQV0");
    ASSERT_EQ(LoadPorts({"ttyQV0"}), 0u);
    // A device built without an element is not initialised.
    FingerDevice probe(nullptr);
    EXPECT_FALSE(probe.isInited());

    _COSAPI_ENUM_ELEMENT el = Element(20, PortPath("ttyQV0"));
    uint32_t pid = 0;
    {
        FingerDevice device(&el);
        unsigned char already = 0;
        ASSERT_EQ(device.connect(already, 0), 0u);
        pid = device.getDevInfo()->ulProductID;
        // With no pid list configured, any product id is accepted and logged as such.
        EXPECT_EQ(qvtest::CountSyslogLines("product_id  = " + std::to_string(static_cast<int>(pid)) +
                                           ", and no pid filters, success"),
                  1u);
    }
    // The pid list holds the module's pid or pid + 1. With pid 5, "[1, 5]" lets connect succeed,
    // while "[1, 6]" makes it fail with NOT_SUPPORTED and leave the device unconnected.
    for (bool listed : {true, false}) {
        ConfigShape cfg;
        cfg.uartPaths = {PortPath("ttyQV0")};
        cfg.pids = "[1, " + std::to_string(listed ? pid : pid + 1) + "]";
        ASSERT_EQ(LoadConfig(cfg), 0u);
        FingerDevice device(&el);
        unsigned char already = 0;
        EXPECT_EQ(device.connect(already, 0), listed ? 0u : COSRet::NOT_SUPPORTED) << listed;
        EXPECT_EQ(device.isConnected(), listed);
    }
}

TEST_F(FingerDeviceSimTest, SleepingRefusesConnectAndListWithoutTouchingAnything) {
    StartPort("ttyQV0");
    ASSERT_EQ(LoadPorts({"ttyQV0"}), 0u);
    _COSAPI_ENUM_ELEMENT el = Element(20, PortPath("ttyQV0"));
    FingerDevice device(&el);
    // While the sleeping flag is set, connect and list must refuse before any I/O.
    g_system_sleeping.store(true);
    unsigned char already = 9;
    EXPECT_EQ(device.connect(already, 0), COSRet::DEV_STATE_INVALID);
    // already keeps its preset 9, so the refused connect wrote nothing.
    EXPECT_EQ(already, 9);
    _COSAPI_FPRecord* list = nullptr;
    unsigned long count = 0;
    EXPECT_EQ(device.getFPList(&list, &count), COSRet::DEV_STATE_INVALID);
    // No request reached the simulated module.
    EXPECT_TRUE(ports[0]->module.Requests().empty());
    g_system_sleeping.store(false);
    // Once the flag is cleared, the same object connects normally and already is reset to 0.
    EXPECT_EQ(device.connect(already, 0), 0u);
    EXPECT_EQ(already, 0);
}

TEST_F(FingerDeviceSimTest, ListsEveryRecordInRangeAndDeletes) {
    SimPort* port = StartPort("ttyQV0");
    ASSERT_EQ(LoadPorts({"ttyQV0"}), 0u);
    // 151 records, more than one scratch list of 100: slot 0 lies below the
    // module's start index 1.
    for (int slot = 0; slot <= 150; ++slot) port->model->Store(slot, 1000 + slot);
    _COSAPI_ENUM_ELEMENT el = Element(20, PortPath("ttyQV0"));
    FingerDevice device(&el);
    unsigned char already = 0;
    ASSERT_EQ(device.connect(already, 0), 0u);

    _COSAPI_FPRecord* list = nullptr;
    unsigned long count = 0;
    ASSERT_EQ(device.getFPList(&list, &count), 0u);
    // 151 stored records, but slot 0 is below the start index, so 150 are listed with indices 1 to
    // 150 (i + 1).
    ASSERT_EQ(count, 150u);
    for (unsigned long i = 0; i < count; ++i) {
        EXPECT_EQ(list[i].type, COSAPI_FPDATA_INDEX);
        EXPECT_EQ(list[i].index, i + 1);
    }
    EXPECT_EQ(qvtest::CountSyslogLines("finger record list count: 150"), 1u);

    // Delete the first two listed.
    ASSERT_EQ(device.deleteFPList(list, 2), 0u);
    EXPECT_EQ(port->model->Slots().count(1), 0u);
    EXPECT_EQ(port->model->Slots().count(2), 0u);
    EXPECT_EQ(port->model->Slots().count(3), 1u);
    EXPECT_EQ(port->model->Slots().count(0), 1u);
    FingerDevice::freeFPList(list, count);
    // A null list is refused without deleting anything: 151 - 2 = 149 slots remain.
    EXPECT_EQ(device.deleteFPList(nullptr, 3), COSRet::ARGUMENTBAD);
    EXPECT_EQ(port->model->Slots().size(), 149u);

    // Nothing in range: 0, no list.
    std::vector<_COSAPI_FPRecord> rest;
    // Deletes slots 3 to 150, leaving only slot 0, which lies outside the listed range.
    for (int slot = 3; slot <= 150; ++slot) {
        _COSAPI_FPRecord r;
        COSAPI_InitFPRecord_Index(&r, slot);
        rest.push_back(r);
    }
    ASSERT_EQ(device.deleteFPList(rest.data(), rest.size()), 0u);
    // Presets list to a non-null address, so the check below proves getFPList writes nullptr when
    // nothing is in range.
    list = reinterpret_cast<_COSAPI_FPRecord*>(&count);
    ASSERT_EQ(device.getFPList(&list, &count), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(list, nullptr);
}

TEST_F(FingerDeviceSimTest, ConnectRetriesASilentModuleFiveTimes) {
    SimPort* port = StartPort("ttyQV0");
    ASSERT_EQ(LoadPorts({"ttyQV0"}), 0u);
    sim::Faults faults;
    // A silent value of -1 keeps the module from answering for every attempt of this connect.
    faults.silent = -1;
    port->module.SetFaults(faults);
    _COSAPI_ENUM_ELEMENT el = Element(20, PortPath("ttyQV0"));
    FingerDevice device(&el);
    unsigned char already = 0;
    EXPECT_EQ(device.connect(already, 0), COSRet::DEV_TIMEOUT);
    EXPECT_FALSE(device.isConnected());
    // retryCount 0 to 4 each appear once: five attempts, each logging DEV_TIMEOUT, before connect
    // gives up.
    for (int i = 0; i <= 4; ++i) EXPECT_EQ(qvtest::CountSyslogLines("retryCount = " + std::to_string(i)), 1u) << i;
    EXPECT_EQ(qvtest::CountSyslogLines("COSAPI_Connect return DEV_TIMEOUT"), 5u);

    // The module answers again: the next connect succeeds.
    port->module.SetFaults(sim::Faults());
    // Clearing the faults lets the same object connect on its next call.
    EXPECT_EQ(device.connect(already, 0), 0u);
}

TEST_F(FingerDeviceSimTest, CalibratesEachSerialOnce) {
    SimPort* a = StartPort("ttyQV0");
    SimPort* b = StartPort("ttyQV1");
    // Seeds the two modules' serials so they differ and serialText can rebuild them.
    a->SetSerial(0x10);
    b->SetSerial(0xA0);
    ConfigShape cfg;
    cfg.uartPaths = {PortPath("ttyQV0"), PortPath("ttyQV1")};
    // One operation log for another serial is already present, so after two calibrations the total
    // must be 3.
    cfg.opLogs = R"([{"device_sn": "0000000000000000", "operation": "update_firmware",
                      "timestamp": "2024-01-02 03:04:05:006"}])";
    ASSERT_EQ(LoadConfig(cfg), 0u);

    // Rebuilds a seeded serial as 32 uppercase hex bytes. Seed 0x10 gives "101112..." up to "2F",
    // 64 characters.
    auto serialText = [](uint8_t seed) {
        std::string s;
        char hex[3];
        for (int i = 0; i < 32; ++i) {
            std::snprintf(hex, sizeof(hex), "%02X", static_cast<unsigned>(static_cast<uint8_t>(seed + i)));
            s += hex;
        }
        return s;
    };
    _COSAPI_ENUM_ELEMENT ea = Element(20, PortPath("ttyQV0"));
    _COSAPI_ENUM_ELEMENT eb = Element(20, PortPath("ttyQV1"));
    // Two rounds with new device objects. The second round must not recalibrate, so the
    // once-per-serial record must come from the reloaded configuration, not from object state.
    for (int round = 0; round < 2; ++round) {
        FingerDevice da(&ea);
        FingerDevice db(&eb);
        unsigned char already = 0;
        ASSERT_EQ(da.connect(already, 0), 0u);
        ASSERT_EQ(db.connect(already, 0), 0u);
        EXPECT_EQ(Tevor_Util_SmartCalibrate(&da), 0u);
        EXPECT_EQ(Tevor_Util_SmartCalibrate(&db), 0u);
        // A second calibration of the same serial in the same round is a no-op returning 0.
        EXPECT_EQ(Tevor_Util_SmartCalibrate(&da), 0u);
        EXPECT_EQ(a->model->calibrations(), 1) << round;
        EXPECT_EQ(b->model->calibrations(), 1) << round;
        // Read back from the file: one record per serial.
        ASSERT_EQ(ConfigManager::getInstance()->loadConfig(1), 0u);
    }
    const std::string file = ConfigFile();
    for (uint8_t seed : {uint8_t(0x10), uint8_t(0xA0)}) {
        const std::string sn = serialText(seed);
        size_t at = file.find(sn);
        ASSERT_NE(at, std::string::npos) << sn;
        // Each serial appears exactly once in the file, so no duplicate record was written.
        EXPECT_EQ(file.find(sn, at + 1), std::string::npos);
    }
    DevConfigAll* all = Config();
    ASSERT_EQ(all->getOpLogCount(), 3u);
    EXPECT_EQ(all->getOpLog(0)->getOperation(), "calibrate");
    // b calibrated after a, and its log is at index 0: the later calibration comes first.
    EXPECT_EQ(all->getOpLog(0)->getSN(), serialText(0xA0));
    EXPECT_EQ(all->getOpLog(1)->getSN(), serialText(0x10));
    EXPECT_EQ(qvtest::CountSyslogLines("calibrating..."), 2u);
    // A null device is refused with ARGUMENTBAD.
    EXPECT_EQ(Tevor_Util_SmartCalibrate(nullptr), COSRet::ARGUMENTBAD);
}

}  // namespace
}  // namespace fdtest
