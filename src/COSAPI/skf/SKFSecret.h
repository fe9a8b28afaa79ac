// Memory that held a secret (a PIN, a key, a digest of a PIN, a plain block)
// is cleared by a clear the compiler keeps before it is given back: fixed
// buffers on the stack, and byte vectors whose allocator clears every block
// it releases (growth included).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

// Clears n bytes at p; never optimised away.
void SKF_Wipe(void* p, size_t n);

// Test seam: called after every clear with the cleared bytes (null: none).
using SKFWipeHook = void (*)(const void* p, size_t n);
void SKF_SetWipeHook(SKFWipeHook hook);

// N bytes, cleared when they go out of scope.
template <size_t N>
struct SKFSecret {
    unsigned char bytes[N] = {};
    ~SKFSecret() { SKF_Wipe(bytes, N); }
    static constexpr size_t size() { return N; }
};

template <class T>
struct SKFWipingAllocator {
    using value_type = T;
    SKFWipingAllocator() = default;
    template <class U>
    SKFWipingAllocator(const SKFWipingAllocator<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
    void deallocate(T* p, size_t n) {
        SKF_Wipe(p, n * sizeof(T));
        ::operator delete(p);
    }
    template <class U>
    bool operator==(const SKFWipingAllocator<U>&) const {
        return true;
    }
    template <class U>
    bool operator!=(const SKFWipingAllocator<U>&) const {
        return false;
    }
};

// Bytes of a secret in a growable buffer.
using SKFSecretBytes = std::vector<unsigned char, SKFWipingAllocator<unsigned char>>;
