/*
 * Runs the far end of a pseudo-terminal line on a worker thread. Start opens the pty before
 * starting the thread. Stop stops the thread before closing the pty, so Run never reads a closed
 * descriptor. Received bytes accumulate in one buffer that the derived Consume trims, and Send
 * writes from inside Consume.
 */
#include "simmodule/stream_peer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace qvtest {
namespace sim {

StreamPeer::~StreamPeer() {
    Stop();
}

bool StreamPeer::Start(std::string* why) {
    if (!m_pty.Open(why)) return false;
    if (!m_worker.Start([this] { Run(); }, why)) {
        // A failed thread start closes the pty again, so Start leaves nothing open.
        m_pty.Close();
        return false;
    }
    return true;
}

void StreamPeer::Stop() {
    m_worker.Stop();
    m_pty.Close();
}

void StreamPeer::Run() {
    std::vector<uint8_t> buf;
    uint8_t chunk[4096];
    for (;;) {
        struct pollfd p[2] = {{m_pty.master(), POLLIN, 0}, {m_worker.wakeFd(), POLLIN, 0}};
        int n = poll(p, 2, 1000);
        // The one-second timeout only lets the loop re-check; a readable wake descriptor means a
        // stop.
        if (n < 0 && errno != EINTR) return;
        if (p[1].revents != 0) return;
        if ((p[0].revents & POLLIN) == 0) {
            // Error or hangup events without data get a 20 ms pause to keep the loop from
            // spinning.
            if (p[0].revents != 0 && !m_worker.SleepMs(20)) return;
            continue;
        }
        ssize_t r = read(m_pty.master(), chunk, sizeof(chunk));
        if (r <= 0) continue;
        // The buffer lives across reads, so a message split over several reads is completed before
        // Consume takes it.
        buf.insert(buf.end(), chunk, chunk + r);
        Consume(buf);
    }
}

bool StreamPeer::Send(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = write(m_pty.master(), bytes.data() + done, bytes.size() - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
        } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else {
            struct pollfd p[2] = {{m_pty.master(), POLLOUT, 0}, {m_worker.wakeFd(), POLLIN, 0}};
            // Waits up to one second for room; a timeout or a stop request ends the send with
            // false.
            if (poll(p, 2, 1000) <= 0 || p[1].revents != 0) return false;
        }
    }
    return true;
}

}  // namespace sim
}  // namespace qvtest
