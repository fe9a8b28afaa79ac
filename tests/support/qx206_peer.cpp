/*
 * Stands in for the disk on a FakeTransport through its responder. Writes are checked and
 * recorded, then passed to the handler, which runs with the lock released so it may call Push or
 * the accessors. A non-empty answer is queued. Reads take answers from the front of the queue, and
 * Push queues answers without any write.
 */
#include "qx206_peer.h"

namespace qvtest {

QX206Peer::QX206Peer(FakeTransport& transport) : m_transport(transport) {
    m_transport.SetResponder(
        [this](const FakeTransport::Transfer& t, std::vector<uint8_t>& reply) { return Respond(t, reply); });
}

QX206Peer::~QX206Peer() {
    m_transport.SetResponder(nullptr);
}

void QX206Peer::SetHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = std::move(handler);
}

void QX206Peer::Push(const Bytes& answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers.push_back(answer);
}

std::vector<QX206Peer::Bytes> QX206Peer::Writes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writes;
}

size_t QX206Peer::Reads() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reads;
}

size_t QX206Peer::Queued() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_answers.size();
}

std::vector<std::string> QX206Peer::Errors() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_errors;
}

uint32_t QX206Peer::Respond(const FakeTransport::Transfer& t, Bytes& reply) {
    if (t.kind != FakeTransport::Kind::Send) return DevIoRet::OK;
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (t.direction == DEVIO_DIRECTION_READ) {
            m_reads++;
            if (m_answers.empty()) {
                m_errors.push_back("read with no answer queued");
                return DevIoRet::TIMEOUT;
            }
            const Bytes& front = m_answers.front();
            // A smaller read gets a prefix and leaves the answer queued whole. Example: a
            // 1024-byte answer read with capacity 512 returns its first 512 bytes, and a later
            // read of 1024 bytes returns it all and removes it.
            if (t.recvCapacity >= front.size()) {
                reply = front;
                m_answers.pop_front();
            } else {
                reply.assign(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(t.recvCapacity));
            }
            return DevIoRet::OK;
        }
        // Writes in any other direction, empty ones or ones not a whole number of blocks are
        // logged, left out of Writes and failed.
        if (t.direction != DEVIO_DIRECTION_WRITE || t.sent.empty() || t.sent.size() % massex::kBlock != 0) {
            m_errors.push_back("write of " + std::to_string(t.sent.size()) + " bytes, direction " +
                               std::to_string(t.direction));
            return DevIoRet::COMMUNICATE_FAIL;
        }
        m_writes.push_back(t.sent);
        // The handler is copied so that SetHandler may run while it is being called.
        handler = m_handler;
    }
    const Bytes answer = handler ? handler(t.sent) : Bytes();
    std::lock_guard<std::mutex> lock(m_mutex);
    // An empty answer queues nothing.
    if (!answer.empty()) m_answers.push_back(answer);
    return DevIoRet::OK;
}

}  // namespace qvtest
