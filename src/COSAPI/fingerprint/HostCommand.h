// One line of output of a program of the host machine. The program is run by
// its absolute path without a shell, so nothing from outside can change what
// runs; it gets no descriptor of the caller but its output pipe (stdin and
// stderr on /dev/null), a fixed environment and a deadline on the monotonic
// clock, after which it is killed and reaped.
#pragma once

#include <cstddef>
#include <cstdint>

struct HostCommand {
    const char* const* argv;  // argv[0] is the program's absolute path; null-terminated
    uint64_t timeoutMs;       // the whole run: start, output and exit
};

// Runs command and writes its first output line, without the line end and
// cut to capacity - 1 characters, NUL-terminated into line. Answers
// DEV_RUN_COMMAND_FAIL, with line left as it was, when the program cannot be
// started, ends by a signal or the deadline, exits with a nonzero status or
// prints an empty first line (or nothing); ARGUMENTBAD for a missing
// argument, a capacity of 0 or a path that is not absolute.
[[nodiscard]] uint32_t invoke_linux_cmd(const HostCommand& command, char* line, size_t capacity);
