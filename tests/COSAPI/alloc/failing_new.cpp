/*
 * Replaces the global new, new[] and their nothrow forms with malloc-backed versions that first
 * consult a per-thread countdown, and every listed delete form with free. Both sides adjust a
 * per-thread count of live blocks. FailAllocationNumber clears the failed flag and arms the
 * countdown; DisarmAllocationFailure sets it back to -1 and tells whether the armed allocation was
 * reached.
 */
#include "failing_new.h"

#include <cstdlib>
#include <new>

namespace {

// -1 means disarmed; armed at n, n allocations pass and the next fails, after which the countdown
// sits at -1, so one arming fails at most once.
thread_local int64_t t_countdown = -1;
thread_local bool t_failed = false;
thread_local int64_t t_live = 0;

bool ShouldFail() {
    if (t_countdown < 0) return false;
    if (t_countdown-- == 0) {
        t_failed = true;
        return true;
    }
    return false;
}

void* Allocate(std::size_t size) {
    // A zero-size request asks malloc for one byte, since malloc(0) may answer null, which would
    // count here as a failure.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr) t_live++;
    return p;
}

void Release(void* p) {
    if (p != nullptr) t_live--;
    std::free(p);
}

}  // namespace

namespace qvtest {

void FailAllocationNumber(int64_t n) {
    t_failed = false;
    t_countdown = n;
}

bool DisarmAllocationFailure() {
    t_countdown = -1;
    return t_failed;
}

int64_t LiveAllocations() {
    return t_live;
}

}  // namespace qvtest

void* operator new(std::size_t size) {
    void* p = ShouldFail() ? nullptr : Allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* operator new[](std::size_t size) {
    void* p = ShouldFail() ? nullptr : Allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return ShouldFail() ? nullptr : Allocate(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return ShouldFail() ? nullptr : Allocate(size);
}

void operator delete(void* p) noexcept {
    Release(p);
}
void operator delete[](void* p) noexcept {
    Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    Release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    Release(p);
}
