// The screen-lock monitor and its search for the session bus.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "COSAPI/COSCommon.h"
#include "capture/syslog_capture.h"
#include "dbus_daemon.h"
#include "devices/power_state_monitor.h"
#include "devices/power_state_monitor_internal.h"
#include "temp_dir.h"
#include "wait_util.h"

namespace {

// The well-known name that the monitor accepts signals for; the saver client claims it, and the
// stranger client emits with the same interface but without owning the name.
constexpr const char* kScreenSaver = "org.ukui.ScreenSaver";

// Fixture that points the session-bus search at empty proc and run folders inside a temporary
// directory, so each lookup sees only the fake processes a test adds. Syslog capture is cleared so
// line counts cover only the test's own output.
class SessionSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        procRoot = dir.file("proc");
        runRoot = dir.file("run");
        ASSERT_EQ(mkdir(procRoot.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(runRoot.c_str(), 0755), 0);
        // Set before any lookup; TearDown resets it with two nulls so the roots do not outlive the
        // temporary directory.
        tevor_set_session_search_roots(procRoot.c_str(), runRoot.c_str());
        qvtest::SyslogClear();
    }
    void TearDown() override { tevor_set_session_search_roots(nullptr, nullptr); }

    // A fake process folder with its environment block, owned by uid.
    void AddProcess(const std::string& pid, const std::string& environ_block, uid_t uid) {
        const std::string folder = procRoot + "/" + pid;
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_TRUE(qvtest::WriteTextFile(folder + "/environ", environ_block));
        // Ownership of the folder is what the search uses to tell this user's processes from
        // others' (uid 4321 below). Changing it to another uid needs root, hence the skips.
        ASSERT_EQ(chown(folder.c_str(), uid, 0), 0);
    }
    // Lays entries out as a process environ file does, each ended by a NUL: {"A=1","B=2"} gives
    // "A=1\0B=2\0", 8 bytes. std::string(1, '\0') is needed because appending a "\0" literal would
    // add nothing.
    static std::string Env(std::initializer_list<std::string> entries) {
        std::string block;
        for (const auto& e : entries) block += e + std::string(1, '\0');
        return block;
    }
    // Expected address when no process supplies one, built from getuid(): runRoot "/tmp/x/run" and
    // uid 1000 give "unix:path=/tmp/x/run/1000/bus".
    std::string FallbackAddress() const { return "unix:path=" + runRoot + "/" + std::to_string(getuid()) + "/bus"; }

    qvtest::TempDir dir;
    std::string procRoot;
    std::string runRoot;
};

TEST_F(SessionSearchTest, AddressOfAProcessOfThisUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give folders to other users";
    // Process 100 holds only a variable whose name ends with the searched name, so the test
    // expects the search to match the whole name at the start of an entry and skip it.
    AddProcess("100", Env({"HOME=/root", "OLD_DBUS_SESSION_BUS_ADDRESS=unix:path=/old"}), geteuid());
    // Owned by another uid, so its address must not be returned even though it appears before 300.
    AddProcess("200", Env({"DBUS_SESSION_BUS_ADDRESS=unixexec:path=/tmp/evil"}), 4321);
    // The value is expected back only up to the newline, so the "\nrest" tail is dropped.
    AddProcess("300", Env({"LANG=C", "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/0/bus\nrest"}), geteuid());
    char buffer[512] = {0};
    ASSERT_TRUE(tevor_find_session_bus_address(buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "unix:path=/run/user/0/bus");
}

TEST_F(SessionSearchTest, OtherUsersAndCutAddressesAreNotTaken) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give folders to other users";
    AddProcess("200", Env({"DBUS_SESSION_BUS_ADDRESS=unixexec:path=/tmp/evil"}), 4321);
    // A 600-character path cannot fit the 512-byte buffer; the search must skip it rather than
    // return a cut copy, and so falls back.
    AddProcess("300", Env({"DBUS_SESSION_BUS_ADDRESS=unix:path=/" + std::string(600, 'x')}), geteuid());
    char buffer[512] = {0};
    EXPECT_FALSE(tevor_find_session_bus_address(buffer, sizeof(buffer)));  // no socket in the fallback place
    // Even when the call returns false the buffer holds the fallback address; false only says no
    // bus file exists there yet.
    EXPECT_EQ(std::string(buffer), FallbackAddress());

    const std::string socketDir = runRoot + "/" + std::to_string(getuid());
    ASSERT_EQ(mkdir(socketDir.c_str(), 0700), 0);
    // An empty regular file named bus is enough to make the fallback succeed, so only the file's
    // presence is checked, not a live socket.
    ASSERT_TRUE(qvtest::WriteTextFile(socketDir + "/bus", ""));
    char again[512] = {0};
    EXPECT_TRUE(tevor_find_session_bus_address(again, sizeof(again)));
    EXPECT_EQ(std::string(again), FallbackAddress());

    char tiny[8] = {0};
    // 8 bytes cannot hold the fallback address, so the call fails instead of writing a partial
    // one.
    EXPECT_FALSE(tevor_find_session_bus_address(tiny, sizeof(tiny)));  // never a cut address
    EXPECT_FALSE(tevor_find_session_bus_address(nullptr, 10));
}

// Fixture adding a private D-Bus daemon and fake process 42 whose environment names that daemon,
// so the monitor's search finds it. locked starts true so the first unlock visibly changes it.
class ScreenLockMonitorTest : public SessionSearchTest {
protected:
    void SetUp() override {
        SessionSearchTest::SetUp();
        std::string why;
        ASSERT_TRUE(daemon.Start(&why)) << why;
        AddProcess("42", Env({"DBUS_SESSION_BUS_ADDRESS=" + daemon.Address()}), geteuid());
    }
    void TearDown() override {
        // The daemon is stopped before the join because losing the bus is what makes the monitor
        // thread return; joining first would block.
        daemon.Stop();
        if (monitor.joinable()) monitor.join();
        SessionSearchTest::TearDown();
    }

    qvtest::PrivateDbusDaemon daemon;
    std::thread monitor;
    // Atomic because the monitor thread writes these while the test thread reads them.
    std::atomic<bool> locked{true};
    std::atomic<uint32_t> result{0};
};

TEST_F(ScreenLockMonitorTest, LockAndUnlockFromTheScreenSaverOnly) {
    qvtest::DbusClient saver(daemon.Address());
    ASSERT_TRUE(saver.RequestName(kScreenSaver));
    qvtest::DbusClient stranger(daemon.Address());
    // Blocks until the bus goes away; its return code is kept for the check after the join.
    monitor = std::thread([this] { result = tevor_user_login_monitor(&locked); });
    // Waiting for this line means the monitor is subscribed, so the signals below cannot be sent
    // before it listens.
    ASSERT_TRUE(qvtest::WaitForSyslogLine("Listening for lock screen signals..."));
    EXPECT_GE(qvtest::CountSyslogLines("Found session bus: " + daemon.Address()), 1u);

    ASSERT_TRUE(saver.EmitSignal("/", kScreenSaver, "unlock"));
    ASSERT_TRUE(qvtest::WaitForSyslogLine("screen unlocked"));
    EXPECT_FALSE(locked.load());
    // Same path, interface and member as the saver's, but the sender does not own the name, so the
    // state must stay unlocked.
    ASSERT_TRUE(stranger.EmitSignal("/", kScreenSaver, "lock"));
    ASSERT_TRUE(qvtest::WaitForSyslogLine("ignoring signal lock from " + stranger.UniqueName()));
    EXPECT_FALSE(locked.load());
    ASSERT_TRUE(saver.EmitSignal("/", kScreenSaver, "lock"));
    ASSERT_TRUE(qvtest::WaitForSyslogLine("screen locked"));
    EXPECT_TRUE(locked.load());
    // Exactly one of each shows every accepted signal was acted on once and the stranger's lock
    // produced no "screen locked" line.
    EXPECT_EQ(qvtest::CountSyslogLines("screen locked"), 1u);
    EXPECT_EQ(qvtest::CountSyslogLines("screen unlocked"), 1u);

    daemon.Stop();
    monitor.join();
    // The code expected when the monitor returns because its bus has gone.
    EXPECT_EQ(result.load(), COSRet::UNKOWN);
}

TEST_F(ScreenLockMonitorTest, NoSessionBusFound) {
    // Both roots point at a path that does not exist, so neither a process nor a fallback bus file
    // can be found and the monitor returns at once.
    tevor_set_session_search_roots(dir.file("none").c_str(), dir.file("none").c_str());
    EXPECT_EQ(tevor_user_login_monitor(&locked), COSRet::UNKOWN);
    EXPECT_EQ(qvtest::CountSyslogLines("Cannot find session bus address"), 1u);
    // A null flag pointer is refused before any search.
    EXPECT_EQ(tevor_user_login_monitor(nullptr), COSRet::ARGUMENTBAD);
}

}  // namespace
