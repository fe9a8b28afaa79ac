// The far side of a serial line on a pseudo-terminal, played by a worker
// thread: what arrives is appended to a buffer that the derived peer takes
// whole messages from and answers. A derived peer calls Stop() in its
// destructor, before its own members go.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "simmodule/pty_pair.h"
#include "simmodule/worker_thread.h"

namespace qvtest {
namespace sim {

class StreamPeer {
public:
    StreamPeer() = default;
    virtual ~StreamPeer();
    StreamPeer(const StreamPeer&) = delete;
    StreamPeer& operator=(const StreamPeer&) = delete;

    bool Start(std::string* why = nullptr);
    void Stop();
    std::string PortPath() const { return m_pty.slavePath(); }

protected:
    // Takes the whole messages from the front of buf (every byte received and
    // not taken yet) and answers them; an incomplete message stays.
    virtual void Consume(std::vector<uint8_t>& buf) = 0;
    // Writes all bytes to the line; false once stopping or when the line is gone.
    bool Send(const std::vector<uint8_t>& bytes);
    // Waits ms; false when a stop came first.
    bool SleepMs(int ms) const { return m_worker.SleepMs(ms); }

private:
    void Run();

    PtyPair m_pty;
    WorkerThread m_worker;
};

}  // namespace sim
}  // namespace qvtest
