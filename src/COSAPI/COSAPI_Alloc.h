// Internal allocation of the facade records (not part of the interface).
// Every block handed out here is released with free().
#pragma once

#include <cstddef>

// Allocates size bytes (at least one); null on failure.
void* COSAPI_Inner_Alloc(size_t size);

// Allocates count elements of size bytes each; null on failure or overflow.
void* COSAPI_Inner_AllocArray(size_t count, size_t size);

// Test seam: replaces the allocator (null restores malloc). The hook must hand
// out memory that free() releases.
typedef void* (*COSAPI_AllocHook)(size_t size);
void COSAPI_Inner_SetAllocHook(COSAPI_AllocHook hook);
