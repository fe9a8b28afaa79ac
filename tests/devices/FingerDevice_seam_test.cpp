// The device object with scripted device-library answers: the connection
// retries by code and attempt, template listings, a mutex that cannot be
// created, the features, the record helpers and the custom flags.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "devices/one_time_actions.h"
#include "finger_fixture.h"

namespace fdtest {
namespace {

// Scripted answers of the calls the device object makes to connect and list.
struct Script {
    std::deque<uint32_t> connects;  // answers of COSAPI_Connect, then 0
    std::deque<uint32_t> infos;     // answers of COSAPI_GetDeviceInfo, then 0
    // Connections FakeConnect handed out and closings FakeDisconnect saw. The difference is the
    // number still open.
    int opened = 0;
    int closed = 0;
    int connectCalls = 0;
    // Copied into each answer of FakeInfo, even a failing one.
    _COSAPI_DevInfo info{};
    // Listing: index records and, for kind 2, templates; listAnswer first.
    std::vector<uint64_t> indexes;
    // SIZE_MAX means template listings return as many records as there are indexes.
    size_t templateCount = SIZE_MAX;
    std::deque<uint32_t> listAnswers;
    // The capacity the device passed in each listing call, in call order.
    std::vector<uint64_t> capacities;
    // The zero-based number of the mutex creation that fails. -1 never matches, because the call
    // count starts at 0.
    int mutexFailAt = -1;
    int mutexCalls = 0;
};
// Points at the running fixture's script. Each fake reads and changes the script through this
// pointer.
Script* g_seamScript = nullptr;
// The only context FakeConnect hands out. FakeDisconnect counts a closing only for this address.
_COSAPIContext g_fakeContext;

// Pops the next scripted answer, or answers 0 when the script is empty. The context is set and
// counted as opened only on success.
uint32_t FakeConnect(const _COSAPI_ENUM_ELEMENT*, _cosDeviceContext*, _COSAPIContext** context) {
    ++g_seamScript->connectCalls;
    uint32_t rc = 0;
    if (!g_seamScript->connects.empty()) {
        rc = g_seamScript->connects.front();
        g_seamScript->connects.pop_front();
    }
    if (rc == 0) {
        *context = &g_fakeContext;
        ++g_seamScript->opened;
    }
    return rc;
}
uint32_t FakeDisconnect(_COSAPIContext* context, _cosDeviceContext*) {
    if (context == &g_fakeContext) ++g_seamScript->closed;
    return 0;
}
uint32_t FakeInfo(_COSAPIContext*, _cosDeviceContext*, uint32_t, _COSAPI_DevInfo* info) {
    uint32_t rc = 0;
    if (!g_seamScript->infos.empty()) {
        rc = g_seamScript->infos.front();
        g_seamScript->infos.pop_front();
    }
    *info = g_seamScript->info;
    return rc;
}
// The capacity is recorded first. A scripted failure then returns before any record is touched.
// The kind of listing is read from the first record the caller prepared. When the buffer is short,
// the needed count comes back with BUFFER_TOO_SMALL. For example, with 300 indexes and capacity
// 100, it returns 300 and the caller asks again.
uint32_t FakeList(_COSAPIContext*, _cosDeviceContext*, _COSAPI_FPRecord* records, uint64_t* count) {
    g_seamScript->capacities.push_back(*count);
    if (!g_seamScript->listAnswers.empty()) {
        uint32_t rc = g_seamScript->listAnswers.front();
        g_seamScript->listAnswers.pop_front();
        if (rc != 0) return rc;
    }
    const bool templates = records[0].type == COSAPI_FPDATA_DATA;
    const size_t n =
        templates && g_seamScript->templateCount != SIZE_MAX ? g_seamScript->templateCount : g_seamScript->indexes.size();
    if (*count < n) {
        *count = n;
        return COSRet::BUFFER_TOO_SMALL;
    }
    for (size_t i = 0; i < n; ++i) {
        if (templates) {
            // The middle byte carries the record's position i, which the range test reads back at
            // data[1].
            const unsigned char bytes[3] = {0xC0, static_cast<unsigned char>(i), 0x5A};
            COSAPI_InitFPRecord_Data(&records[i], bytes, sizeof(bytes));
        } else {
            COSAPI_InitFPRecord_Index(&records[i], g_seamScript->indexes[i]);
        }
    }
    *count = n;
    return 0;
}
uint32_t FakeMutexInit(const char* name, void** handle) {
    // The post-increment compares the call number before counting it. So mutexFailAt 0 fails the
    // first creation, and mutexFailAt 3 fails the fourth.
    if (g_seamScript->mutexCalls++ == g_seamScript->mutexFailAt) return 0x80000001;
    return CommUtil_Mutex_Init(name, handle);
}

class SeamTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        g_seamScript = &script;
        // The device reports 100 slots starting at index 1, unless a test sets other values.
        script.info.ulMaxFPCount = 100;
        script.info.ulFPStartIndex = 1;
        // All five calls the device object makes go to the fakes above.
        FingerDeviceCalls calls{FakeConnect, FakeDisconnect, FakeInfo, FakeList, FakeMutexInit};
        FingerDevice_SetCalls(&calls);
        // A tty without a simulated port. The connection comes only from FakeConnect.
        AddTty("ttyQV0");
        ASSERT_EQ(LoadPorts({"ttyQV0"}), 0u);
        el = Element(20, PortPath("ttyQV0"));
    }
    void TearDown() override {
        DeviceTest::TearDown();
        // The pointer is cleared, so the fakes cannot reach this fixture's script after it is
        // gone.
        g_seamScript = nullptr;
    }
    Script script;
    _COSAPI_ENUM_ELEMENT el;
};

TEST_F(SeamTest, ConnectRetriesLineFailuresFiveTimesAtMost) {
    const uint32_t R = COSRet::RECEIVE_DATA_INVALID, T = COSRet::DEV_TIMEOUT, C = COSRet::CONNECT_FAIL;
    const struct {
        const char* name;
        std::vector<uint32_t> connects;
        std::vector<uint32_t> infos;
        uint32_t result;
        int attempts;
    } cases[] = {
        {"connects at once", {}, {}, 0, 1},
        {"each line failure once", {R, T, C}, {}, 0, 4},
        {"four timeouts", {T, T, T, T}, {}, 0, 5},
        {"five timeouts", {T, T, T, T, T}, {}, T, 5},
        {"five connect failures", {C, C, C, C, C, C}, {}, C, 5},
        {"information timeouts", {}, {T, T, R, R}, 0, 5},
        {"information fails five times", {}, {R, R, R, R, R}, R, 5},
        {"communication failure is not retried", {COSRet::COMMUNICATE_FAIL}, {}, COSRet::COMMUNICATE_FAIL, 1},
        {"another code ends it", {T, COSRet::UNKOWN}, {}, COSRet::UNKOWN, 2},
        {"information refused", {}, {COSRet::NOT_SUPPORTED}, COSRet::NOT_SUPPORTED, 1},
    };
    // Worked cases: {R, T, C} then success takes 4 attempts. Six connect failures stop at 5.
    // Information failures also cost attempts: T, T, R, R then success takes 5. COMMUNICATE_FAIL,
    // NOT_SUPPORTED and any other code end it at once: T then UNKOWN takes 2.
    for (const auto& c : cases) {
        // A fresh script for each case, because the previous case consumed its deques. Script()
        // zeroes info, so the slot values are set again.
        script = Script();
        script.info.ulMaxFPCount = 100;
        script.info.ulFPStartIndex = 1;
        script.connects.assign(c.connects.begin(), c.connects.end());
        script.infos.assign(c.infos.begin(), c.infos.end());
        qvtest::SyslogClear();
        {
            FingerDevice device(&el);
            // 3 is a sentinel. A first connect must reset it to 0, whether it succeeds or fails.
            unsigned char already = 3;
            EXPECT_EQ(device.connect(already, 0), c.result) << c.name;
            EXPECT_EQ(already, 0) << c.name;
            EXPECT_EQ(script.connectCalls, c.attempts) << c.name;
            EXPECT_EQ(device.isConnected(), c.result == 0) << c.name;
            // Every connection a failed attempt opened was closed.
            EXPECT_EQ(script.opened - script.closed, c.result == 0 ? 1 : 0) << c.name;
        }
        // After the device is destroyed, every connection that was opened has been closed, the
        // successful one included.
        EXPECT_EQ(script.opened, script.closed) << c.name;
    }
}

TEST_F(SeamTest, TheDeviceReferenceReachesTheDatabaseBridgeAndTheNotifyTexts) {
    FingerDevice device(&el);
    unsigned char already = 0;
    ASSERT_EQ(device.connect(already, 0), 0u);
    // The test expects the device to serve as a TevorDbDevice at the same address, and to reach
    // its enroll state through dynamic_cast.
    TevorDbDevice* reference = &device;
    EXPECT_EQ(static_cast<void*>(reference), static_cast<void*>(&device));
    EXPECT_EQ(reference->getDevInfo()->ulMaxFPCount, 100u);
    const TevorEnrollState* enroll = dynamic_cast<const TevorEnrollState*>(reference);
    ASSERT_NE(enroll, nullptr);
    EXPECT_FALSE(enroll->isOPEnroll());
    EXPECT_EQ(enroll->getEnrollProgress(), 0u);
}

TEST_F(SeamTest, ProbeKeepsTheConnectionOrConnectsAgain) {
    FingerDevice device(&el);
    unsigned char already = 0;
    ASSERT_EQ(device.connect(already, 0), 0u);
    // A second connect on an open connection only probes it. already becomes 1 and no new connect
    // is made.
    ASSERT_EQ(device.connect(already, 0), 0u);
    EXPECT_EQ(already, 1);
    EXPECT_EQ(script.connectCalls, 1);
    // The probe fails: closed and connected anew.
    script.infos = {COSRet::COMMUNICATE_FAIL};
    ASSERT_EQ(device.connect(already, 0), 0u);
    EXPECT_EQ(already, 0);
    EXPECT_EQ(script.connectCalls, 2);
    EXPECT_EQ(script.closed, 1);
    // Forced: closed first, no probe.
    ASSERT_EQ(device.connect(already, 1), 0u);
    EXPECT_EQ(script.connectCalls, 3);
    EXPECT_EQ(script.closed, 2);
}

// Connections that stay readable after they are closed, so that a listing
// on a closed one is seen rather than crashing the test.
struct LineScript {
    std::mutex mutex;
    // The contexts are kept alive after they are closed, so a listing that reads a closed one
    // reads valid memory and can be detected.
    std::vector<std::unique_ptr<_COSAPIContext>> opened;
    std::vector<const _COSAPIContext*> closed;
    // When this is set, only the version query fails, which is the probe that connect makes on an
    // open connection.
    std::atomic<bool> probeFails{false};
    std::atomic<bool> listing{false};
    std::atomic<bool> reconnected{false};
    std::atomic<bool> listedOnClosed{false};

    bool isClosed(const _COSAPIContext* c) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(closed.begin(), closed.end(), c) != closed.end();
    }
};
LineScript* g_line = nullptr;

uint32_t LineConnect(const _COSAPI_ENUM_ELEMENT*, _cosDeviceContext*, _COSAPIContext** context) {
    std::lock_guard<std::mutex> lock(g_line->mutex);
    g_line->opened.push_back(std::make_unique<_COSAPIContext>());
    *context = g_line->opened.back().get();
    return 0;
}
uint32_t LineDisconnect(_COSAPIContext* context, _cosDeviceContext*) {
    std::lock_guard<std::mutex> lock(g_line->mutex);
    g_line->closed.push_back(context);
    return 0;
}
uint32_t LineInfo(_COSAPIContext*, _cosDeviceContext*, uint32_t flags, _COSAPI_DevInfo* info) {
    std::memset(info, 0, sizeof(*info));
    info->ulMaxFPCount = 100;
    info->ulFPStartIndex = 1;
    // Only the COSVERSION query fails, so any other information request still succeeds during the
    // test.
    if (flags == COSAPI_DEVINFO_COSVERSION && g_line->probeFails.load()) return COSRet::COMMUNICATE_FAIL;
    return 0;
}
// The first listing waits (boundedly) for a reconnect on another thread
// before it reads the device through its connection.
uint32_t LineList(_COSAPIContext* context, _cosDeviceContext*, _COSAPI_FPRecord*, uint64_t* count) {
    // exchange lets only the first listing wait. Its wait for the reconnect is bounded, so the
    // test ends either way.
    if (!g_line->listing.exchange(true)) qvtest::WaitFor([] { return g_line->reconnected.load(); }, 1000);
    if (g_line->isClosed(context)) g_line->listedOnClosed = true;
    *count = 0;
    return 0;
}

// A listing on one framework thread and an open on another whose probe
// fails: the connection the listing reads is not closed under it.
TEST_F(SeamTest, AConnectionInUseByAListingIsNotReplacedUnderIt) {
    LineScript line;
    g_line = &line;
    FingerDeviceCalls calls{LineConnect, LineDisconnect, LineInfo, LineList, CommUtil_Mutex_Init};
    FingerDevice_SetCalls(&calls);
    auto device_ptr = std::make_unique<FingerDevice>(&el);
    FingerDevice& device = *device_ptr;
    unsigned char already = 0;
    ASSERT_EQ(device.connect(already, 0), 0u);

    // From here on, the next connect's probe fails, which sends it into a reconnect.
    line.probeFails = true;
    std::thread lister([&] {
        _COSAPI_FPRecord* list = nullptr;
        unsigned long count = 0;
        EXPECT_EQ(device.getFPList(&list, &count), 0u);
        FingerDevice::freeFPList(list, count);
    });
    EXPECT_TRUE(qvtest::WaitFor([&] { return line.listing.load(); }));
    // The reconnect on the test thread opens a new connection and reports already as 0.
    EXPECT_EQ(device.connect(already, 0), 0u);
    EXPECT_EQ(already, 0);
    line.reconnected = true;
    lister.join();

    // The test expects the listing never to read a closed connection, with exactly two connections
    // opened and one closed.
    EXPECT_FALSE(line.listedOnClosed.load());
    EXPECT_EQ(line.opened.size(), 2u);
    EXPECT_EQ(line.closed.size(), 1u);
    // The device is destroyed while g_line still points at line, so any call it makes into the
    // Line fakes still finds the script.
    device_ptr.reset();
    g_line = nullptr;
}

TEST_F(SeamTest, AMutexThatCannotBeCreatedMakesTheDeviceUnusable) {
    // Each of the first four mutex creations is made to fail in turn.
    for (int failAt = 0; failAt < 4; ++failAt) {
        script.mutexCalls = 0;
        script.mutexFailAt = failAt;
        FingerDevice device(&el);
        EXPECT_FALSE(device.isInited()) << failAt;
        unsigned char already = 0;
        EXPECT_EQ(device.connect(already, 0), COSRet::MUTEX_ERROR);
        _COSAPI_FPRecord* list = nullptr;
        unsigned long count = 0;
        EXPECT_EQ(device.getFPList(&list, &count), COSRet::MUTEX_ERROR);
        EXPECT_EQ(device.calibrate(), COSRet::MUTEX_ERROR);
        // Creation stops at the first failure: the call count equals failAt plus one.
        EXPECT_EQ(script.mutexCalls, failAt + 1);
    }
    // No connect is ever attempted on a device whose mutex failed.
    EXPECT_EQ(script.connectCalls, 0);

    // The manager does not hand such a device out.
    script.mutexCalls = 0;
    // Failing the third creation makes getDevice return MUTEX_ERROR and hand out no device.
    script.mutexFailAt = 2;
    FingerDevice* device = nullptr;
    unsigned char already = 0;
    EXPECT_EQ(DeviceManager::getInstance()->getDevice(&device, already), COSRet::MUTEX_ERROR);
    EXPECT_EQ(device, nullptr);
    script.mutexFailAt = -1;
    EXPECT_EQ(DeviceManager::getInstance()->getDevice(&device, already), 0u);
    EXPECT_NE(device, nullptr);
}

TEST_F(SeamTest, ListsTemplatesWhoseIndexLiesInRange) {
    ConfigShape cfg;
    cfg.uartPaths = {PortPath("ttyQV0")};
    // start_enroll_id 3 and max_total_record_count 5 give the range [3, 8). record_is_vector 1
    // makes the device list templates.
    cfg.cosTypes = R"([{"cos_type": 20, "sn_binding": 0, "max_user_record_count": 10, "max_total_record_count": 5,
                         "start_enroll_id": 3, "record_is_vector": 1}])";
    ASSERT_EQ(LoadConfig(cfg), 0u);
    FingerDevice device(&el);
    unsigned char already = 0;
    ASSERT_EQ(device.connect(already, 0), 0u);
    ASSERT_EQ(device.getDevFeature()->m_fpdata_type, 2);

    // Range [3, 8): positions 1, 2 and 3.
    script.indexes = {2, 3, 7, 5, 8, 200};
    _COSAPI_FPRecord* list = nullptr;
    unsigned long count = 0;
    ASSERT_EQ(device.getFPList(&list, &count), 0u);
    ASSERT_EQ(count, 3u);
    const unsigned char positions[] = {1, 2, 3};
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(list[i].type, COSAPI_FPDATA_DATA);
        ASSERT_EQ(list[i].length, 3u);
        EXPECT_EQ(list[i].data[1], positions[i]);
    }
    FingerDevice::freeFPList(list, count);
    // Template bytes never reach the log.
    for (const auto& line : qvtest::SyslogLines()) EXPECT_EQ(line.text.find("c0015a"), std::string::npos) << line.text;
    EXPECT_GE(qvtest::CountSyslogLines("finger[0]: template of 3 bytes"), 1u);

    // Different counts of templates and indexes.
    script.templateCount = 5;
    EXPECT_EQ(device.getFPList(&list, &count), COSRet::IN_DATA_INVALID);
    EXPECT_EQ(list, nullptr);
}

TEST_F(SeamTest, ListingGrowsPastAHundredRecordsAndPassesFailures) {
    FingerDevice device(&el);
    unsigned char already = 0;
    ASSERT_EQ(device.connect(already, 0), 0u);
    for (uint64_t i = 0; i < 300; ++i) script.indexes.push_back(i);
    _COSAPI_FPRecord* list = nullptr;
    unsigned long count = 0;
    ASSERT_EQ(device.getFPList(&list, &count), 0u);
    EXPECT_EQ(count, 299u);
    // The first call offers 100 slots, which is too few. The fake reports 300, and the second call
    // offers that much.
    EXPECT_EQ(script.capacities, (std::vector<uint64_t>{100, 300}));
    FingerDevice::freeFPList(list, count);

    script.listAnswers = {COSRet::DEV_TIMEOUT};
    list = nullptr;
    EXPECT_EQ(device.getFPList(&list, &count), COSRet::DEV_TIMEOUT);
    EXPECT_EQ(list, nullptr);
    // A null output pointer for the list or for the count is rejected before anything is listed.
    EXPECT_EQ(device.getFPList(nullptr, &count), COSRet::ARGUMENTBAD);
    EXPECT_EQ(device.getFPList(&list, nullptr), COSRet::ARGUMENTBAD);
}

TEST_F(SeamTest, FeaturesFromTheConfigurationAndTheDevice) {
    _COSAPI_DevInfo info{};
    info.ulMaxFPCount = 100;
    info.ulFPStartIndex = 1;
    info.ulProductID = 0x1234;
    fingerDevFeature f{};
    ASSERT_EQ(FingerDevice::getFeature(20, &info, &f), 0u);
    // Without a configuration, the test expects 99 records from 100 slots and start index 1, and
    // index records (type 1).
    EXPECT_EQ(f.m_max_total_record_count, 99u);
    EXPECT_EQ(f.m_start_enroll_id, 1u);
    EXPECT_EQ(f.m_fpdata_type, 1);
    EXPECT_EQ(f.m_product_id, 0x1234);

    // A start index past the slot count leaves no slot (no wrap-around).
    ConfigShape cfg;
    cfg.uartPaths = {PortPath("ttyQV0")};
    cfg.cosTypes = R"([{"cos_type": 20, "sn_binding": 1, "max_user_record_count": 4, "max_total_record_count": 0,
                         "start_enroll_id": 150, "sync_device_records": 1, "support_led_control": 1,
                         "verify_before_enroll": 1}])";
    ASSERT_EQ(LoadConfig(cfg), 0u);
    ASSERT_EQ(FingerDevice::getFeature(20, &info, &f), 0u);
    // A start index of 150 against 100 slots gives 0 records, not a wrapped count.
    EXPECT_EQ(f.m_start_enroll_id, 150u);
    EXPECT_EQ(f.m_max_total_record_count, 0u);
    EXPECT_TRUE(f.m_sn_binding);
    EXPECT_TRUE(f.m_sync_device_records);
    EXPECT_TRUE(f.m_support_led_control);
    EXPECT_TRUE(f.m_verify_before_enroll);
    // A key missing from the configuration leaves its feature false.
    EXPECT_FALSE(f.m_support_usb_selective_suspend);
    EXPECT_EQ(f.m_max_user_record_count, 4u);

    fingerDevFeature none{};
    none.m_fpdata_type = 2;
    // An unknown cos type returns NOT_SUPPORTED, yet the feature is still reset to defaults and
    // takes the product id from info.
    EXPECT_EQ(FingerDevice::getFeature(47, &info, &none), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(none.m_fpdata_type, 1);
    EXPECT_EQ(none.m_product_id, 0x1234);
    EXPECT_EQ(FingerDevice::getFeature(20, nullptr, &f), COSRet::ARGUMENTBAD);

    _cosDeviceContext ctx;
    // The context is filled with 0xEE first, so each expected field shows that getDeviceContext
    // wrote it.
    std::memset(&ctx, 0xEE, sizeof(ctx));
    ASSERT_EQ(FingerDevice::getDeviceContext(&ctx), 0u);
    EXPECT_EQ(ctx.serial.baudRate, 115200u);
    EXPECT_EQ(ctx.serial.dataBits, 3);
    EXPECT_EQ(ctx.serial.flowControl, 0);
    EXPECT_EQ(ctx.timeoutFlag, 1);
    EXPECT_EQ(ctx.timeoutMs, 128u);
    EXPECT_EQ(ctx.requestBlock, nullptr);
    EXPECT_EQ(FingerDevice::getDeviceContext(nullptr), COSRet::ARGUMENTBAD);
}

TEST(FingerRecords, HelpersAndComparison) {
    _COSAPI_FPRecord i1, i2, d1, d2, d3, empty;
    COSAPI_InitFPRecord_Index(&i1, 5);
    COSAPI_InitFPRecord_Index(&i2, 6);
    const unsigned char a[] = {1, 2, 3}, b[] = {1, 2, 4};
    COSAPI_InitFPRecord(&d1);
    COSAPI_InitFPRecord(&d2);
    COSAPI_InitFPRecord(&d3);
    COSAPI_InitFPRecord(&empty);
    COSAPI_InitFPRecord_Data(&d1, a, 3);
    COSAPI_InitFPRecord_Data(&d2, a, 3);
    COSAPI_InitFPRecord_Data(&d3, b, 3);
    // Index records compare by index and data records by their bytes. Mixed kinds differ. Empty
    // records and null pointers are rejected.
    EXPECT_EQ(FingerDevice::isFingerIdentical(&i1, &i1), 0u);
    EXPECT_EQ(FingerDevice::isFingerIdentical(&i1, &i2), COSRet::IN_DATA_INVALID);
    EXPECT_EQ(FingerDevice::isFingerIdentical(&d1, &d2), 0u);
    EXPECT_EQ(FingerDevice::isFingerIdentical(&d1, &d3), COSRet::IN_DATA_INVALID);
    EXPECT_EQ(FingerDevice::isFingerIdentical(&i1, &d1), COSRet::IN_DATA_INVALID);
    EXPECT_EQ(FingerDevice::isFingerIdentical(&empty, &empty), COSRet::ARGUMENTBAD);
    EXPECT_EQ(FingerDevice::isFingerIdentical(nullptr, &i1), COSRet::ARGUMENTBAD);

    _COSAPI_FPRecord* r = nullptr;
    const unsigned char be[] = {0x00, 0x01, 0x02, 0x03};
    // Four bytes are read big-endian, so {0x00, 0x01, 0x02, 0x03} gives index 0x010203.
    ASSERT_EQ(FingerDevice::newFPRecord(COSAPI_FPDATA_INDEX, be, 4, &r), 0u);
    EXPECT_EQ(r->type, COSAPI_FPDATA_INDEX);
    EXPECT_EQ(r->index, 0x010203u);
    FingerDevice::freeFPRecord(r);
    r = nullptr;
    // Three bytes are too few for an index. The call fails but still hands out an empty record.
    EXPECT_EQ(FingerDevice::newFPRecord(COSAPI_FPDATA_INDEX, be, 3, &r), COSRet::IN_DATA_INVALID);
    ASSERT_NE(r, nullptr);  // the empty record is the caller's to free
    FingerDevice::freeFPRecord(r);
    ASSERT_EQ(FingerDevice::newFPRecord(COSAPI_FPDATA_DATA, b, 3, &r), 0u);
    EXPECT_EQ(FingerDevice::isFingerIdentical(r, &d3), 0u);
    // The first argument is copied into the second, so r then matches d1.
    EXPECT_EQ(FingerDevice::copyFPRecord(&d1, r), 0u);
    EXPECT_EQ(FingerDevice::isFingerIdentical(r, &d1), 0u);
    FingerDevice::freeFPRecord(r);
    EXPECT_EQ(FingerDevice::newFPRecord(COSAPI_FPDATA_DATA, nullptr, 3, &r), COSRet::ARGUMENTBAD);
    // This overload builds an index record straight from the number.
    ASSERT_EQ(FingerDevice::newFPRecord(42ul, &r), 0u);
    EXPECT_EQ(r->index, 42u);
    FingerDevice::freeFPRecord(r);
    EXPECT_EQ(FingerDevice::copyFPRecord(nullptr, &d1), COSRet::ARGUMENTBAD);

    qvtest::SyslogClear();
    _COSAPI_FPRecord list[] = {i1, d3};
    EXPECT_EQ(FingerDevice::printFPRecords(list, 2), 0u);
    // An index is logged as its number and a template only by its size. "010204", the hex text of
    // b, never appears.
    EXPECT_EQ(qvtest::CountSyslogLines("finger[0]: 5"), 1u);
    EXPECT_EQ(qvtest::CountSyslogLines("finger[1]: template of 3 bytes"), 1u);
    EXPECT_EQ(qvtest::CountSyslogLines("010204"), 0u);
    EXPECT_EQ(FingerDevice::printFPRecords(nullptr, 1), COSRet::ARGUMENTBAD);
    COSAPI_FreeFPRecord(&d1);
    COSAPI_FreeFPRecord(&d2);
    COSAPI_FreeFPRecord(&d3);
}

TEST_F(SeamTest, CustomFlagsLiveInTheOperationLog) {
    EXPECT_FALSE(Tevor_Util_GetUpdateFWFlag());
    EXPECT_FALSE(Tevor_Util_GetDownloadFWFlag());
    // Each appendOpLog call adds one entry to the operation log.
    ASSERT_EQ(Config()->appendOpLog("ABCDEF", "calibrate"), 0u);
    Tevor_Util_SetUpdateFWFlag();
    Tevor_Util_SetUpdateFWFlag();
    ASSERT_EQ(Config()->appendOpLog("123456", "calibrate"), 0u);
    // The reload reads the file back, so the counts below show what was written. The flag was set
    // twice, yet only one update_firmware entry is stored.
    ASSERT_EQ(ConfigManager::getInstance()->loadConfig(1), 0u);
    DevConfigAll* all = Config();
    ASSERT_EQ(all->getOpLogCount(), 2u);  // stored with the flag: the entries before it
    EXPECT_EQ(all->getOpLog(0)->getOperation(), "update_firmware");
    EXPECT_EQ(all->getOpLog(0)->getSN(), "0000000000000000");
    EXPECT_EQ(all->getOpLog(1)->getOperation(), "calibrate");
    EXPECT_TRUE(Tevor_Util_GetUpdateFWFlag());
    EXPECT_FALSE(Tevor_Util_GetDownloadFWFlag());
    Tevor_Util_SetDownloadFWFlag();
    EXPECT_TRUE(Tevor_Util_GetDownloadFWFlag());

    // Any serial counts; newer entries in front do not hide it.
    ConfigShape cfg;
    cfg.uartPaths = {PortPath("ttyQV0")};
    // The update entry comes second and carries an odd serial, and the flag is still found.
    cfg.opLogs = R"([{"device_sn": "AA", "operation": "calibrate", "timestamp": "t"},
                      {"device_sn": "FFFF", "operation": "update_firmware", "timestamp": "t"}])";
    ASSERT_EQ(LoadConfig(cfg), 0u);
    EXPECT_TRUE(Tevor_Util_GetUpdateFWFlag());

    // No configuration: no flag, nothing written.
    ConfigManager_SetFilePath(dir.file("missing.json").c_str());
    ConfigManager::getInstance()->loadConfig(1);
    EXPECT_FALSE(Tevor_Util_GetUpdateFWFlag());
    Tevor_Util_SetDownloadFWFlag();
    EXPECT_TRUE(qvtest::ReadTextFile(dir.file("missing.json")).empty());
    FingerDevice device(&el);
    EXPECT_EQ(Tevor_Util_SmartCalibrate(&device), COSRet::FILE_NOT_FOUND);
}

}  // namespace
}  // namespace fdtest
