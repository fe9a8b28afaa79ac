// Allocation failure on demand: this executable replaces the global operator
// new; once armed on a thread, the n-th allocation of that thread fails (the
// throwing forms throw std::bad_alloc, the nothrow forms answer null). The
// blocks a thread allocates and releases through new and delete are counted.
#pragma once

#include <cstdint>

namespace qvtest {

void FailAllocationNumber(int64_t n);  // 0: the next allocation
// Disarms; true when the armed allocation did fail.
bool DisarmAllocationFailure();
// Blocks this thread allocated minus those it released (new and delete).
int64_t LiveAllocations();

}  // namespace qvtest
