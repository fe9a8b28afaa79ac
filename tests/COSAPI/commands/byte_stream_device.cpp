/*
 * Stands in for a device that streams bytes, on top of a fake transport that exposes one device,
 * "stream0". The constructor routes every transfer of that transport into Respond and connects, so
 * handle() is ready once construction ends. Writes are recorded and handed to the OnCommand
 * callback, which may queue reply bytes with Push or PushLate. Reads take exactly their capacity
 * from the stream or time out. One mutex guards both queues, the callback and the records, so
 * tests can read Writes, ReadSizes and Pending while transfers run.
 */
#include "byte_stream_device.h"

#include <gtest/gtest.h>

namespace qvtest {

ByteStreamDevice::ByteStreamDevice(_DEV_DEVTYPE devType) : m_fake(new FakeTransport(devType, {"stream0"})) {
    // The responder captures this, so it must not outlive the object; the transport it belongs to
    // is owned by m_fake.
    m_fake->SetResponder(
        [this](const FakeTransport::Transfer& t, std::vector<uint8_t>& reply) { return Respond(t, reply); });
    _DEVIO_ENUM_ELEMENT e = m_fake->Element("stream0");
    EXPECT_EQ(DeviceIo_Connect_Ex(&e, nullptr, &m_handle), DevIoRet::OK);
}

ByteStreamDevice::~ByteStreamDevice() {
    // The disconnect result is dropped, and a handle that was never set is not disconnected.
    if (m_handle != nullptr) (void)DeviceIo_DisConnect_Ex(m_handle, nullptr);
}

void ByteStreamDevice::Push(const Bytes& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stream.insert(m_stream.end(), bytes.begin(), bytes.end());
}

void ByteStreamDevice::PushLate(const Bytes& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_late.insert(m_late.end(), bytes.begin(), bytes.end());
}

void ByteStreamDevice::SetOnCommand(OnCommand onCommand) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onCommand = std::move(onCommand);
}

std::vector<ByteStreamDevice::Bytes> ByteStreamDevice::Writes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writes;
}

std::vector<size_t> ByteStreamDevice::ReadSizes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_readSizes;
}

// Late bytes count as pending too, even though no read can reach them before a time-out.
size_t ByteStreamDevice::Pending() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stream.size() + m_late.size();
}

uint32_t ByteStreamDevice::Respond(const FakeTransport::Transfer& t, std::vector<uint8_t>& reply) {
    if (t.direction == DEVIO_DIRECTION_WRITE) {
        OnCommand onCommand;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_writes.push_back(t.sent);
            // The callback is copied under the lock and called after the lock is released. The
            // callback may call Push, PushLate or Writes, which lock m_mutex again, and std::mutex
            // is not recursive.
            onCommand = m_onCommand;
        }
        if (onCommand) onCommand(t.sent, *this);
        return DevIoRet::OK;
    }
    // Any other direction, or a read of capacity zero, is refused without being recorded in
    // ReadSizes.
    if (t.direction != DEVIO_DIRECTION_READ || t.recvCapacity == 0) return DevIoRet::ARGUMENTBAD;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readSizes.push_back(t.recvCapacity);
    // Example: with 5 bytes queued, a read of 4 gets 4 and leaves 1. A following read of 2 finds
    // only 1, so it times out.
    if (m_stream.size() >= t.recvCapacity) {
        reply.assign(m_stream.begin(), m_stream.begin() + t.recvCapacity);
        m_stream.erase(m_stream.begin(), m_stream.begin() + t.recvCapacity);
        return DevIoRet::OK;
    }
    // Time-out: what was there is lost, late bytes arrive now.
    m_stream.clear();
    // The stream was cleared just before, so the swap moves the late bytes into it and leaves
    // m_late empty.
    m_stream.swap(m_late);
    return DevIoRet::TIMEOUT;
}

}  // namespace qvtest
