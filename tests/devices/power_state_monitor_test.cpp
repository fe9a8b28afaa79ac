// The power-state monitor on a private bus: a test connection owns the login
// manager's name and emits its signals.
#include "devices/power_state_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "capture/syslog_capture.h"
#include "dbus_daemon.h"
#include "devices/power_state_monitor_internal.h"
#include "wait_util.h"

namespace {

using qvtest::kLogin1Interface;
using qvtest::kLogin1Path;
using qvtest::kLogin1Service;

// Runs tevor_power_state_monitor on its own thread against a private bus daemon; test clients take
// the login manager's name and emit its signals. The monitor keeps g_system_sleeping. Sleep true
// or shutdown true sets it, and sleep false or shutdown false clears it. Signals from any sender
// other than the name's current owner are logged as ignored. Every check is made through the
// monitor's syslog lines and the flag, waiting on them because the signals are handled on the
// monitor's thread.
constexpr const char* kSleepLine = "System is going to sleep...";
constexpr const char* kWakeLine = "System is waking up...";
constexpr const char* kShutdownLine = "System is going to shudown...";
constexpr const char* kCancelLine = "System shutdown is cancelled...";
// The monitor appends the owner's unique connection name to this prefix, so tests can wait for a
// particular owner.
constexpr const char* kOwnedLine = "org.freedesktop.login1 is owned by ";
constexpr const char* kLeaveLine = "leave function tevor_power_state_monitor";
// Followed by the signal's name and its sender's unique name, as the stranger test checks.
constexpr const char* kIgnoredLine = "ignoring signal ";

class PowerStateMonitorTest : public ::testing::Test {
protected:
    // The stop flag and the sleeping flag are process-wide, so both are reset here, and the syslog
    // capture is cleared so that every count starts from zero.
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(daemon.Start(&why)) << why;
        // The socket path alone, like the system bus's address: it stays
        // valid when the daemon is restarted.
        tevor_set_system_bus_address(daemon.SocketAddress().c_str());
        tevor_set_power_monitor_stop(false);
        g_system_sleeping.store(false);
        qvtest::SyslogClear();
    }

    // The stop request comes before the join, and the join before the daemon stops. The address
    // and stop flag are then reset so the next test's monitor is not told to end at once.
    void TearDown() override {
        tevor_set_power_monitor_stop(true);  // it would outlive the bus
        if (monitor.joinable()) monitor.join();
        daemon.Stop();
        tevor_set_system_bus_address(nullptr);
        tevor_set_power_monitor_stop(false);
        g_system_sleeping.store(false);
    }

    // The monitor's return code is stored from its thread. Tests emit only after the "Listening"
    // line, so no signal is sent before the monitor is there to take it.
    void StartMonitor() {
        monitor = std::thread([this] { monitorResult = tevor_power_state_monitor(); });
        ASSERT_TRUE(qvtest::WaitForSyslogLine("Listening for sleep signals...")) << "monitor did not start";
    }

    // Number of lines in the log whose text holds one of the monitor's outcomes.
    static size_t Handled() {
        return qvtest::CountSyslogLines(kSleepLine) + qvtest::CountSyslogLines(kWakeLine) +
               qvtest::CountSyslogLines(kShutdownLine) + qvtest::CountSyslogLines(kCancelLine) +
               qvtest::CountSyslogLines(kIgnoredLine);
    }
    // Polls until at least n outcome lines are logged. It is used where the signals just sent
    // leave no single line the test could wait for.
    static bool WaitHandled(size_t n) {
        return qvtest::WaitFor([n] { return Handled() >= n; });
    }

    qvtest::PrivateDbusDaemon daemon;
    std::thread monitor;
    // Atomic because the monitor thread writes it while the test thread may read it.
    std::atomic<uint32_t> monitorResult{0};
};

// One sleep, then one wake: the flag follows each, and the sleep line appears only once.
TEST_F(PowerStateMonitorTest, SleepSetsTheFlagAndWakeClearsIt) {
    qvtest::DbusClient login(daemon.Address());
    ASSERT_TRUE(login.RequestName(kLogin1Service));
    StartMonitor();

    ASSERT_TRUE(login.EmitBool(kLogin1Path, kLogin1Interface, "PrepareForSleep", true));
    ASSERT_TRUE(qvtest::WaitForSyslogLine(kSleepLine));
    EXPECT_TRUE(g_system_sleeping.load());
    ASSERT_TRUE(login.EmitBool(kLogin1Path, kLogin1Interface, "PrepareForSleep", false));
    ASSERT_TRUE(qvtest::WaitForSyslogLine(kWakeLine));
    EXPECT_FALSE(g_system_sleeping.load());
    EXPECT_EQ(qvtest::CountSyslogLines(kSleepLine), 1u);
}

// A shutdown with no argument also sets the flag, and a later sleep true leaves it set. Three
// outcome lines mark all three as handled before the flag is read; only a sleep false clears it.
TEST_F(PowerStateMonitorTest, ShutdownSetsTheFlagUntilAWake) {
    qvtest::DbusClient login(daemon.Address());
    ASSERT_TRUE(login.RequestName(kLogin1Service));
    StartMonitor();

    ASSERT_TRUE(login.EmitBool(kLogin1Path, kLogin1Interface, "PrepareForShutdown", true));
    ASSERT_TRUE(qvtest::WaitFor([] { return g_system_sleeping.load(); }));
    // A shutdown signal without argument sets it too; sleep true keeps it.
    ASSERT_TRUE(login.EmitSignal(kLogin1Path, kLogin1Interface, "PrepareForShutdown"));
    ASSERT_TRUE(login.EmitBool(kLogin1Path, kLogin1Interface, "PrepareForSleep", true));
    ASSERT_TRUE(WaitHandled(3));
    EXPECT_TRUE(g_system_sleeping.load());
    ASSERT_TRUE(login.EmitBool(kLogin1Path, kLogin1Interface, "PrepareForSleep", false));
    ASSERT_TRUE(qvtest::WaitFor([] { return !g_system_sleeping.load(); }));
}

// A shutdown false from the owner clears the flag. The same signal from another connection is
// ignored and leaves the second shutdown in force.
TEST_F(PowerStateMonitorTest, CancelledShutdownClearsTheFlag) {
    qvtest::DbusClient login(daemon.Address());
    ASSERT_TRUE(login.RequestName(kLogin1Service));
    StartMonitor();

    ASSERT_TRUE(login.EmitBool(kLogin1Path, kLogin1Interface, "PrepareForShutdown", true));
    ASSERT_TRUE(qvtest::WaitForSyslogLine(kShutdownLine));
    EXPECT_TRUE(g_system_sleeping.load());
    ASSERT_TRUE(login.EmitBool(kLogin1Path, kLogin1Interface, "PrepareForShutdown", false));
    ASSERT_TRUE(qvtest::WaitForSyslogLine(kCancelLine));
    EXPECT_FALSE(g_system_sleeping.load());
    EXPECT_EQ(qvtest::CountSyslogLines(kShutdownLine), 1u);

    // A stranger cannot cancel a shutdown.
    qvtest::DbusClient stranger(daemon.Address());
    ASSERT_TRUE(login.EmitBool(kLogin1Path, kLogin1Interface, "PrepareForShutdown", true));
    // The second argument waits for the second occurrence of the line, the first coming from the
    // earlier shutdown.
    ASSERT_TRUE(qvtest::WaitForSyslogLine(kShutdownLine, 2));
    ASSERT_TRUE(stranger.EmitBool(kLogin1Path, kLogin1Interface, "PrepareForShutdown", false));
    ASSERT_TRUE(qvtest::WaitForSyslogLine(kIgnoredLine));
    EXPECT_TRUE(g_system_sleeping.load());
    EXPECT_EQ(qvtest::CountSyslogLines(kCancelLine), 1u);
}

// The stranger connects before the monitor starts; both of its signals are ignored and logged with
// its unique name.
TEST_F(PowerStateMonitorTest, SignalsFromAnotherSenderChangeNothing) {
    qvtest::DbusClient login(daemon.Address());
    ASSERT_TRUE(login.RequestName(kLogin1Service));
    qvtest::DbusClient stranger(daemon.Address());
    ASSERT_TRUE(stranger.Ok());
    StartMonitor();

    ASSERT_TRUE(stranger.EmitBool(kLogin1Path, kLogin1Interface, "PrepareForSleep", true));
    ASSERT_TRUE(stranger.EmitBool(kLogin1Path, kLogin1Interface, "PrepareForShutdown", true));
    ASSERT_TRUE(qvtest::WaitForSyslogLine(kIgnoredLine, 2));
    EXPECT_FALSE(g_system_sleeping.load());
    EXPECT_GE(qvtest::CountSyslogLines("ignoring signal PrepareForSleep from " + stranger.UniqueName()), 1u);

    // Nor can it wake the driver while the machine sleeps.
    ASSERT_TRUE(login.EmitBool(kLogin1Path, kLogin1Interface, "PrepareForSleep", true));
    ASSERT_TRUE(qvtest::WaitFor([] { return g_system_sleeping.load(); }));
    ASSERT_TRUE(stranger.EmitBool(kLogin1Path, kLogin1Interface, "PrepareForSleep", false));
    ASSERT_TRUE(qvtest::WaitForSyslogLine(kIgnoredLine, 3));
    EXPECT_TRUE(g_system_sleeping.load());
    EXPECT_EQ(qvtest::CountSyslogLines(kWakeLine), 0u);
}

// With no owner of the login manager's name, every sender counts as a stranger, so even the first
// sleep is ignored.
TEST_F(PowerStateMonitorTest, NoOwnerMeansNoSender) {
    qvtest::DbusClient stranger(daemon.Address());
    StartMonitor();
    EXPECT_GE(qvtest::CountSyslogLines("org.freedesktop.login1 has no owner yet"), 1u);
    ASSERT_TRUE(stranger.EmitBool(kLogin1Path, kLogin1Interface, "PrepareForSleep", true));
    ASSERT_TRUE(qvtest::WaitForSyslogLine(kIgnoredLine));
    EXPECT_FALSE(g_system_sleeping.load());
}

// The monitor starts before anyone owns the name and logs each new owner. Once the name is
// released and taken by a second connection, the first one's wake is ignored and only the second's
// counts.
TEST_F(PowerStateMonitorTest, FollowsTheOwnerOfTheLoginManagerName) {
    StartMonitor();
    qvtest::DbusClient first(daemon.Address());
    ASSERT_TRUE(first.RequestName(kLogin1Service));
    ASSERT_TRUE(qvtest::WaitForSyslogLine("org.freedesktop.login1 is owned by " + first.UniqueName()));
    ASSERT_TRUE(first.EmitBool(kLogin1Path, kLogin1Interface, "PrepareForSleep", true));
    ASSERT_TRUE(qvtest::WaitFor([] { return g_system_sleeping.load(); }));

    // The name moves to another connection: the old owner is a stranger now.
    ASSERT_TRUE(first.ReleaseName(kLogin1Service));
    qvtest::DbusClient second(daemon.Address());
    ASSERT_TRUE(second.RequestName(kLogin1Service));
    ASSERT_TRUE(qvtest::WaitForSyslogLine("org.freedesktop.login1 is owned by " + second.UniqueName()));
    ASSERT_TRUE(first.EmitBool(kLogin1Path, kLogin1Interface, "PrepareForSleep", false));
    ASSERT_TRUE(qvtest::WaitForSyslogLine(kIgnoredLine));
    EXPECT_TRUE(g_system_sleeping.load());
    ASSERT_TRUE(second.EmitBool(kLogin1Path, kLogin1Interface, "PrepareForSleep", false));
    ASSERT_TRUE(qvtest::WaitFor([] { return !g_system_sleeping.load(); }));
}

// A sleep signal with no argument, or with a string, produces no outcome line and leaves the flag
// set.
TEST_F(PowerStateMonitorTest, SleepWithoutABooleanChangesNothing) {
    qvtest::DbusClient login(daemon.Address());
    ASSERT_TRUE(login.RequestName(kLogin1Service));
    StartMonitor();
    ASSERT_TRUE(login.EmitBool(kLogin1Path, kLogin1Interface, "PrepareForSleep", true));
    ASSERT_TRUE(qvtest::WaitFor([] { return g_system_sleeping.load(); }));

    ASSERT_TRUE(login.EmitSignal(kLogin1Path, kLogin1Interface, "PrepareForSleep"));
    ASSERT_TRUE(login.EmitString(kLogin1Path, kLogin1Interface, "PrepareForSleep", "false"));
    ASSERT_TRUE(login.EmitBool(kLogin1Path, kLogin1Interface, "PrepareForSleep", true));
    // The third is handled after the first two, which logged nothing.
    ASSERT_TRUE(qvtest::WaitForSyslogLine(kSleepLine, 2));
    EXPECT_EQ(qvtest::CountSyslogLines(kWakeLine), 0u);
    EXPECT_TRUE(g_system_sleeping.load());
}

// Four signals sent back to back are handled in the order sent. The last wake clears a flag that
// the shutdown had set.
TEST_F(PowerStateMonitorTest, SignalsAreHandledInOrder) {
    qvtest::DbusClient login(daemon.Address());
    ASSERT_TRUE(login.RequestName(kLogin1Service));
    StartMonitor();
    ASSERT_TRUE(login.EmitBool(kLogin1Path, kLogin1Interface, "PrepareForSleep", true));
    ASSERT_TRUE(login.EmitBool(kLogin1Path, kLogin1Interface, "PrepareForSleep", false));
    ASSERT_TRUE(login.EmitBool(kLogin1Path, kLogin1Interface, "PrepareForShutdown", true));
    ASSERT_TRUE(login.EmitBool(kLogin1Path, kLogin1Interface, "PrepareForSleep", false));
    ASSERT_TRUE(WaitHandled(4));
    std::vector<std::string> order;
    for (const auto& line : qvtest::SyslogLines()) {
        for (const char* text : {kSleepLine, kWakeLine, kShutdownLine})
            if (line.text.find(text) != std::string::npos) order.push_back(text);
    }
    EXPECT_EQ(order, (std::vector<std::string>{kSleepLine, kWakeLine, kShutdownLine, kWakeLine}));
    EXPECT_FALSE(g_system_sleeping.load());
}

// A matching member on another interface and another member on the right interface are both
// dropped silently; only the shutdown that follows produces a line.
TEST_F(PowerStateMonitorTest, OtherSignalsOfTheBusAreIgnored) {
    qvtest::DbusClient login(daemon.Address());
    ASSERT_TRUE(login.RequestName(kLogin1Service));
    StartMonitor();
    ASSERT_TRUE(login.EmitBool(kLogin1Path, "org.example.Other", "PrepareForSleep", true));
    ASSERT_TRUE(login.EmitBool(kLogin1Path, kLogin1Interface, "SessionNew", true));
    ASSERT_TRUE(login.EmitBool(kLogin1Path, kLogin1Interface, "PrepareForShutdown", true));
    ASSERT_TRUE(qvtest::WaitForSyslogLine(kShutdownLine));
    EXPECT_EQ(qvtest::CountSyslogLines(kSleepLine), 0u);
}

// The bus daemon restarts while the machine is said to sleep: the monitor
// keeps the flag, reaches the new bus and takes the wake from the login
// manager's new owner only.
TEST_F(PowerStateMonitorTest, ReconnectsWhenTheBusComesBack) {
    {
        // The login client lives only inside this block, so its connection to the halted daemon is
        // closed before the restart.
        qvtest::DbusClient login(daemon.Address());
        ASSERT_TRUE(login.RequestName(kLogin1Service));
        StartMonitor();
        ASSERT_TRUE(login.EmitBool(kLogin1Path, kLogin1Interface, "PrepareForSleep", true));
        ASSERT_TRUE(qvtest::WaitFor([] { return g_system_sleeping.load(); }));
        daemon.Halt();
    }
    ASSERT_TRUE(qvtest::WaitForSyslogLine("connection to the bus lost"));
    // After losing the bus, the monitor waits 1000 ms, fails to connect, and doubles the wait to
    // 2000 ms. It never leaves its function, and it keeps the sleeping flag set.
    ASSERT_TRUE(qvtest::WaitForSyslogLine("reconnecting to the bus in 1000 ms"));
    // The first attempt finds no bus; the next one waits longer.
    ASSERT_TRUE(qvtest::WaitForSyslogLine("reconnecting to the bus in 2000 ms"));
    EXPECT_GE(qvtest::CountSyslogLines("Connection Error ("), 1u);
    EXPECT_TRUE(g_system_sleeping.load());
    EXPECT_EQ(qvtest::CountSyslogLines(kLeaveLine), 0u);

    std::string why;
    ASSERT_TRUE(daemon.Restart(&why)) << why;
    ASSERT_TRUE(qvtest::WaitForSyslogLine("reconnected to the bus"));
    // A second "Listening" line shows that the monitor subscribed again on the new bus; it starts
    // with no owner known.
    EXPECT_EQ(qvtest::CountSyslogLines("Listening for sleep signals..."), 2u);
    EXPECT_GE(qvtest::CountSyslogLines("org.freedesktop.login1 has no owner yet"), 1u);
    EXPECT_TRUE(g_system_sleeping.load());

    qvtest::DbusClient stranger(daemon.Address());
    ASSERT_TRUE(stranger.Ok());
    qvtest::DbusClient login(daemon.Address());
    ASSERT_TRUE(login.RequestName(kLogin1Service));
    ASSERT_TRUE(qvtest::WaitForSyslogLine(kOwnedLine + login.UniqueName(), 1));
    // The second owner line overall, the first having been logged before the restart, so the
    // monitor now knows the new owner.
    ASSERT_TRUE(qvtest::WaitForSyslogLine(kOwnedLine, 2));
    ASSERT_TRUE(stranger.EmitBool(kLogin1Path, kLogin1Interface, "PrepareForSleep", false));
    ASSERT_TRUE(qvtest::WaitForSyslogLine(kIgnoredLine));
    EXPECT_TRUE(g_system_sleeping.load());
    ASSERT_TRUE(login.EmitBool(kLogin1Path, kLogin1Interface, "PrepareForSleep", false));
    ASSERT_TRUE(qvtest::WaitForSyslogLine(kWakeLine));
    EXPECT_FALSE(g_system_sleeping.load());

    // A second restart is survived as well, the wait starting at 1 s again.
    ASSERT_TRUE(daemon.Restart(&why)) << why;
    ASSERT_TRUE(qvtest::WaitForSyslogLine("reconnected to the bus", 2));
    EXPECT_EQ(qvtest::CountSyslogLines("reconnecting to the bus in 1000 ms"), 2u);
    EXPECT_EQ(qvtest::CountSyslogLines(kLeaveLine), 0u);
}

TEST(PowerMonitorRetryDelay, GrowsFromOneToThirtySeconds) {
    std::vector<uint32_t> waits;
    uint32_t ms = 0;
    // Each call doubles the previous delay, starting from 0 at 1000 ms and capped at 30000 ms:
    // 16000 doubled is 32000, which is cut to 30000.
    for (int i = 0; i < 8; ++i) waits.push_back(ms = tevor_power_monitor_retry_delay_ms(ms));
    EXPECT_EQ(waits, (std::vector<uint32_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
}

// Run on the test thread. With no bus at the address, the monitor returns UNKOWN after a single
// connection error, without retrying or listening.
TEST_F(PowerStateMonitorTest, NoBusEndsAtOnce) {
    tevor_set_system_bus_address("unix:path=/nonexistent/qvtest/bus");
    EXPECT_EQ(tevor_power_state_monitor(), COSRet::UNKOWN);
    EXPECT_EQ(qvtest::CountSyslogLines("Connection Error ("), 1u);
    EXPECT_EQ(qvtest::CountSyslogLines("Listening for sleep signals"), 0u);
    EXPECT_FALSE(g_system_sleeping.load());
}

// The first start sets g_monitor_started and launches a detached monitor. A second call returns 0
// without starting another, as the single "enter function" line shows. TearDown's join does
// nothing here, because the fixture's own thread was never started.
TEST_F(PowerStateMonitorTest, StartedOncePerProcess) {
    qvtest::DbusClient login(daemon.Address());
    ASSERT_TRUE(login.RequestName(kLogin1Service));
    ASSERT_FALSE(g_monitor_started.load());
    EXPECT_EQ(tevor_start_power_state_monitor(), 0u);
    EXPECT_TRUE(g_monitor_started.load());
    ASSERT_TRUE(qvtest::WaitForSyslogLine("Listening for sleep signals..."));
    EXPECT_EQ(tevor_start_power_state_monitor(), 0u);

    ASSERT_TRUE(login.EmitBool(kLogin1Path, kLogin1Interface, "PrepareForSleep", true));
    ASSERT_TRUE(qvtest::WaitFor([] { return g_system_sleeping.load(); }));
    ASSERT_TRUE(login.EmitBool(kLogin1Path, kLogin1Interface, "PrepareForSleep", false));
    ASSERT_TRUE(qvtest::WaitFor([] { return !g_system_sleeping.load(); }));
    EXPECT_EQ(qvtest::CountSyslogLines("enter function tevor_power_state_monitor"), 1u);

    // The detached thread outlives the bus: it is asked to end.
    tevor_set_power_monitor_stop(true);
    ASSERT_TRUE(qvtest::WaitForSyslogLine(kLeaveLine));
}

}  // namespace
