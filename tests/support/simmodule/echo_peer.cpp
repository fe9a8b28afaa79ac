/*
 * Records each run of received bytes and sends back either that run or the set answer. The answer
 * is chosen under the lock, and buf is emptied so each run is taken whole.
 */
#include "simmodule/echo_peer.h"

namespace qvtest {
namespace sim {

EchoPeer::~EchoPeer() {
    Stop();
}

void EchoPeer::SetAnswer(const Bytes& answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answer = answer;
}

EchoPeer::Bytes EchoPeer::Received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

void EchoPeer::Consume(Bytes& buf) {
    Bytes answer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.insert(m_received.end(), buf.begin(), buf.end());
        answer = m_answer ? *m_answer : buf;
    }
    buf.clear();
    Send(answer);
}

}  // namespace sim
}  // namespace qvtest
