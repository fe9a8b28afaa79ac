/*
 * Clears secret memory with explicit_bzero, which the compiler keeps, then passes the range to an
 * optional, atomically swapped test hook.
 */
#include "COSAPI/skf/SKFSecret.h"

#include <string.h>

#include <atomic>

namespace {
std::atomic<SKFWipeHook> g_wipeHook{nullptr};
}  // namespace

void SKF_Wipe(void* p, size_t n) {
    if (p == nullptr || n == 0) return;
    explicit_bzero(p, n);
    const SKFWipeHook hook = g_wipeHook.load();
    if (hook != nullptr) hook(p, n);
}

void SKF_SetWipeHook(SKFWipeHook hook) {
    g_wipeHook.store(hook);
}
