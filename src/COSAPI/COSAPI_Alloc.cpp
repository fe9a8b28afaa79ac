/*
 * Routes internal allocations through an optional atomic hook or malloc, raising zero-byte
 * requests to one byte.
 */
#include "COSAPI/COSAPI_Alloc.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace {
std::atomic<COSAPI_AllocHook> g_allocHook{nullptr};
}

void* COSAPI_Inner_Alloc(size_t size) {
    if (size == 0) size = 1;
    COSAPI_AllocHook hook = g_allocHook.load();
    return hook ? hook(size) : std::malloc(size);
}

void* COSAPI_Inner_AllocArray(size_t count, size_t size) {
    // Null when count times size would wrap size_t.
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    return COSAPI_Inner_Alloc(count * size);
}

void COSAPI_Inner_SetAllocHook(COSAPI_AllocHook hook) {
    g_allocHook.store(hook);
}
