// Byte runs for test tables: a counting run, runs joined and a slice of one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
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

// n bytes of b from from on.
inline std::vector<uint8_t> Slice(const std::vector<uint8_t>& b, size_t from, size_t n) {
    return std::vector<uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(from),
                                b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

// The runs one after another.
inline std::vector<uint8_t> Cats(const std::vector<std::vector<uint8_t>>& runs) {
    std::vector<uint8_t> out;
    for (const std::vector<uint8_t>& r : runs) out.insert(out.end(), r.begin(), r.end());
    return out;
}
inline std::vector<uint8_t> Cats(std::initializer_list<std::vector<uint8_t>> runs) {
    return Cats(std::vector<std::vector<uint8_t>>(runs));
}

}  // namespace qvtest
