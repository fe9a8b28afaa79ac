// Shared set-up of the enrollment and verification engine tests: a simulated
// module that verifies against record lists, a device object on it, a driver
// record whose device reference is that object, and callbacks that record
// every report before handing it to the driver's own callback.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "finger_fixture.h"
#include "framework_db.h"
#include "namespace_util.h"
#include "tevor_callbacks.h"
#include "tevor_database.h"

namespace fdtest {

// The state a poll answers before a finger is pressed.
constexpr uint32_t kWaiting = COSRet::DEV_WAITING;

// The device object with its capture flag in reach of the tests.
class EngineDevice : public FingerDevice {
public:
    using FingerDevice::FingerDevice;
    bool captureStarted() const { return m_capture_started.load(); }
    void setCaptureStarted(bool on) { m_capture_started.store(on); }
};

// One report of an engine: the state, the progress (enroll) or the final flag
// (verify), the record or first result when one came with it, and the
// framework's notify id and notify text right after the driver's callback.
struct Report {
    uint32_t state = 0;
    uint64_t value = 0;
    bool withRecord = false;
    uint64_t index = 0;
    unsigned long count = 0;
    int notify = 0;
    std::string text;
};

// Where the recording callbacks write, and the driver callbacks they hand on to.
struct Recorder {
    std::mutex mutex;
    std::vector<Report> reports;
    bool forwardEnroll = true;
    tevor_verify_callback_t verifyCallback = tevor_verify_callback;
    bio_dev* record = nullptr;

    std::vector<Report> Reports() {
        std::lock_guard<std::mutex> lock(mutex);
        return reports;
    }
    std::vector<uint32_t> States() {
        std::vector<uint32_t> s;
        for (const Report& r : Reports()) s.push_back(r.state);
        return s;
    }
    size_t FinalCount() {
        size_t n = 0;
        for (const Report& r : Reports()) n += r.value != 0 ? 1 : 0;
        return n;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex);
        reports.clear();
    }
    void Add(Report r) {
        if (record != nullptr) {
            r.notify = bio_get_notify_mid(record);
            const char* text = ops_get_notify_mid_mesg(record);
            if (text != nullptr) r.text = text;
        }
        std::lock_guard<std::mutex> lock(mutex);
        reports.push_back(r);
    }
};

inline Recorder& TheRecorder() {
    static Recorder recorder;
    return recorder;
}

inline int RecordEnroll(int state, unsigned long progress, const _COSAPI_FPRecord* record, void* context) {
    Recorder& rec = TheRecorder();
    int rc = 0;
    if (rec.forwardEnroll) rc = tevor_enroll_callback(state, progress, record, context);
    Report r;
    r.state = static_cast<uint32_t>(state);
    r.value = progress;
    r.withRecord = record != nullptr;
    if (record != nullptr && record->type == COSAPI_FPDATA_INDEX) r.index = record->index;
    rec.Add(r);
    return rc;
}

inline int RecordVerify(int state, unsigned char final, const _COSAPI_VerifyFPResult* results, unsigned long count,
                        void* context) {
    Recorder& rec = TheRecorder();
    int rc = rec.verifyCallback != nullptr ? rec.verifyCallback(state, final, results, count, context) : 0;
    Report r;
    r.state = static_cast<uint32_t>(state);
    r.value = final;
    r.withRecord = results != nullptr;
    r.count = count;
    if (results != nullptr && count != 0 && results[0].record.type == COSAPI_FPDATA_INDEX)
        r.index = results[0].record.index;
    rec.Add(r);
    return rc;
}

struct Outcome {
    int status;
    int result;
    int notify;
    bool operator==(const Outcome& o) const { return status == o.status && result == o.result && notify == o.notify; }
};

inline void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "(status " << o.status << ", result " << o.result << ", notify " << o.notify << ")";
}

inline Outcome ReadOutcome(bio_dev* record) {
    return {bio_get_dev_status(record), bio_get_ops_result(record), bio_get_notify_mid(record)};
}

// Options of the configuration entry of COS type 20.
struct EntryShape {
    int maxTotal = 0;
    int startIndex = -1;  // -1: the module's
    bool verifyBeforeEnroll = false;
    bool ledControl = false;
    bool recordIsVector = false;
    bool syncRecords = false;
};

inline std::string EntryText(const EntryShape& e) {
    std::string s = R"([{"cos_type": 20, "sn_binding": 0, "max_user_record_count": 10, "max_total_record_count": )" +
                    std::to_string(e.maxTotal);
    if (e.startIndex >= 0) s += R"(, "start_enroll_id": )" + std::to_string(e.startIndex);
    s += std::string(R"(, "verify_before_enroll": )") + (e.verifyBeforeEnroll ? "1" : "0");
    s += std::string(R"(, "support_led_control": )") + (e.ledControl ? "1" : "0");
    s += std::string(R"(, "record_is_vector": )") + (e.recordIsVector ? "1" : "0");
    s += std::string(R"(, "sync_device_records": )") + (e.syncRecords ? "1" : "0");
    return s + "}]";
}

class EngineTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        TheRecorder().Clear();
        TheRecorder().forwardEnroll = true;
        TheRecorder().verifyCallback = tevor_verify_callback;
        TheRecorder().record = record.get();
        FingerDevice_SetEngineCalls(nullptr);
    }
    void TearDown() override {
        if (running.valid()) running.wait();
        Close();
        TheRecorder().record = nullptr;
        FingerDevice_SetEngineCalls(nullptr);
        DeviceTest::TearDown();
    }

    // A module on ttyQV0 that verifies against lists, the configuration, and
    // a connected device object behind the driver record.
    void Open(const EntryShape& entry = EntryShape(), uint8_t enrollTimes = 3) {
        port = StartPort("ttyQV0");
        Prepare(port, enrollTimes);
        ConfigShape cfg;
        cfg.uartPaths.push_back(PortPath("ttyQV0"));
        cfg.cosTypes = EntryText(entry);
        ASSERT_EQ(LoadConfig(cfg), 0u);
        element = Element(20, PortPath("ttyQV0"));
        device = std::make_unique<EngineDevice>(&element);
        unsigned char already = 0;
        ASSERT_EQ(device->connect(already, 0), 0u);
        record->dev_priv = static_cast<TevorDbDevice*>(device.get());
    }
    // COS version 1.x.0.2 on model '0' (the serial's 23rd byte): list verification.
    static void Prepare(SimPort* p, uint8_t enrollTimes) {
        p->module.WithState([](sim::State& s) { s.cosVersion = {{0x01, 0x00, 0x00, 0x02}}; });
        p->dev.Update([enrollTimes](sim::DevState& d) { d.enrollTimes = enrollTimes; });
    }
    // The module of ttyQV0 goes; another one answers on the same port.
    SimPort* ReplaceModule(uint8_t enrollTimes = 3) {
        ports.clear();
        auto fresh = std::make_unique<SimPort>();
        std::string why;
        EXPECT_TRUE(fresh->Start(PortPath("ttyQV0"), &why)) << why;
        Prepare(fresh.get(), enrollTimes);
        ports.push_back(std::move(fresh));
        port = ports.back().get();
        return port;
    }

    void Close() {
        record->dev_priv = nullptr;
        device.reset();
        ports.clear();
        if (port != nullptr) RemoveTty("ttyQV0");
        port = nullptr;
    }

    // The framework operation's running status, as ops_* set it.
    void Running(int status) { tevor_set_outcome(record.get(), status, 0, 0); }

    tevor_enroll_context EnrollContext(int uid = 0, int index = 1, const char* name = "finger") {
        tevor_enroll_context c{};
        c.op.record = record.get();
        c.uid = uid;
        c.index = index;
        c.index_name = name;
        return c;
    }
    tevor_verify_context VerifyContext(int uid = 0, int index = 1) {
        tevor_verify_context c{};
        c.op.record = record.get();
        c.uid = uid;
        c.index = index;
        return c;
    }

    // Index records owned by the test.
    struct Candidates {
        std::vector<_COSAPI_FPRecord> list;
        explicit Candidates(const std::vector<uint64_t>& indexes) : list(indexes.size()) {
            for (size_t i = 0; i < indexes.size(); ++i) {
                list[i] = _COSAPI_FPRecord{};
                COSAPI_InitFPRecord_Index(&list[i], indexes[i]);
            }
        }
        const _COSAPI_FPRecord* data() const { return list.data(); }
        unsigned long size() const { return list.size(); }
    };

    // Runs in a private namespace with a fresh framework database.
    void InDatabase(const std::function<void()>& body) {
        QV_REQUIRE_MOUNT_NAMESPACE();
        std::string why;
        EXPECT_TRUE(qvtest::RunWithFrameworkDatabase(
            [&] {
                body();
                Close();
            },
            &why))
            << why;
    }

    // Waits until the module has been polled for its state n more times.
    bool WaitForPolls(size_t n) {
        const size_t before = port->module.CountOf(sim::CMD_STATE);
        return qvtest::WaitFor([&] { return port->module.CountOf(sim::CMD_STATE) >= before + n; });
    }

    qvtest::FrameworkDriverRecord record;
    SimPort* port = nullptr;
    _COSAPI_ENUM_ELEMENT element{};
    std::unique_ptr<EngineDevice> device;
    std::future<uint32_t> running;
};

}  // namespace fdtest
