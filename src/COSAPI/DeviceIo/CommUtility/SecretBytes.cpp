/*
 * Clears secret memory with CommUtil_Wipe, then reports the cleared range to an optional test hook
 * that can be swapped atomically.
 */
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"

#include <atomic>

#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"

namespace {
std::atomic<SecretWipeHook> g_secretWipeHook{nullptr};
}  // namespace

void CommUtil_WipeSecret(void* p, size_t n) {
    if (p == nullptr || n == 0) return;
    CommUtil_Wipe(p, n);
    // The hook is read only after the clear.
    const SecretWipeHook hook = g_secretWipeHook.load();
    if (hook != nullptr) hook(p, n);
}

void CommUtil_SetSecretWipeHook(SecretWipeHook hook) {
    g_secretWipeHook.store(hook);
}
