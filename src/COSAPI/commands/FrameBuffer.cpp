#include "COSAPI/commands/FrameBuffer.h"

#include <new>

#include "COSAPI/skf/SKFSecret.h"

bool FrameBuffer::alloc() {
    if (!m_bytes) m_bytes.reset(new (std::nothrow) unsigned char[m_capacity > 0 ? m_capacity : 1]);
    return m_bytes != nullptr;
}

void FrameBuffer::used(uint64_t end) {
    if (end > m_capacity) end = m_capacity;
    if (!m_marked || end > m_used) m_used = end;
    m_marked = true;
}

void FrameBuffer::wipe() {
    if (m_bytes && (m_marked || m_touched)) SKF_Wipe(m_bytes.get(), m_marked ? m_used : m_capacity);
    m_used = 0;
    m_marked = false;
    m_touched = false;
}
