/*
 * Pseudo-terminal plumbing: free helpers that write and read non-blocking descriptors against a
 * deadline, and PtyPair, which owns a master and a slave descriptor. Open creates both and puts
 * the line in raw mode. Write, ReadExact and ReadAvailable work on the master through the helpers,
 * and CloseMaster lets a test make the far end go away.
 */
#include "simmodule/pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace qvtest {

namespace {

using Clock = std::chrono::steady_clock;

void SetWhy(std::string* why, const char* what) {
    if (why != nullptr) *why = std::string(what) + ": " + strerror(errno);
}

}  // namespace

// Rounds down to whole milliseconds and clamps into int range for poll; a deadline 1.9 ms away
// gives 1, and one already passed gives 0.
int MsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

bool WriteAllFd(int fd, const std::vector<uint8_t>& data, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // EAGAIN, EINTR and a zero-byte write all fall through to waiting for POLLOUT within the
        // time left; other errors fail at once.
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        int left = MsLeft(deadline);
        if (left == 0) return false;
        struct pollfd p = {fd, POLLOUT, 0};
        // The poll result is not checked: the loop retries the write, and the deadline ends it.
        poll(&p, 1, left);
    }
    return true;
}

std::vector<uint8_t> ReadUntilQuiet(int fd, int quietMs) {
    std::vector<uint8_t> out;
    uint8_t buf[4096];
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        // Stops at the first gap of quietMs, on a poll error, or on an event without POLLIN such
        // as a hang-up.
        if (poll(&p, 1, quietMs) <= 0 || (p.revents & POLLIN) == 0) break;
        ssize_t r = read(fd, buf, sizeof(buf));
        if (r <= 0) break;
        out.insert(out.end(), buf, buf + r);
    }
    return out;
}

PtyPair::~PtyPair() {
    Close();
}

bool PtyPair::Open(std::string* why) {
    // Any earlier pair is closed first, so Open can be called again on the same object.
    Close();
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_master < 0) {
        SetWhy(why, "posix_openpt");
        return false;
    }
    char name[128];
    // grantpt and unlockpt must succeed before the slave can be opened, and ptsname_r gives its
    // path.
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0 || ptsname_r(m_master, name, sizeof(name)) != 0) {
        SetWhy(why, "grantpt/unlockpt/ptsname_r");
        Close();
        return false;
    }
    m_slavePath = name;
    m_slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_slave < 0) {
        SetWhy(why, "open slave");
        Close();
        return false;
    }
    struct termios tio;
    // Raw mode turns off echo and line processing, so bytes pass through unchanged; termios
    // settings belong to the terminal, so later openers of the slave path find it raw as well.
    if (tcgetattr(m_slave, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(m_slave, TCSANOW, &tio);
    }
    return true;
}

void PtyPair::CloseMaster() {
    if (m_master >= 0) close(m_master);
    m_master = -1;
}

void PtyPair::Close() {
    CloseMaster();
    if (m_slave >= 0) close(m_slave);
    m_slave = -1;
}

bool PtyPair::Write(const std::vector<uint8_t>& data, int timeoutMs) {
    return WriteAllFd(m_master, data, timeoutMs);
}

bool PtyPair::ReadExact(size_t n, std::vector<uint8_t>* out, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    out->clear();
    uint8_t buf[4096];
    while (out->size() < n) {
        // Never asks for more than is still missing, so bytes beyond n stay in the master for the
        // next read.
        size_t want = std::min(sizeof(buf), n - out->size());
        ssize_t r = read(m_master, buf, want);
        if (r > 0) {
            out->insert(out->end(), buf, buf + r);
            continue;
        }
        if (r < 0 && errno != EAGAIN && errno != EINTR) return false;
        int left = MsLeft(deadline);
        if (left == 0) return false;
        struct pollfd p = {m_master, POLLIN, 0};
        poll(&p, 1, left);
    }
    return true;
}

std::vector<uint8_t> PtyPair::ReadAvailable(int quietMs) {
    return ReadUntilQuiet(m_master, quietMs);
}

bool PtyPair::WaitSlaveReadable(int timeoutMs) {
    struct pollfd p = {m_slave, POLLIN, 0};
    // True only when poll reports the slave ready with POLLIN; a timeout or error gives false.
    return poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN) != 0;
}

}  // namespace qvtest
