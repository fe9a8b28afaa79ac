// A magic-header disk (QX206) behind a FakeTransport: every write must be
// whole 512-byte blocks; its bytes (magic | length | body, zero-filled; the
// same packet layout as the mass-storage bodies of commmassex_codec.h) go to
// the handler, whose answer is queued. A read gets the oldest queued answer
// from its start, cut to the bytes it asks for; a read that takes it whole
// removes it. A read with nothing queued is recorded as an error and times
// out.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "commmassex_codec.h"
#include "fake_transport.h"

namespace qvtest {

class QX206Peer {
public:
    using Bytes = massex::Bytes;
    // The bytes of one write; returns the answer (empty: none).
    using Handler = std::function<Bytes(const Bytes& packet)>;

    explicit QX206Peer(FakeTransport& transport);
    ~QX206Peer();
    QX206Peer(const QX206Peer&) = delete;
    QX206Peer& operator=(const QX206Peer&) = delete;

    void SetHandler(Handler handler);
    // An answer queued outside a write.
    void Push(const Bytes& answer);

    std::vector<Bytes> Writes() const;
    size_t Reads() const;
    size_t Queued() const;
    std::vector<std::string> Errors() const;

private:
    uint32_t Respond(const FakeTransport::Transfer& t, Bytes& reply);

    FakeTransport& m_transport;
    mutable std::mutex m_mutex;
    Handler m_handler;
    std::deque<Bytes> m_answers;
    std::vector<Bytes> m_writes;
    size_t m_reads = 0;
    std::vector<std::string> m_errors;
};

}  // namespace qvtest
