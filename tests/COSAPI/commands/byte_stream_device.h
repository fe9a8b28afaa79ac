// A module on the fake transport that behaves like a byte stream: each write
// may queue reply bytes, each read takes exactly the bytes it asks for or
// times out. Late bytes turn up only after a read has timed out.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "fake_transport.h"

namespace qvtest {

class ByteStreamDevice {
public:
    using Bytes = std::vector<unsigned char>;
    using OnCommand = std::function<void(const Bytes& written, ByteStreamDevice& dev)>;

    explicit ByteStreamDevice(_DEV_DEVTYPE devType = 101);
    ~ByteStreamDevice();

    void* handle() const { return m_handle; }

    void Push(const Bytes& bytes);
    void PushLate(const Bytes& bytes);
    void SetOnCommand(OnCommand onCommand);

    std::vector<Bytes> Writes() const;
    std::vector<size_t> ReadSizes() const;
    size_t Pending() const;
    FakeTransport& fake() { return *m_fake; }

private:
    uint32_t Respond(const FakeTransport::Transfer& t, std::vector<uint8_t>& reply);

    std::unique_ptr<FakeTransport> m_fake;
    void* m_handle = nullptr;
    mutable std::mutex m_mutex;
    std::deque<unsigned char> m_stream;
    std::deque<unsigned char> m_late;
    OnCommand m_onCommand;
    std::vector<Bytes> m_writes;
    std::vector<size_t> m_readSizes;
};

}  // namespace qvtest
