// Byte runs for test tables: a counting run and two runs joined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvtest {

// n bytes from, from + 1, ... (wrapping at 256).
inline std::vector<uint8_t> Counting(size_t n, uint8_t from = 0) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(from + i);
    return b;
}

inline std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace qvtest
