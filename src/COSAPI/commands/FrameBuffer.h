// Buffer of one exchange's frame or reply. Frames and replies carry keys,
// PINs and decrypted data in the clear, so the buffer is cleared when it goes
// and whenever an exchange ends with wipe(): up to the highest byte marked as
// used, or whole when its bytes were handed out and no use was marked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "COSAPI/commands/CmdSet.h"

class FrameBuffer {
public:
    explicit FrameBuffer(uint64_t capacity = CMDSET_INDATA_SIZE) : m_capacity(capacity) {}
    ~FrameBuffer() { wipe(); }

    FrameBuffer(const FrameBuffer&) = delete;
    FrameBuffer& operator=(const FrameBuffer&) = delete;

    // Allocates the buffer if it has none; false without memory.
    [[nodiscard]] bool alloc();

    // The bytes; from here on they count as used until marked or cleared.
    unsigned char* get() {
        m_touched = true;
        return m_bytes.get();
    }
    explicit operator bool() const { return m_bytes != nullptr; }
    uint64_t capacity() const { return m_capacity; }

    // Bytes [0, end) hold data (the highest mark counts).
    void used(uint64_t end);
    // Clears what was used since the last clear; the buffer stays.
    void wipe();

    // Clears n bytes at p with the library's clear (never optimised away),
    // then calls the test seam.
    static void clear(void* p, size_t n);
    // Test seam: called after every clear above with the cleared bytes (null: none).
    using ClearHook = void (*)(const void* p, size_t n);
    static void setClearHook(ClearHook hook);

    // Clears a buffer when it leaves scope (a member buffer kept between
    // exchanges).
    class WipeOnExit {
    public:
        explicit WipeOnExit(FrameBuffer& buffer) : m_buffer(buffer) {}
        ~WipeOnExit() { m_buffer.wipe(); }
        WipeOnExit(const WipeOnExit&) = delete;
        WipeOnExit& operator=(const WipeOnExit&) = delete;

    private:
        FrameBuffer& m_buffer;
    };

private:
    std::unique_ptr<unsigned char[]> m_bytes;
    const uint64_t m_capacity;
    uint64_t m_used = 0;
    bool m_marked = false;
    bool m_touched = false;
};
