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

std::string ToolPath() {
    char self[PATH_MAX] = {0};
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return std::string();
    std::string dir(self, static_cast<size_t>(n));
    return dir.substr(0, dir.rfind('/')) + "/qv_simmodule";
}

// Reads one line from fd within timeoutMs.
bool ReadLine(int fd, std::string* line, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    line->clear();
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char c;
        if (read(fd, &c, 1) != 1) return false;
        if (c == '\n') return true;
        *line += c;
    }
}

TEST(SimTool, ScriptStartsItOnALinkAndStopsItWithSigterm) {
    const std::string tool = ToolPath();
    struct stat st;
    ASSERT_EQ(stat(tool.c_str(), &st), 0) << tool;
    char tmpl[] = "/tmp/qv_simtool_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string link = std::string(tmpl) + "/ttyQV0";

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl("/bin/sh", "sh", "-c", "exec \"$0\" --link \"$1\" --key \"$2\" --iv \"$3\"", tool.c_str(), link.c_str(),
              "00112233445566778899aabbccddeeff", "0f0e0d0c0b0a09080706050403020100", nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string line;
    ASSERT_TRUE(ReadLine(out[0], &line, 20000)) << "no ready line";
    EXPECT_EQ(line, "ready " + link);

    const Bytes key = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    const Bytes iv = {0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0x09, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00};
    {
        SimClient client;
        std::string why;
        ASSERT_TRUE(client.Open(link, &why)) << why;
        ASSERT_TRUE(client.SendCommand(CMD_GET_IV));
        Frame f;
        ASSERT_TRUE(client.ReadFrame(&f, 5000));
        uint8_t status = 0xEE;
        Bytes data;
        ASSERT_TRUE(SimClient::OpenReply(f, {}, {}, &status, &data));
        EXPECT_EQ(status, STATUS_OK);
        EXPECT_EQ(data, iv);

        ASSERT_TRUE(client.SendCommand(CMD_DEVICE_INFO, {}, key, iv));
        ASSERT_TRUE(client.ReadFrame(&f, 5000));
        EXPECT_EQ(f.flag, 1);
        ASSERT_TRUE(SimClient::OpenReply(f, key, iv, &status, &data));
        EXPECT_EQ(status, STATUS_OK);
        EXPECT_EQ(data.size(), 38u);
    }

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(lstat(link.c_str(), &st), 0) << "the link is removed on exit";
    close(out[0]);
    rmdir(tmpl);
}

// Line commands over the control socket steer the module the host talks to:
// the device-management commands answer, presses and slots reach the model.
TEST(SimTool, ControlSocketSteersTheModule) {
    const std::string tool = ToolPath();
    char tmpl[] = "/tmp/qv_simtool_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string link = std::string(tmpl) + "/ttyQV0";
    const std::string sock = std::string(tmpl) + "/sim.sock";

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl(tool.c_str(), "qv_simmodule", "--link", link.c_str(), "--control", sock.c_str(), nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string line;
    ASSERT_TRUE(ReadLine(out[0], &line, 20000)) << "no ready line";
    EXPECT_EQ(line, "ready " + link);

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, sock.c_str(), sock.size());
    ASSERT_EQ(connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)), 0);
    auto ask = [fd](const std::string& command) {
        std::string text = command + "\n";
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        std::string answer;
        EXPECT_TRUE(ReadLine(fd, &answer, 5000)) << command;
        return answer;
    };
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
        ASSERT_TRUE(client.SendCommand(0xB7));
        ASSERT_TRUE(client.ReadFrame(&f, 5000));
        ASSERT_TRUE(SimClient::OpenReply(f, {}, {}, &status, &data));
        EXPECT_EQ(status, STATUS_OK);
        ASSERT_FALSE(data.empty());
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
    EXPECT_EQ(ask("slots"), "ok 6:3");
    EXPECT_EQ(ask("presses"), "ok 0");
    EXPECT_EQ(ask("requests 31"), "ok 1");
    close(fd);

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    struct stat st;
    EXPECT_NE(lstat(sock.c_str(), &st), 0) << "the socket is removed on exit";
    close(out[0]);
    rmdir(tmpl);
}

// The model is chosen at start: a match-on-host module reads its sensor
// parameters with 0x46 instead of starting a chunked capture.
TEST(SimTool, ModelChosenAtStart) {
    const std::string tool = ToolPath();
    char tmpl[] = "/tmp/qv_simtool_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string link = std::string(tmpl) + "/ttyQV0";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl(tool.c_str(), "qv_simmodule", "--link", link.c_str(), "--model", "moh", nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string line;
    ASSERT_TRUE(ReadLine(out[0], &line, 20000)) << "no ready line";
    {
        SimClient client;
        std::string why;
        ASSERT_TRUE(client.Open(link, &why)) << why;
        ASSERT_TRUE(client.SendCommand(0x46));
        Frame f;
        ASSERT_TRUE(client.ReadFrame(&f, 5000));
        uint8_t status = 0xEE;
        Bytes data;
        ASSERT_TRUE(SimClient::OpenReply(f, {}, {}, &status, &data));
        EXPECT_EQ(status, STATUS_OK);
        EXPECT_EQ(data, (Bytes{0xC8, 0x05, 0xFF}));
    }
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(out[0]);
    rmdir(tmpl);
}

// The smart-key model: a row set through the control socket is answered
// byte-exact, the fingerprint APDUs come from the model.
TEST(SimTool, SmartKeyModelWithScriptedRows) {
    const std::string tool = ToolPath();
    char tmpl[] = "/tmp/qv_simtool_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string link = std::string(tmpl) + "/ttyQV0";
    const std::string sock = std::string(tmpl) + "/sim.sock";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl(tool.c_str(), "qv_simmodule", "--link", link.c_str(), "--control", sock.c_str(), "--model", "skf",
              nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string line;
    ASSERT_TRUE(ReadLine(out[0], &line, 20000)) << "no ready line";
    {
        ControlClient control;
        std::string why;
        ASSERT_TRUE(control.Open(sock, &why)) << why;
        const ApduRow row{{0x80, 0x50, 0x00, 0x00, 0x00, 0x00, 0x04}, {0x0A, 0x0B, 0x0C, 0x0D}, 0x9000};
        ASSERT_TRUE(AddApduRows(control, {row}, &why)) << why;
        EXPECT_EQ(control.Ask("store 2 4"), "ok");
        SimClient client;
        ASSERT_TRUE(client.Open(link, &why)) << why;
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
        EXPECT_EQ(control.Ask("requests 80"), "ok 2");
    }
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(out[0]);
    rmdir(tmpl);
}

TEST(SimTool, RefusesBadOptions) {
    const std::string tool = ToolPath();
    const std::vector<std::vector<const char*>> bad = {{"--key", "0011"}, {"--model", "mos"}};
    for (const auto& args : bad) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 2);
            execl(tool.c_str(), "qv_simmodule", args[0], args[1], nullptr);
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2) << args[0] << " " << args[1];
    }
}

}  // namespace
