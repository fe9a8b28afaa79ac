/*
 * Replaces the C library's srand and rand in this executable; each call bumps an atomic counter,
 * then goes on to the next definition that dlsym(RTLD_NEXT) finds.
 */
#include "process_random_probe.h"

#include <dlfcn.h>

#include <atomic>

namespace {
std::atomic<int> g_srandCalls{0};
std::atomic<int> g_randCalls{0};
}  // namespace

extern "C" void srand(unsigned seed) {
    g_srandCalls++;
    // Looked up once, on the first call; if there is no next srand, the seed is dropped.
    static auto real = reinterpret_cast<void (*)(unsigned)>(dlsym(RTLD_NEXT, "srand"));
    if (real != nullptr) real(seed);
}

extern "C" int rand() {
    g_randCalls++;
    // With no next rand to forward to, the call returns 0.
    static auto real = reinterpret_cast<int (*)()>(dlsym(RTLD_NEXT, "rand"));
    return real != nullptr ? real() : 0;
}

namespace fptest {

int SrandCalls() {
    return g_srandCalls;
}

int RandCalls() {
    return g_randCalls;
}

}  // namespace fptest
