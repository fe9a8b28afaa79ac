// A pseudo-terminal pair for tests: the test holds the master (the far side
// of the "serial line"), the code under test opens the slave by its path.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvtest {

// Milliseconds left until deadline, 0 once it has passed.
int MsLeft(std::chrono::steady_clock::time_point deadline);
// Writes all bytes to a non-blocking descriptor within timeoutMs.
bool WriteAllFd(int fd, const std::vector<uint8_t>& data, int timeoutMs);
// Everything that arrives at a non-blocking descriptor until it stays quiet
// for quietMs.
std::vector<uint8_t> ReadUntilQuiet(int fd, int quietMs);

class PtyPair {
public:
    PtyPair() = default;
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // Opens a new pair. The master is non-blocking; one slave descriptor is
    // kept open (raw, no echo) so that the line lives while nobody else has it.
    bool Open(std::string* why = nullptr);
    void Close();
    // Closes the master only: every open slave sees a hang-up.
    void CloseMaster();

    int master() const { return m_master; }
    int slave() const { return m_slave; }
    const std::string& slavePath() const { return m_slavePath; }

    // Writes all bytes to the master within timeoutMs.
    bool Write(const std::vector<uint8_t>& data, int timeoutMs = 5000);
    // Reads exactly n bytes from the master within timeoutMs.
    bool ReadExact(size_t n, std::vector<uint8_t>* out, int timeoutMs = 5000);
    // Everything that arrives at the master until it stays quiet for quietMs.
    std::vector<uint8_t> ReadAvailable(int quietMs = 50);
    // Waits until bytes written to the master can be read on the slave.
    bool WaitSlaveReadable(int timeoutMs = 5000);

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
};

}  // namespace qvtest
