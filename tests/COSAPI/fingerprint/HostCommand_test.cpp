// The host program runner with real programs: its first output line, each
// way a run fails, the deadline, and what the program gets from the caller
// (no shell, no descriptors, no environment).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/fingerprint/HostCommand.h"

namespace {

constexpr uint64_t kTimeoutMs = 10000;

struct Outcome {
    uint32_t ret;
    std::string line;
};

Outcome RunProgram(std::vector<const char*> argv, uint64_t timeoutMs = kTimeoutMs, size_t capacity = 256) {
    argv.push_back(nullptr);
    std::vector<char> line(capacity, 'Z');
    line[capacity - 1] = '\0';
    const uint32_t ret = invoke_linux_cmd({argv.data(), timeoutMs}, line.data(), capacity);
    return {ret, std::string(line.data())};
}

// The runner leaves no child behind, reaped or not.
void ExpectNoChildLeft() {
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(HostCommand, FirstLineOfTheOutput) {
    const std::string untouched(255, 'Z');
    const struct {
        std::vector<const char*> argv;
        uint32_t ret;
        std::string line;
    } cases[] = {
        {{"/bin/echo", "SERIAL-0123"}, COSRet::OK, "SERIAL-0123"},
        {{"/usr/bin/printf", "first\\nsecond\\n"}, COSRet::OK, "first"},
        {{"/usr/bin/printf", "no line end"}, COSRet::OK, "no line end"},
        {{"/usr/bin/printf", "  spaced \\n"}, COSRet::OK, "  spaced "},  // bytes kept as printed
        {{"/bin/echo", ""}, COSRet::DEV_RUN_COMMAND_FAIL, untouched},    // an empty first line
        {{"/bin/true"}, COSRet::DEV_RUN_COMMAND_FAIL, untouched},        // nothing printed
        {{"/bin/false"}, COSRet::DEV_RUN_COMMAND_FAIL, untouched},
        {{"/bin/sh", "-c", "echo x; exit 3"}, COSRet::DEV_RUN_COMMAND_FAIL, untouched},
        {{"/bin/sh", "-c", "echo x; kill -9 $$"}, COSRet::DEV_RUN_COMMAND_FAIL, untouched},
        {{"/nonexistent/program"}, COSRet::DEV_RUN_COMMAND_FAIL, untouched},
        {{"echo", "relative"}, COSRet::ARGUMENTBAD, untouched},
        // A shell text is no command line: the argument reaches echo as it is.
        {{"/bin/echo", "a; echo b | tr a c"}, COSRet::OK, "a; echo b | tr a c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv[0]);
        const Outcome r = RunProgram(c.argv);
        EXPECT_EQ(r.ret, c.ret);
        EXPECT_EQ(r.line, c.line);
    }
    ExpectNoChildLeft();
}

TEST(HostCommand, LineCutToTheCapacity) {
    const std::string longLine(300, 'S');
    const Outcome r = RunProgram({"/bin/echo", longLine.c_str()}, kTimeoutMs, 256);
    EXPECT_EQ(r.ret, COSRet::OK);
    EXPECT_EQ(r.line, std::string(255, 'S'));
}

TEST(HostCommand, RefusesMissingArguments) {
    const char* argv[] = {"/bin/echo", "x", nullptr};
    char line[8];
    EXPECT_EQ(invoke_linux_cmd({nullptr, kTimeoutMs}, line, sizeof(line)), COSRet::ARGUMENTBAD);
    EXPECT_EQ(invoke_linux_cmd({argv, kTimeoutMs}, nullptr, sizeof(line)), COSRet::ARGUMENTBAD);
    EXPECT_EQ(invoke_linux_cmd({argv, kTimeoutMs}, line, 0), COSRet::ARGUMENTBAD);
}

// A program that does not end is killed at the deadline and reaped.
TEST(HostCommand, DeadlineEndsTheRun) {
    EXPECT_EQ(RunProgram({"/bin/sleep", "30"}, 200).ret, COSRet::DEV_RUN_COMMAND_FAIL);
    EXPECT_EQ(RunProgram({"/bin/sh", "-c", "echo early; exec sleep 30"}, 200).ret, COSRet::DEV_RUN_COMMAND_FAIL);
    EXPECT_EQ(RunProgram({"/usr/bin/yes"}, 200).ret, COSRet::DEV_RUN_COMMAND_FAIL);
    ExpectNoChildLeft();
}

// The program holds none of the caller's descriptors, reads /dev/null and
// sees only the runner's environment.
TEST(HostCommand, ProgramGetsNothingOfTheCaller) {
    const int fd = open("/dev/null", O_RDONLY);  // inheritable
    ASSERT_GE(fd, 0);
    ASSERT_EQ(dup2(fd, 57), 57);
    close(fd);
    const Outcome fds = RunProgram({"/bin/sh", "-c", "cd /proc/self/fd && echo *"});
    EXPECT_EQ(fds.ret, COSRet::OK);
    EXPECT_EQ(fds.line.find("57"), std::string::npos) << fds.line;
    close(57);

    const Outcome input = RunProgram({"/bin/sh", "-c", "cat; echo done"});
    EXPECT_EQ(input.ret, COSRet::OK);
    EXPECT_EQ(input.line, "done");

    ASSERT_EQ(setenv("QV_HOST_COMMAND_TEST", "secret", 1), 0);
    const Outcome env = RunProgram({"/usr/bin/env"});
    EXPECT_EQ(env.ret, COSRet::OK);
    EXPECT_EQ(env.line, "LC_ALL=C");
    unsetenv("QV_HOST_COMMAND_TEST");
}

}  // namespace
