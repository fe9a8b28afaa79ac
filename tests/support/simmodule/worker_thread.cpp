/*
 * Runs a test body on its own thread and stops it through a pipe. Stop writes one byte that is
 * never read, so the read end stays readable, and every later poll in Stopping, SleepMs or the
 * body sees the stop.
 */
#include "simmodule/worker_thread.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "test_side.h"

namespace qvtest {
namespace sim {

bool WorkerThread::Start(std::function<void()> body, std::string* why) {
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (why) *why = std::string("pipe2: ") + strerror(errno);
        return false;
    }
    // Everything the thread does is the test device's.
    m_thread = std::thread([body = std::move(body)] {
        TestSideScope side;
        body();
    });
    return true;
}

void WorkerThread::Stop() {
    if (m_thread.joinable()) {
        char c = 1;
        ssize_t ignored = write(m_wake[1], &c, 1);
        (void)ignored;
        m_thread.join();
    }
    for (int& fd : m_wake) {
        if (fd >= 0) close(fd);
        // Reset to -1 so a second Stop, as from the destructor, closes nothing twice.
        fd = -1;
    }
}

bool WorkerThread::Stopping() const {
    struct pollfd p = {m_wake[0], POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

bool WorkerThread::SleepMs(int ms) const {
    if (ms <= 0) return true;
    struct pollfd p = {m_wake[0], POLLIN, 0};
    return poll(&p, 1, ms) == 0;
}

}  // namespace sim
}  // namespace qvtest
