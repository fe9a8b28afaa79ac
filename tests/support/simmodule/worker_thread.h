// A worker thread that a stop wakes from its polls: the body polls wakeFd()
// beside its own descriptors and returns once it is readable.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace qvtest {
namespace sim {

class WorkerThread {
public:
    WorkerThread() = default;
    ~WorkerThread() { Stop(); }
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Runs body on the thread; false (why set) when the wake pipe cannot be made.
    bool Start(std::function<void()> body, std::string* why);
    // Wakes the body, joins the thread and closes the pipe.
    void Stop();
    bool Running() const { return m_thread.joinable(); }

    int wakeFd() const { return m_wake[0]; }
    // True once a stop was asked.
    bool Stopping() const;
    // Waits ms (nothing for ms <= 0) unless a stop comes first; false then.
    bool SleepMs(int ms) const;

private:
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
};

}  // namespace sim
}  // namespace qvtest
