// Allocation failure on demand: this executable replaces the global operator
// new; once armed on a thread, the n-th allocation of that thread fails (the
// throwing forms throw std::bad_alloc, the nothrow forms answer null).
#pragma once

#include <cstdint>

namespace qvtest {

void FailAllocationNumber(int64_t n);  // 0: the next allocation
// Disarms; true when the armed allocation did fail.
bool DisarmAllocationFailure();

}  // namespace qvtest
