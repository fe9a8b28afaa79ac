// A serial lock module and its loader on a pseudo-terminal: module commands
// come in lock-packet shape (EF 01, FF FF 00 00, id 00, P, content, CRC-16 of
// the content), EE goes to a SimLoader and the reply returns in the same
// shape. A lock command packet (id 01, 16-bit sum) is acknowledged (id 07)
// with a confirmation code, 00 unless set otherwise:
//   FE  to the loader: the loader becomes active;
//   1A  erase of the user firmware;  0E  serial speed;
//   FB  version: the text follows the code;
//   any other command: its data is echoed after the code.
// Written independently of the library's framer.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "module_frame_codec.h"
#include "simmodule/loader.h"
#include "simmodule/stream_peer.h"

namespace qvtest {
namespace sim {

class LockLoaderPeer : public StreamPeer {
public:
    explicit LockLoaderPeer(SimLoader& loader);
    ~LockLoaderPeer() override;

    // Module command or reply in packet shape around a content.
    static Bytes ModulePacket(const Bytes& content);
    // Lock packet with its 16-bit sum.
    static Bytes LockPacket(const uint8_t address[4], uint8_t id, const Bytes& content);

    std::vector<Bytes> Packets() const;  // received whole, in order
    size_t BadPackets() const;
    // Command byte and data of each lock command packet, in order.
    std::vector<Bytes> LockCommands() const;

    // The confirmation code of a lock command.
    void SetConfirmation(uint8_t cmd, uint8_t code);
    void SetVersionText(const std::string& text);

protected:
    void Consume(Bytes& buf) override;

private:
    void Answer(const Bytes& packet);
    Bytes LockAnswer(const Bytes& content);

    SimLoader& m_loader;
    mutable std::mutex m_mutex;
    std::vector<Bytes> m_packets;
    std::vector<Bytes> m_lockCommands;
    std::map<uint8_t, uint8_t> m_confirmations;
    std::string m_versionText = "QVSIM-LOCK-2.00";
    size_t m_bad = 0;
};

}  // namespace sim
}  // namespace qvtest
