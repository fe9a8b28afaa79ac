/*
 * Simulates a byte-addressed storage area behind commands A5 and A6, with records at 64-byte
 * strides. InstallIn keeps the earlier A5 handler and then routes both commands to Handle. In
 * Handle, the mode decides whether a request touches the area, goes to that earlier handler, or is
 * refused. The test-side accessors share the same mutex, and a one-shot flag lets a test cut the
 * next read short.
 */
#include "simmodule/storage_area.h"

#include <algorithm>

namespace qvtest {
namespace sim {

std::shared_ptr<StorageArea> StorageArea::InstallIn(SimModule& sim) {
    auto area = std::make_shared<StorageArea>();
    // Captured before SetHandler replaces it; Calibration mode forwards A5 to this handler.
    area->m_before = sim.GetHandler(CMD_STORAGE_WRITE);
    for (uint8_t cmd : {CMD_STORAGE_WRITE, CMD_STORAGE_READ})
        sim.SetHandler(cmd, [area](State& state, const Request& request) { return area->Handle(state, request); });
    return area;
}

void StorageArea::SetMode(Mode mode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mode = mode;
}

StorageArea::Mode StorageArea::mode() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mode;
}

Bytes StorageArea::Record(size_t slot) const {
    // Slot s starts at byte s × 64, e.g. slot 2 spans bytes 128..191.
    return Read(slot * kRecordSize, kRecordSize);
}

void StorageArea::SetRecord(size_t slot, const Bytes& record) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Copies at most 64 bytes and leaves the rest of the record untouched; at() throws if the slot
    // lies outside the area.
    for (size_t i = 0; i < record.size() && i < kRecordSize; i++) m_area.at(slot * kRecordSize + i) = record[i];
}

Bytes StorageArea::Read(size_t offset, size_t length) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return Bytes(m_area.begin() + offset, m_area.begin() + offset + length);
}

void StorageArea::ShortenNextRead(size_t bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shorten = true;
    m_shortLen = bytes;
}

int StorageArea::reads() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reads;
}

int StorageArea::writes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writes;
}

Reply StorageArea::Handle(State& state, const Request& request) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_mode == Mode::None) return Reply::Status(STATUS_COMMAND_INVALID);
    if (m_mode == Mode::Calibration) {
        // The handler is copied and the lock released so that the earlier handler runs without
        // this area's mutex.
        SimModule::Handler before = m_before;
        lock.unlock();
        if (request.cmd == CMD_STORAGE_WRITE && before) return before(state, request);
        return Reply::Status(STATUS_COMMAND_INVALID);
    }
    const Bytes& d = request.data;
    if (d.size() < 4) return Reply::Status(STATUS_COMMAND_INVALID);
    // Offset and length are big-endian, e.g. 00 80 00 40 reads the 64 bytes of slot 2.
    const size_t offset = (size_t(d[0]) << 8) | d[1];
    const size_t length = (size_t(d[2]) << 8) | d[3];
    if (request.cmd == CMD_STORAGE_READ) {
        m_reads++;
        size_t n = length;
        if (m_shorten) {
            // The shortening applies to one read only and is then cleared.
            n = std::min(n, m_shortLen);
            m_shorten = false;
        }
        return Reply::Ok(Bytes(m_area.begin() + offset, m_area.begin() + offset + n));
    }
    // A write must carry exactly length bytes after the four header bytes; only writes that pass
    // this check are counted.
    if (d.size() != 4 + length) return Reply::Status(STATUS_COMMAND_INVALID);
    m_writes++;
    std::copy(d.begin() + 4, d.end(), m_area.begin() + offset);
    return Reply::Ok();
}

}  // namespace sim
}  // namespace qvtest
