/*
 * Implements lazy allocation for the frame buffer, its use marks, and the clearing done by wipe,
 * which the destructor also runs.
 */
#include "COSAPI/commands/FrameBuffer.h"

#include <atomic>
#include <new>

#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"

namespace {
// Process-wide and atomic, so the hook can be set and read from any thread without a lock.
std::atomic<FrameBuffer::ClearHook> g_clearHook{nullptr};
}  // namespace

void FrameBuffer::clear(void* p, size_t n) {
    if (p == nullptr || n == 0) return;
    CommUtil_Wipe(p, n);
    const ClearHook hook = g_clearHook.load();
    if (hook != nullptr) hook(p, n);
}

void FrameBuffer::setClearHook(ClearHook hook) {
    g_clearHook.store(hook);
}

bool FrameBuffer::alloc() {
    // A zero capacity still allocates one byte, so a buffer that exists is never null.
    if (!m_bytes) m_bytes.reset(new (std::nothrow) unsigned char[m_capacity > 0 ? m_capacity : 1]);
    return m_bytes != nullptr;
}

void FrameBuffer::used(uint64_t end) {
    if (end > m_capacity) end = m_capacity;
    // The highest mark wins: used(10) then used(4) leaves 10. The first mark after a wipe replaces
    // the old value.
    if (!m_marked || end > m_used) m_used = end;
    m_marked = true;
}

void FrameBuffer::wipe() {
    // If marked, the bytes up to the mark are cleared. If handed out but unmarked, the whole
    // capacity is cleared. If never touched, nothing is cleared.
    if (m_bytes && (m_marked || m_touched)) clear(m_bytes.get(), m_marked ? m_used : m_capacity);
    m_used = 0;
    m_marked = false;
    m_touched = false;
}
