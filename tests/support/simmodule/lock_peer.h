// A serial lock module's loader on a pseudo-terminal: module commands come in
// lock-packet shape (EF 01, FF FF 00 00, id 00, P, content, CRC-16 of the
// content), EE goes to a SimLoader and the reply returns in the same shape.
// A lock command packet (id 01, 16-bit sum) is acknowledged with code 00 and
// its data echoed. Written independently of the library's framer.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "module_frame_codec.h"
#include "simmodule/loader.h"
#include "simmodule/pty_pair.h"
#include "simmodule/worker_thread.h"

namespace qvtest {
namespace sim {

class LockLoaderPeer {
public:
    explicit LockLoaderPeer(SimLoader& loader);
    ~LockLoaderPeer();
    LockLoaderPeer(const LockLoaderPeer&) = delete;
    LockLoaderPeer& operator=(const LockLoaderPeer&) = delete;

    bool Start(std::string* why = nullptr);
    void Stop();
    std::string PortPath() const { return m_pty.slavePath(); }

    // Module command or reply in packet shape around a content.
    static Bytes ModulePacket(const Bytes& content);
    // Lock packet with its 16-bit sum.
    static Bytes LockPacket(const uint8_t address[4], uint8_t id, const Bytes& content);

    std::vector<Bytes> Packets() const;  // received whole, in order
    size_t BadPackets() const;

private:
    void Run();
    void Answer(const Bytes& packet);

    SimLoader& m_loader;
    PtyPair m_pty;
    WorkerThread m_worker;
    mutable std::mutex m_mutex;
    std::vector<Bytes> m_packets;
    size_t m_bad = 0;
};

}  // namespace sim
}  // namespace qvtest
