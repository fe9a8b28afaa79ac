// The hand-over between a running device operation and the requests of other
// threads: stops end the operation they are meant for within their bound,
// lists and connections wait their turn between two polls, and the power-state
// monitor on a private bus holds the loops while the machine sleeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "dbus_daemon.h"
#include "devices/power_state_monitor_internal.h"
#include "finger_fixture.h"

namespace fdtest {
namespace {

using Clock = std::chrono::steady_clock;

long long ElapsedMs(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Fixture with one simulated port, ttyQV0, whose model holds a record at index 1. It also holds a
// PollingDevice already connected to that port, and op, the result of an operation run on another
// thread.
class HandOverTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        port = StartPort("ttyQV0");
        // The assertion ends SetUp if the port list cannot be loaded, before any element or device
        // is built on it.
        ASSERT_EQ(LoadPorts({"ttyQV0"}), 0u);
        port->model->Store(1, 7);
        el = Element(20, PortPath("ttyQV0"));
        // el is a member, not a local, so the address handed to the device stays valid as long as
        // the device lives.
        device = std::make_unique<PollingDevice>(&el);
        unsigned char already = 0;
        // already is an out flag, and the second argument 0 asks for a normal connect, not a
        // forced one. SetUp needs this connection open, because every test here polls or lists
        // through it.
        ASSERT_EQ(device->connect(already, 0), 0u);
    }
    void TearDown() override {
        // The operation thread still uses device, so it is waited for before device is destroyed.
        // op is no longer valid once a test has called get, so there is nothing to wait for then.
        if (op.valid()) op.wait();
        device.reset();
        DeviceTest::TearDown();
    }

    // A verification that waits for a finger on the module, polled until stopped.
    void StartVerifying() {
        // startVerify must succeed before runOperation. The lambda passed to runOperation is the
        // poll that it repeats until an answer other than waiting, or a stop, ends it.
        ASSERT_EQ(device->startVerify(), 0u);
        // launch::async forces a real thread, so the test thread stays free to send stops and
        // requests while the loop polls.
        op = std::async(std::launch::async,
                        [this] { return device->runOperation([this] { return device->pollVerify(); }); });
        // Three polls prove the loop is running before the test acts on it. The assertion ends the
        // test if that count is never reached.
        ASSERT_TRUE(qvtest::WaitFor([this] { return device->polls.load() >= 3; }));
    }

    // Points at the simulated port started in SetUp. Its module records each request the device
    // sends, and its model holds the stored slots.
    SimPort* port = nullptr;
    _COSAPI_ENUM_ELEMENT el;
    std::unique_ptr<PollingDevice> device;
    std::future<uint32_t> op;
};

// A stop sent while a verification is polling.
TEST_F(HandOverTest, StopEndsThePollingOperationBeforeItReturns) {
    StartVerifying();
    // The abort count is taken before the stop, so the test can show that this one stop sent
    // exactly one abort.
    const size_t aborts = port->module.CountOf(sim::CMD_ABORT);
    const auto t0 = Clock::now();
    // stopEnroll is used against a running verification, and the log is expected to say "aborting
    // enroll".
    EXPECT_EQ(device->stopEnroll(), 0u);
    // The 10 s limit only catches a stop that hangs. It does not time the hand-over.
    EXPECT_LT(ElapsedMs(t0), 10000);
    // The operation had ended when the stop returned.
    EXPECT_TRUE(device->ended.load());
    // wait_for is used instead of get, so a missing cancel fails the test rather than blocking it.
    ASSERT_EQ(op.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(op.get(), COSRet::DEV_OP_CANCEL);
    EXPECT_EQ(port->module.CountOf(sim::CMD_ABORT), aborts + 1);
    EXPECT_FALSE(device->captureStarted());
    EXPECT_EQ(qvtest::CountSyslogLines("aborting enroll..."), 1u);
    EXPECT_EQ(qvtest::CountSyslogLines("abort enroll over"), 1u);

    // A later operation is not affected by the stop that has been served.
    ASSERT_EQ(device->startVerify(), 0u);
    // The counter is reset so that the limit below counts only this operation's polls.
    device->polls.store(0);
    // The counter reads 0 to 4 during the five pollVerify calls and reads 5 at the sixth, which
    // returns the error. The test then expects 6, so the count includes the poll that ended the
    // loop. The error, not a cancel, shows that the earlier stop was not kept.
    uint32_t rc = device->runOperation([&] {
        if (device->polls.load() >= 5) return uint32_t(COSRet::DEV_FP_COMMON_ERROR);
        return device->pollVerify();
    });
    EXPECT_EQ(rc, COSRet::DEV_FP_COMMON_ERROR);
    EXPECT_EQ(device->polls.load(), 6u);
}

TEST_F(HandOverTest, StopInTheStartPhaseEndsTheOperation) {
    // The stop arrives after the operation began, before its capture started.
    std::promise<void> inStart;
    std::promise<void> stopSent;
    // The second argument to runOperation is a hook that the test uses to hold the operation in
    // its start phase.
    op = std::async(std::launch::async, [&] {
        return device->runOperation([this] { return device->pollVerify(); },
                                    [&] {
                                        // The hook tells the test it has been reached, then blocks
                                        // until the stop is known to be registered.
                                        inStart.set_value();
                                        stopSent.get_future().wait();
                                    });
    });
    inStart.get_future().wait();
    std::future<uint32_t> stop = std::async(std::launch::async, [this] { return device->stopVerify(); });
    // The stop's log line is awaited before the start phase is released. Without this, the
    // operation could reach its first poll before the stop arrives.
    ASSERT_TRUE(qvtest::WaitForSyslogLine("aborting verify..."));
    stopSent.set_value();
    EXPECT_EQ(stop.get(), 0u);
    EXPECT_TRUE(device->ended.load());
    EXPECT_EQ(op.get(), COSRet::DEV_OP_CANCEL);
    // No poll ran, because the stop ended the operation before its first poll.
    EXPECT_EQ(device->polls.load(), 0u);
}

TEST_F(HandOverTest, StopJustBeforeTheOperationBeginsEndsIt) {
    // Here the stop is sent before any operation exists.
    std::future<uint32_t> stop = std::async(std::launch::async, [this] { return device->stopEnroll(); });
    // Once this line is logged, the stop is pending. The operation started next must then end with
    // a cancel and never poll.
    ASSERT_TRUE(qvtest::WaitForSyslogLine("aborting enroll..."));
    ASSERT_EQ(device->startVerify(), 0u);
    EXPECT_EQ(device->runOperation([this] { return device->pollVerify(); }), COSRet::DEV_OP_CANCEL);
    // The stop's result is read only after the operation has taken it up, because the stop returns
    // once it is served.
    EXPECT_EQ(stop.get(), 0u);
    EXPECT_EQ(device->polls.load(), 0u);
}

TEST_F(HandOverTest, StopWithoutAnOperationAnswersZeroAndLeavesTheNextOneAlone) {
    const auto t0 = Clock::now();
    // With no operation, the stop waits out about its 200 ms bound and still answers 0. The check
    // allows 150 ms for timer slack.
    EXPECT_EQ(device->stopEnroll(200), 0u);
    EXPECT_GE(ElapsedMs(t0), 150);
    EXPECT_EQ(qvtest::CountSyslogLines("device is not in verify or enroll operation"), 1u);
    ASSERT_EQ(device->startVerify(), 0u);
    // The stop that found no operation is not kept. This operation polls until its own error,
    // which comes at the fourth poll, when the counter reads 3.
    uint32_t rc = device->runOperation([this] {
        if (device->polls.load() >= 3) return uint32_t(COSRet::DEV_FP_COMMON_ERROR);
        return device->pollVerify();
    });
    EXPECT_EQ(rc, COSRet::DEV_FP_COMMON_ERROR);

    // Without a connection and without an operation: CONNECT_FAIL.
    device->disconnect();
    // After disconnect, the same stop without an operation reports the missing connection instead
    // of 0.
    EXPECT_EQ(device->stopEnroll(100), COSRet::CONNECT_FAIL);
}

TEST_F(HandOverTest, StopIsBoundedWhenTheOperationDoesNotReachItsNextPoll) {
    std::promise<void> release;
    // A shared_future can be copied into both lambdas, and each copy can wait on the same release.
    std::shared_future<void> released = release.get_future().share();
    ASSERT_EQ(device->startVerify(), 0u);
    op = std::async(std::launch::async, [this, released] {
        return device->runOperation([this, released] {
            // The third poll blocks until it is released, so the loop cannot reach its next check
            // for a stop.
            if (device->polls.load() == 2) released.wait();  // a poll that hangs
            return device->pollVerify();
        });
    });
    ASSERT_TRUE(qvtest::WaitFor([this] { return device->polls.load() >= 2; }));
    const auto t0 = Clock::now();
    // The stop gives up after its 300 ms bound with DEV_TIMEOUT. The operation has not ended at
    // that point.
    EXPECT_EQ(device->stopEnroll(300), COSRet::DEV_TIMEOUT);
    EXPECT_LT(ElapsedMs(t0), 10000);
    EXPECT_FALSE(device->ended.load());
    // The stop still ends it at its next poll.
    release.set_value();
    // The stop is still pending, so the released loop ends with a cancel at its next poll.
    EXPECT_EQ(op.get(), COSRet::DEV_OP_CANCEL);
}

TEST_F(HandOverTest, StopWhileSleepingEndsTheOperationWithoutTalkingToTheModule) {
    StartVerifying();
    // The sleep flag is set directly here, as the power-state monitor sets it, and the loop then
    // logs that it is holding.
    g_system_sleeping.store(true);
    ASSERT_TRUE(qvtest::WaitForSyslogLine("system is sleeping, waiting wakeup..."));
    // The poll count and request count are snapshots. The test expects neither to grow, because a
    // stop during sleep sends nothing to the module.
    const uint64_t polls = device->polls.load();
    const size_t requests = port->module.Requests().size();
    EXPECT_EQ(device->stopEnroll(), 0u);
    EXPECT_EQ(op.get(), COSRet::DEV_OP_CANCEL);
    EXPECT_EQ(device->polls.load(), polls);
    EXPECT_EQ(port->module.Requests().size(), requests);
    EXPECT_FALSE(device->captureStarted());
}

TEST_F(HandOverTest, ListAndConnectWaitTheirTurnBetweenTwoPolls) {
    // A second record is stored at index 4, so the listing is expected to return indexes 1 and 4
    // in that order.
    port->model->Store(4, 9);
    StartVerifying();
    _COSAPI_FPRecord* list = nullptr;
    unsigned long count = 0;
    // The listing is issued while the verification polls. The log shows it waited once for its
    // turn.
    ASSERT_EQ(device->getFPList(&list, &count), 0u);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(list[0].index, 1u);
    EXPECT_EQ(list[1].index, 4u);
    // The caller owns the returned array and frees it with freeFPList, which is given the same
    // count.
    FingerDevice::freeFPList(list, count);
    EXPECT_EQ(qvtest::CountSyslogLines("start waiting get list..."), 1u);
    EXPECT_TRUE(qvtest::WaitForSyslogLine("stop wait get list"));

    // The operation polls on afterwards.
    uint64_t polls = device->polls.load();
    // The count has to rise by more than two past the snapshot, which shows the operation resumed
    // after the listing.
    ASSERT_TRUE(qvtest::WaitFor([&] { return device->polls.load() > polls + 2; }));

    unsigned char already = 0;
    // already comes back as 1, because the connection that the operation uses is kept, not
    // reopened.
    EXPECT_EQ(device->connect(already, 0), 0u);
    EXPECT_EQ(already, 1);
    EXPECT_TRUE(qvtest::WaitForSyslogLine("stop wait connect"));
    polls = device->polls.load();
    ASSERT_TRUE(qvtest::WaitFor([&] { return device->polls.load() > polls + 2; }));
    EXPECT_FALSE(device->ended.load());

    // The index table was read while the operation waited: between polls.
    std::vector<uint8_t> cmds;
    // The module's request log has to contain the index-table read, which is the listing's request
    // served between polls.
    for (const sim::Request& r : port->module.Requests()) cmds.push_back(r.cmd);
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), sim::CMD_INDEX_TABLE), cmds.end());
    // Stopping here lets TearDown's wait on op return.
    EXPECT_EQ(device->stopEnroll(), 0u);
}

// The operation's own reconnect (as the verification makes after a failed
// poll) while another thread asks for a connection: that request is served
// between two polls, not only once the operation has ended.
std::thread::id g_gatedThread;
// Set by the test and cleared by the first held connect, so only one connect is ever gated.
std::promise<void>* g_inOwnConnect = nullptr;
std::shared_future<void> g_ownConnectGo;

// The connect call installed for one test. It holds the operation thread's first connect until the
// test releases it, then forwards to COSAPI_Connect.
uint32_t GatedConnect(const _COSAPI_ENUM_ELEMENT* element, _cosDeviceContext* settings, _COSAPIContext** context) {
    if (g_inOwnConnect != nullptr && std::this_thread::get_id() == g_gatedThread) {
        g_inOwnConnect->set_value();
        g_inOwnConnect = nullptr;
        // The connect blocks here until the test has made the other thread's request and counted
        // it.
        g_ownConnectGo.wait();
    }
    return COSAPI_Connect(element, settings, context);
}

TEST_F(HandOverTest, AConnectRequestDuringTheOperationsOwnReconnectIsServed) {
    std::promise<void> inOwnConnect;
    std::promise<void> go;
    g_inOwnConnect = &inOwnConnect;
    g_ownConnectGo = go.get_future().share();
    // The default calls are taken first, so that only the connect is replaced.
    FingerDeviceCalls calls = FingerDevice_DefaultCalls();
    calls.connect = GatedConnect;
    FingerDevice_SetCalls(&calls);

    op = std::async(std::launch::async, [this] {
        // The id is recorded on the operation thread itself, before runOperation starts to poll.
        g_gatedThread = std::this_thread::get_id();
        return device->runOperation([this] {
            // At the third poll, when the counter reads 2, the operation forces its own reconnect,
            // which GatedConnect holds.
            if (device->polls.load() == 2) {
                unsigned char already = 0;
                EXPECT_EQ(device->connect(already, 1), 0u);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // DEV_WAITING keeps the loop polling. The 5 ms sleep keeps it from spinning.
            return uint32_t(COSRet::DEV_WAITING);
        });
    });
    inOwnConnect.get_future().wait();
    // Another thread asks for the connection while the operation connects.
    std::future<uint32_t> other = std::async(std::launch::async, [this] {
        unsigned char already = 0;
        return device->connect(already, 0);
    });
    // Both connect requests have to be counted before the held connect is released. Only then is
    // the other thread's request known to be waiting.
    ASSERT_TRUE(qvtest::WaitFor([this] { return device->connectRequests() == 2; }));
    go.set_value();

    // The 20 s limit marks the case where the request is served only when the operation ends,
    // which never happens here without a stop.
    ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the request waits for the end of the operation";
    EXPECT_EQ(other.get(), 0u);
    EXPECT_FALSE(device->ended.load());
    const uint64_t polls = device->polls.load();
    ASSERT_TRUE(qvtest::WaitFor([&] { return device->polls.load() > polls + 2; }));
    EXPECT_EQ(device->stopEnroll(), 0u);
    EXPECT_EQ(op.get(), COSRet::DEV_OP_CANCEL);
}

TEST_F(HandOverTest, DeleteAndCalibrateWaitForTheOperationToEnd) {
    StartVerifying();
    _COSAPI_FPRecord record;
    COSAPI_InitFPRecord_Index(&record, 1);
    std::future<uint32_t> del = std::async(std::launch::async, [&] { return device->deleteFPList(&record, 1); });
    // The delete is still pending after 200 ms, and slot 1 is still in the model.
    EXPECT_EQ(del.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_EQ(port->model->Slots().count(1), 1u);
    EXPECT_EQ(device->stopEnroll(), 0u);
    // Once the stop has ended the operation, the delete finishes and removes slot 1.
    EXPECT_EQ(del.get(), 0u);
    EXPECT_EQ(port->model->Slots().count(1), 0u);
}

// The power-state monitor started by the first device object of the process
// follows the login manager on a private bus.
class SleepSignalTest : public ::testing::Test {
protected:
    // A private bus is started and handed to the monitor. The started and sleeping flags are
    // reset, so the first device in the test starts a fresh monitor.
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(daemon.Start(&why)) << why;
        tevor_set_system_bus_address(daemon.Address().c_str());
        g_monitor_started.store(false);
        g_system_sleeping.store(false);
        qvtest::SyslogClear();
    }
    void TearDown() override {
        // The monitor would outlive the bus: it is asked to end first.
        tevor_set_power_monitor_stop(true);
        qvtest::WaitForSyslogLine("leave function tevor_power_state_monitor");
        tevor_set_power_monitor_stop(false);
        daemon.Stop();
        tevor_set_system_bus_address(nullptr);
        g_monitor_started.store(false);
        g_system_sleeping.store(false);
    }
    qvtest::PrivateDbusDaemon daemon;
};

TEST_F(SleepSignalTest, PrepareForSleepHoldsTheDeviceUntilTheWake) {
    qvtest::DbusClient login(daemon.Address());
    // login owns the login-manager name on this bus. stranger is connected to the same bus but
    // owns no name.
    ASSERT_TRUE(login.RequestName(qvtest::kLogin1Service));
    qvtest::DbusClient stranger(daemon.Address());
    ASSERT_TRUE(stranger.Ok());

    _COSAPI_ENUM_ELEMENT el{};
    // el is zero-initialized and at most size minus 1 bytes are copied, so devName stays
    // NUL-terminated. No port exists at this path.
    std::string("/dev/ttyQVnone").copy(el.devName, sizeof(el.devName) - 1);
    PollingDevice device(&el);
    ASSERT_TRUE(device.isInited());
    // The first device object started the monitor, and the monitor logs that it is listening.
    ASSERT_TRUE(qvtest::WaitForSyslogLine("Listening for sleep signals..."));
    {
        // Only the first device object starts the monitor.
        PollingDevice second(&el);
    }

    std::atomic<uint64_t> polled{0};
    std::future<uint32_t> op = std::async(std::launch::async, [&] {
        // Each poll counts itself, sleeps 2 ms and asks to be called again, so held polling shows
        // up as a counter that stops rising.
        return device.runOperation([&] {
            polled.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return uint32_t(COSRet::DEV_WAITING);
        });
    });
    ASSERT_TRUE(qvtest::WaitFor([&] { return polled.load() >= 3; }));

    // A stranger's signal changes nothing.
    ASSERT_TRUE(stranger.EmitBool(qvtest::kLogin1Path, qvtest::kLogin1Interface, "PrepareForSleep", true));
    ASSERT_TRUE(qvtest::WaitForSyslogLine("ignoring signal PrepareForSleep"));
    EXPECT_FALSE(g_system_sleeping.load());

    ASSERT_TRUE(login.EmitBool(qvtest::kLogin1Path, qvtest::kLogin1Interface, "PrepareForSleep", true));
    ASSERT_TRUE(qvtest::WaitFor([] { return g_system_sleeping.load(); }));
    ASSERT_TRUE(qvtest::WaitForSyslogLine("system is sleeping, waiting wakeup..."));
    // While sleeping, connect is refused and leaves already at its sentinel value 5.
    unsigned char already = 5;
    EXPECT_EQ(device.connect(already, 0), COSRet::DEV_STATE_INVALID);
    EXPECT_EQ(already, 5);
    _COSAPI_FPRecord* list = nullptr;
    unsigned long count = 0;
    EXPECT_EQ(device.getFPList(&list, &count), COSRet::DEV_STATE_INVALID);
    // The counter must not move during 200 ms of sleep.
    const uint64_t held = polled.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(polled.load(), held);

    // The stranger cannot wake it either; the login manager can.
    ASSERT_TRUE(stranger.EmitBool(qvtest::kLogin1Path, qvtest::kLogin1Interface, "PrepareForSleep", false));
    ASSERT_TRUE(qvtest::WaitForSyslogLine("ignoring signal PrepareForSleep", 2));
    EXPECT_TRUE(g_system_sleeping.load());
    EXPECT_EQ(polled.load(), held);
    ASSERT_TRUE(login.EmitBool(qvtest::kLogin1Path, qvtest::kLogin1Interface, "PrepareForSleep", false));
    ASSERT_TRUE(qvtest::WaitFor([] { return !g_system_sleeping.load(); }));
    ASSERT_TRUE(qvtest::WaitFor([&] { return polled.load() > held + 2; }));

    EXPECT_EQ(device.stopVerify(), 0u);
    EXPECT_EQ(op.get(), COSRet::DEV_OP_CANCEL);
    // After two device objects, the line appears exactly once, because only the first object
    // started the monitor.
    EXPECT_EQ(qvtest::CountSyslogLines("Listening for sleep signals..."), 1u);
}

}  // namespace
}  // namespace fdtest
