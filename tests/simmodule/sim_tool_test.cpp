// The simulator's executable, started the way a script starts it: on a link
// path, with a key and IV, stopped by SIGTERM.
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "simmodule/control_client.h"
#include "simmodule/sim_client.h"
#include "simmodule/sim_module.h"

using namespace qvtest;
using namespace qvtest::sim;

namespace {

// Looks for qv_simmodule in the directory of the running test executable: for /a/b/tests it yields
// /a/b/qv_simmodule. If /proc/self/exe cannot be read it returns an empty string, and the stat in
// the first test then fails.
std::string ToolPath() {
    char self[PATH_MAX] = {0};
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return std::string();
    // readlink writes no terminating zero, so the string is built from the returned length n.
    std::string dir(self, static_cast<size_t>(n));
    return dir.substr(0, dir.rfind('/')) + "/qv_simmodule";
}

// Reads one line from fd within timeoutMs.
bool ReadLine(int fd, std::string* line, int timeoutMs) {
    // The deadline is fixed once, so the whole line must arrive within timeoutMs, not each byte;
    // each pass polls only for the time still left.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    line->clear();
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        struct pollfd p = {fd, POLLIN, 0};
        // A poll timeout or interruption just loops, and the deadline check above then ends the
        // wait. Bytes are read one at a time so nothing after the newline is consumed, and the
        // next call starts on the next line.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char c;
        // End of file or a read error, as when the child exits without writing, ends the wait with
        // false.
        if (read(fd, &c, 1) != 1) return false;
        if (c == '\n') return true;
        *line += c;
    }
}

// The tool in a folder of its own: the link is <dir>/ttyQV0, the control
// socket <dir>/sim.sock; started with its standard output on a pipe.
class SimTool : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX of m_dir in place, giving each test a fresh empty directory;
    // link and sock only name paths inside it and nothing is created there yet.
    void SetUp() override {
        tool = ToolPath();
        ASSERT_NE(mkdtemp(m_dir), nullptr);
        link = std::string(m_dir) + "/ttyQV0";
        sock = std::string(m_dir) + "/sim.sock";
    }

    // A tool still running because Stop was not reached, e.g. after a failed assertion, is killed
    // and reaped so no zombie stays. rmdir only succeeds once the directory is empty again.
    void TearDown() override {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) close(m_out);
        rmdir(m_dir);
    }

    // Runs path with argv (argv[0] first) and reads its first line.
    void Start(const char* path, const std::vector<std::string>& argv, std::string* ready) {
        // args points into the strings of argv, so argv must outlive execv; the trailing nullptr
        // ends the array as execv requires.
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        m_pid = fork();
        ASSERT_GE(m_pid, 0);
        if (m_pid == 0) {
            // In the child the pipe's write end becomes standard output and both original
            // descriptors are closed. If execv fails the child exits with 127 instead of returning
            // into the test code.
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execv(path, args.data());
            _exit(127);
        }
        // The parent drops its copy of the write end; otherwise ReadLine would never see end of
        // file if the child died silently.
        close(out[1]);
        m_out = out[0];
        ASSERT_TRUE(ReadLine(m_out, ready, 20000)) << "no ready line";
    }

    // The tool started on the link with the given further options.
    void StartTool(std::vector<std::string> options, std::string* ready) {
        // The program name and --link go in front of the caller's options: StartTool({"--model",
        // "moh"}) runs qv_simmodule --link <dir>/ttyQV0 --model moh.
        options.insert(options.begin(), {"qv_simmodule", "--link", link});
        Start(tool.c_str(), options, ready);
    }

    // SIGTERM ends the tool with status 0.
    void Stop() {
        // The tool must exit normally with status 0 on SIGTERM. m_pid is reset after reaping so
        // TearDown does not signal that pid again.
        ASSERT_EQ(kill(m_pid, SIGTERM), 0);
        int status = 0;
        ASSERT_EQ(waitpid(m_pid, &status, 0), m_pid);
        m_pid = -1;
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    std::string tool;
    std::string link;
    std::string sock;

private:
    // mkdtemp rewrites this template, so it must be a writable array owned by the fixture.
    char m_dir[32] = "/tmp/qv_simtool_XXXXXX";
    // A value of -1 means no child to kill; m_out at -1 means no pipe to close.
    pid_t m_pid = -1;
    int m_out = -1;
};

// One plain command to the module and its reply's status and data.
void PlainCommand(SimClient& client, uint8_t cmd, uint8_t* status, Bytes* data, const Bytes& body = {}) {
    // Each failure here is fatal to the calling test, so callers wrap PlainCommand in
    // ASSERT_NO_FATAL_FAILURE. The reply is opened with no key and no IV.
    ASSERT_TRUE(client.SendCommand(cmd, body));
    Frame f;
    ASSERT_TRUE(client.ReadFrame(&f, 5000));
    ASSERT_TRUE(SimClient::OpenReply(f, {}, {}, status, data));
}

TEST_F(SimTool, ScriptStartsItOnALinkAndStopsItWithSigterm) {
    struct stat st;
    ASSERT_EQ(stat(tool.c_str(), &st), 0) << tool;
    std::string line;
    // sh -c runs exec, so the shell is replaced by the tool and m_pid is the tool itself; SIGTERM
    // in Stop then reaches the tool, not a shell. $0 to $3 are the tool, the link, the key text
    // and the IV text.
    ASSERT_NO_FATAL_FAILURE(Start("/bin/sh",
                                  {"sh", "-c", "exec \"$0\" --link \"$1\" --key \"$2\" --iv \"$3\"", tool, link,
                                   "00112233445566778899aabbccddeeff", "0f0e0d0c0b0a09080706050403020100"},
                                  &line));
    EXPECT_EQ(line, "ready " + link);

    // The same bytes as the hex texts given to --key and --iv above.
    const Bytes key = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    const Bytes iv = {0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0x09, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00};
    {
        SimClient client;
        std::string why;
        ASSERT_TRUE(client.Open(link, &why)) << why;
        // 0xEE is only a start value that the reply must overwrite.
        uint8_t status = 0xEE;
        Bytes data;
        ASSERT_NO_FATAL_FAILURE(PlainCommand(client, CMD_GET_IV, &status, &data));
        EXPECT_EQ(status, STATUS_OK);
        EXPECT_EQ(data, iv);

        // This request goes out with the key and IV. The reply's flag must be 1, the reply must
        // open with the same pair, and it must carry 38 data bytes.
        ASSERT_TRUE(client.SendCommand(CMD_DEVICE_INFO, {}, key, iv));
        Frame f;
        ASSERT_TRUE(client.ReadFrame(&f, 5000));
        EXPECT_EQ(f.flag, 1);
        ASSERT_TRUE(SimClient::OpenReply(f, key, iv, &status, &data));
        EXPECT_EQ(status, STATUS_OK);
        EXPECT_EQ(data.size(), 38u);
    }

    ASSERT_NO_FATAL_FAILURE(Stop());
    // lstat rather than stat, so a dangling link left behind would still be found.
    EXPECT_NE(lstat(link.c_str(), &st), 0) << "the link is removed on exit";
}

// Line commands over the control socket steer the module the host talks to:
// the device-management commands answer, presses and slots reach the model.
TEST_F(SimTool, ControlSocketSteersTheModule) {
    std::string line;
    ASSERT_NO_FATAL_FAILURE(StartTool({"--control", sock}, &line));
    EXPECT_EQ(line, "ready " + link);

    // The memset leaves sun_path zeroed, so the copied path ends there as long as it is shorter
    // than sun_path.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, sock.c_str(), sock.size());
    ASSERT_EQ(connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)), 0);
    // ask writes one command line and returns the first answer line; a missing answer gives an
    // empty string and a non-fatal failure.
    auto ask = [fd](const std::string& command) {
        std::string text = command + "\n";
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        std::string answer;
        EXPECT_TRUE(ReadLine(fd, &answer, 5000)) << command;
        return answer;
    };
    // The "2" in the answer matches the two presses queued. After the enrollment, "presses"
    // answers 0, so both presses were used up.
    EXPECT_EQ(ask("enroll-times 2"), "ok");
    EXPECT_EQ(ask("press finger 3 2"), "ok 2");

    {
        SimClient client;
        std::string why;
        ASSERT_TRUE(client.Open(link, &why)) << why;
        Frame f;
        uint8_t status = 0xEE;
        Bytes data;
        // B7: the presses an enrollment takes, from device management.
        ASSERT_NO_FATAL_FAILURE(PlainCommand(client, 0xB7, &status, &data));
        EXPECT_EQ(status, STATUS_OK);
        ASSERT_FALSE(data.empty());
        // Only the last byte of the B7 reply is checked, against the enroll-times value set above.
        EXPECT_EQ(data.back(), 2);
        // An enrollment into slot 6 takes the two presses of finger 3.
        ASSERT_TRUE(client.SendCommand(0x31, {0x00, 0x06, 0x02, 0x00, 0x00}));
        ASSERT_TRUE(client.ReadFrame(&f, 5000));
        for (int i = 0; i < 3; i++) {
            ASSERT_TRUE(client.SendCommand(0xF1));
            ASSERT_TRUE(client.ReadFrame(&f, 5000));
        }
        ASSERT_TRUE(SimClient::OpenReply(f, {}, {}, &status, &data));
        EXPECT_EQ(status, 0xE1) << "enrollment done";
    }
    // The answer pairs slot 6 with finger 3. "requests 31" answers 1, the single 0x31 command
    // sent.
    EXPECT_EQ(ask("slots"), "ok 6:3");
    EXPECT_EQ(ask("presses"), "ok 0");
    EXPECT_EQ(ask("requests 31"), "ok 1");
    close(fd);

    ASSERT_NO_FATAL_FAILURE(Stop());
    struct stat st;
    // lstat finds a leftover socket file even if nothing listens on it.
    EXPECT_NE(lstat(sock.c_str(), &st), 0) << "the socket is removed on exit";
}

// The model is chosen at start: a match-on-host module reads its sensor
// parameters with 0x46 instead of starting a chunked capture.
TEST_F(SimTool, ModelChosenAtStart) {
    std::string line;
    ASSERT_NO_FATAL_FAILURE(StartTool({"--model", "moh"}, &line));
    {
        SimClient client;
        std::string why;
        ASSERT_TRUE(client.Open(link, &why)) << why;
        uint8_t status = 0xEE;
        Bytes data;
        ASSERT_NO_FATAL_FAILURE(PlainCommand(client, 0x46, &status, &data));
        EXPECT_EQ(status, STATUS_OK);
        EXPECT_EQ(data, (Bytes{0xC8, 0x05, 0xFF}));
    }
    ASSERT_NO_FATAL_FAILURE(Stop());
}

// The smart-key model: a row set through the control socket is answered
// byte-exact, the fingerprint APDUs come from the model.
TEST_F(SimTool, SmartKeyModelWithScriptedRows) {
    std::string line;
    // With both options given, rows and records can be set over the control socket before the host
    // opens the link.
    ASSERT_NO_FATAL_FAILURE(StartTool({"--control", sock, "--model", "skf"}, &line));
    {
        ControlClient control;
        std::string why;
        ASSERT_TRUE(control.Open(sock, &why)) << why;
        // The row holds the APDU, its reply data and a status word. The module answers with the
        // data followed by the word high byte first, 0x9000 as 90 00.
        const ApduRow row{{0x80, 0x50, 0x00, 0x00, 0x00, 0x00, 0x04}, {0x0A, 0x0B, 0x0C, 0x0D}, 0x9000};
        ASSERT_TRUE(AddApduRows(control, {row}, &why)) << why;
        // With this record stored, the list APDU below answers 02 then 90 00.
        EXPECT_EQ(control.Ask("store 2 4"), "ok");
        SimClient client;
        ASSERT_TRUE(client.Open(link, &why)) << why;
        // exchange wraps a raw APDU with EncodeMessage, with no key or IV. It returns the reply
        // frame's body, data and status word together.
        auto exchange = [&client](const Bytes& apdu) {
            Bytes frame;
            EXPECT_TRUE(EncodeMessage(apdu, {}, {}, &frame));
            EXPECT_TRUE(client.Send(frame));
            Frame f;
            EXPECT_TRUE(client.ReadFrame(&f, 5000));
            return f.body;
        };
        EXPECT_EQ(exchange(row.apdu), (Bytes{0x0A, 0x0B, 0x0C, 0x0D, 0x90, 0x00}));
        EXPECT_EQ(exchange({0x80, 0xF6, 0x80, 0x00, 0x00, 0x00, 0x00}), (Bytes{0x02, 0x90, 0x00}));
        // Both APDUs begin with 0x80, and "requests 80" answers 2.
        EXPECT_EQ(control.Ask("requests 80"), "ok 2");
    }
    ASSERT_NO_FATAL_FAILURE(Stop());
}

TEST_F(SimTool, RefusesBadOptions) {
    const std::vector<std::vector<const char*>> bad = {{"--key", "0011"}, {"--model", "mos"}};
    for (const auto& args : bad) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Standard error goes to /dev/null so the usage text stays out of test output; no
            // --link is passed.
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 2);
            execl(tool.c_str(), "qv_simmodule", args[0], args[1], nullptr);
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        // Each bad option must end the tool with exit status 2.
        EXPECT_EQ(WEXITSTATUS(status), 2) << args[0] << " " << args[1];
    }
}

}  // namespace
