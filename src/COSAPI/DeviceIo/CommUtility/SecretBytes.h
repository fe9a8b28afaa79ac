// Memory that held a secret (a PIN or a block made from one, a key, a
// decrypted reply, a fingerprint image or template) is cleared by a clear the
// compiler keeps before it is given back: fixed arrays that clear themselves
// when they leave scope, and byte vectors whose allocator clears every block
// it releases (growth copies included).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

// Clears n bytes at p (null or 0: nothing); never optimised away.
void CommUtil_WipeSecret(void* p, size_t n);

// Test seam: called after every clear above with the cleared bytes (null: none).
using SecretWipeHook = void (*)(const void* p, size_t n);
void CommUtil_SetSecretWipeHook(SecretWipeHook hook);

// N bytes, cleared when they go out of scope.
template <size_t N>
struct SecretArray {
    unsigned char bytes[N] = {};
    SecretArray() = default;
    ~SecretArray() { CommUtil_WipeSecret(bytes, N); }
    SecretArray(const SecretArray&) = delete;
    SecretArray& operator=(const SecretArray&) = delete;
    unsigned char* data() { return bytes; }
    const unsigned char* data() const { return bytes; }
    static constexpr size_t size() { return N; }
};

// Allocator that clears every block before it releases it.
template <class T>
struct SecretAllocator {
    using value_type = T;
    SecretAllocator() = default;
    template <class U>
    SecretAllocator(const SecretAllocator<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
    void deallocate(T* p, size_t n) {
        CommUtil_WipeSecret(p, n * sizeof(T));
        ::operator delete(p);
    }
    template <class U>
    bool operator==(const SecretAllocator<U>&) const {
        return true;
    }
    template <class U>
    bool operator!=(const SecretAllocator<U>&) const {
        return false;
    }
};

// Bytes of a secret in a growable buffer.
using SecretBytes = std::vector<unsigned char, SecretAllocator<unsigned char>>;
// Records that hold a secret (a template, a key), cleared when they go.
template <class T>
using SecretVector = std::vector<T, SecretAllocator<T>>;
