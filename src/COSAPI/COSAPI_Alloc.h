// Internal allocation: the facade records (every block handed out by the
// COSAPI_Inner_ functions is released with free()), and the two helpers by
// which the library allocates without an exception leaving an interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <utility>

#include "COSAPI/COSCommon.h"

// Runs a step that allocates (a container resize or copy); HOST_MEMORY when
// memory runs out or the size cannot be had, else OK.
template <class Step>
[[nodiscard]] uint32_t COSAPI_TryAlloc(Step&& step) noexcept {
    try {
        step();
    } catch (const std::bad_alloc&) {
        return COSRet::HOST_MEMORY;
    } catch (const std::length_error&) {
        return COSRet::HOST_MEMORY;
    }
    return COSRet::OK;
}

// new T(args...) that never throws: null when the object cannot be built
// (memory runs out, also inside T's constructor).
template <class T, class... Args>
[[nodiscard]] T* COSAPI_New(Args&&... args) noexcept {
    try {
        return new (std::nothrow) T(std::forward<Args>(args)...);
    } catch (...) {
        return nullptr;
    }
}

// Allocates size bytes (at least one); null on failure.
void* COSAPI_Inner_Alloc(size_t size);

// Allocates count elements of size bytes each; null on failure or overflow.
void* COSAPI_Inner_AllocArray(size_t count, size_t size);

// Test seam: replaces the allocator (null restores malloc). The hook must hand
// out memory that free() releases.
typedef void* (*COSAPI_AllocHook)(size_t size);
void COSAPI_Inner_SetAllocHook(COSAPI_AllocHook hook);
