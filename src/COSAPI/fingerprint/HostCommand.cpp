/*
 * Runs a host program by its absolute path through posix_spawn and returns the first line it
 * prints. invoke_linux_cmd opens a close-on-exec pipe, moves both ends above the standard
 * descriptors and spawns with SpawnSetup's file actions and signal attributes.
 * HostCommand_ReadFirstLine then drains the pipe until the output ends or the deadline passes, and
 * reap waits for the child or kills it. One monotonic deadline, taken before the pipe is made,
 * bounds the spawn, the reading and the wait together.
 */
#include "COSAPI/fingerprint/HostCommand.h"
#include "COSAPI/fingerprint/HostCommand_internal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"

namespace {

// Pause between two looks at a program that has not exited yet.
constexpr int kWaitPollMs = 5;

// The child's whole environment is LC_ALL=C, so the program runs in the C locale whatever the
// caller's locale is.
char* const kEnvironment[] = {const_cast<char*>("LC_ALL=C"), nullptr};

// Answers 0 once the deadline is reached or passed, so callers can test for 0 without an unsigned
// wrap.
uint64_t remainingMs(uint64_t deadline) {
    const uint64_t now = CommUtil_GetMonotonicMs();
    return now >= deadline ? 0 : deadline - now;
}

// A descriptor above the standard three, close-on-exec; -1 on failure.
int highDescriptor(int fd) {
    // Keeping pipe ends off 0, 1 and 2 stops the child's file actions that reopen those three from
    // overwriting a pipe end.
    if (fd > STDERR_FILENO) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    // The original is closed either way, so on failure the caller gets -1 and has nothing left to
    // close.
    close(fd);
    return moved;
}

// Owns the file actions and attributes of one spawn and destroys only those whose init succeeded;
// copying is deleted so they are destroyed once.
class SpawnSetup {
public:
    SpawnSetup() {
        m_actionsOk = posix_spawn_file_actions_init(&m_actions) == 0;
        m_attrOk = posix_spawnattr_init(&m_attr) == 0;
    }
    ~SpawnSetup() {
        if (m_actionsOk) posix_spawn_file_actions_destroy(&m_actions);
        if (m_attrOk) posix_spawnattr_destroy(&m_attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // stdin and stderr on /dev/null, stdout on out, every other descriptor
    // closed; signal mask and dispositions back to their defaults.
    bool prepare(int out) {
        if (!m_actionsOk || !m_attrOk) return false;
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        // The actions run in order: out is duplicated onto stdout first, then closefrom_np drops
        // every descriptor above stderr, the pipe ends included.
        return posix_spawn_file_actions_addopen(&m_actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
               posix_spawn_file_actions_adddup2(&m_actions, out, STDOUT_FILENO) == 0 &&
               posix_spawn_file_actions_addopen(&m_actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
               posix_spawn_file_actions_addclosefrom_np(&m_actions, STDERR_FILENO + 1) == 0 &&
               posix_spawnattr_setsigmask(&m_attr, &none) == 0 && posix_spawnattr_setsigdefault(&m_attr, &all) == 0 &&
               posix_spawnattr_setflags(&m_attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    }

    posix_spawn_file_actions_t m_actions;
    posix_spawnattr_t m_attr;

private:
    bool m_actionsOk = false;
    bool m_attrOk = false;
};

}  // namespace

// Keeps reading after the first newline until the output ends, so the program does not stall on a
// full pipe before exiting. Each poll waits at most 1,000 ms, so the deadline is checked again at
// least once a second. Example: keep 3 and output "abcdef\nxyz" leave "abc" in *first.
bool HostCommand_ReadFirstLine(int fd, uint64_t deadline, size_t keep, std::string* first) {
    bool lineDone = false;
    char chunk[256];
    for (;;) {
        const uint64_t left = remainingMs(deadline);
        if (left == 0) return false;
        pollfd p = {fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left > 1000 ? 1000 : left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return false;
        if (ready == 0) continue;
        const ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return true;  // the end of its output (or a broken pipe)
        // Characters past keep are dropped while the scan still looks for the newline; once it is
        // found, later chunks are read and discarded.
        for (ssize_t i = 0; i < n && !lineDone; i++) {
            if (chunk[i] == '\n') lineDone = true;
            else if (first->size() < keep) first->push_back(chunk[i]);
        }
    }
}

namespace {

// Waits for pid until the deadline, then kills it; reaps it in every case.
// True when it exited by itself with status 0.
bool reap(pid_t pid, uint64_t deadline, bool killNow) {
    int status = 0;
    for (;;) {
        // The kill path sends SIGKILL and then waits without WNOHANG, so the killed child is
        // reaped before false is returned.
        if (killNow) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return false;
        }
        const pid_t done = waitpid(pid, &status, WNOHANG);
        // Exit by a signal or with a nonzero status counts as failure.
        if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0 && errno != EINTR) return false;
        // Looks again every kWaitPollMs until the deadline, then takes the kill path on the next
        // round.
        if (remainingMs(deadline) == 0) killNow = true;
        else CommUtil_Sleep(kWaitPollMs);
    }
}

}  // namespace

uint32_t invoke_linux_cmd(const HostCommand& command, char* line, size_t capacity) {
    // An argv[0] that does not start with '/' is refused, so posix_spawn never searches a path for
    // the program.
    if (command.argv == nullptr || command.argv[0] == nullptr || command.argv[0][0] != '/' || line == nullptr ||
        capacity == 0) {
        return COSRet::ARGUMENTBAD;
    }
    // Example: timeoutMs 2,000 taken at monotonic 10,000 ms gives a deadline of 12,000 for the
    // start, the reading and the exit together.
    const uint64_t deadline = CommUtil_GetMonotonicMs() + command.timeoutMs;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return COSRet::DEV_RUN_COMMAND_FAIL;
    const int readEnd = highDescriptor(fds[0]);
    const int writeEnd = highDescriptor(fds[1]);
    if (readEnd < 0 || writeEnd < 0) {
        if (readEnd >= 0) close(readEnd);
        if (writeEnd >= 0) close(writeEnd);
        return COSRet::DEV_RUN_COMMAND_FAIL;
    }

    pid_t pid = -1;
    bool started = false;
    {
        // The inner scope destroys the spawn actions and attributes right after the spawn, before
        // any reading.
        SpawnSetup setup;
        started = setup.prepare(writeEnd) && posix_spawn(&pid, command.argv[0], &setup.m_actions, &setup.m_attr,
                                                         const_cast<char* const*>(command.argv), kEnvironment) == 0;
    }
    // The parent's copy of the write end must go, or the read would never see the end of output
    // while the parent holds it open.
    close(writeEnd);
    if (!started) {
        close(readEnd);
        return COSRet::DEV_RUN_COMMAND_FAIL;
    }

    std::string first;
    bool inTime = false;
    // The reserve and the read run inside COSAPI_TryAlloc, so a failed allocation becomes a return
    // code; capacity - 1 leaves room for the NUL.
    const uint32_t alloc = COSAPI_TryAlloc([&] {
        first.reserve(capacity - 1);
        inTime = HostCommand_ReadFirstLine(readEnd, deadline, capacity - 1, &first);
    });
    close(readEnd);
    // The child is killed at once when the allocation failed or the deadline came first; otherwise
    // reap waits with what is left of the deadline.
    const bool exitedWell = reap(pid, deadline, alloc != COSRet::OK || !inTime);
    if (alloc != COSRet::OK) return alloc;
    if (!inTime || !exitedWell || first.empty()) return COSRet::DEV_RUN_COMMAND_FAIL;
    // line is written only on success; at most capacity - 1 characters plus the NUL fit in
    // capacity.
    memcpy(line, first.data(), first.size());
    line[first.size()] = '\0';
    return COSRet::OK;
}
