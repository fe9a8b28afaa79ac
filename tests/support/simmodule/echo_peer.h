// A raw serial device on a pseudo-terminal: every run of bytes that arrives
// is recorded and sent back as it is, or the answer set instead.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "simmodule/stream_peer.h"

namespace qvtest {
namespace sim {

class EchoPeer : public StreamPeer {
public:
    using Bytes = std::vector<uint8_t>;

    ~EchoPeer() override;

    // Answer every run with these bytes instead of the run itself.
    void SetAnswer(const Bytes& answer);
    // Everything received, in order.
    Bytes Received() const;

protected:
    void Consume(Bytes& buf) override;

private:
    mutable std::mutex m_mutex;
    std::optional<Bytes> m_answer;
    Bytes m_received;
};

}  // namespace sim
}  // namespace qvtest
