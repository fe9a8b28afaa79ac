// Small helpers shared by the crypto tests.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace cryptotest {

using Bytes = std::vector<uint8_t>;

// Hex text to bytes; spaces are ignored.
inline Bytes Hex(const std::string& text) {
    // high holds the first hex digit of a pair, or -1 when none is pending, so "0a F3" gives
    // {0x0a, 0xf3}; a final unpaired digit is never emitted.
    Bytes out;
    int high = -1;
    for (char ch : text) {
        if (std::isspace(static_cast<unsigned char>(ch))) continue;
        // Letters are lower-cased before the offset, so 'F' and 'f' both map to 15.
        const int v = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0' : std::tolower(ch) - 'a' + 10;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

// Emits two lowercase digits per byte, high nibble first, so 0xA5 becomes "a5"; len 0 gives an
// empty string.
inline std::string ToHex(const uint8_t* data, size_t len) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < len; ++i) {
        s.push_back(digits[data[i] >> 4]);
        s.push_back(digits[data[i] & 15]);
    }
    return s;
}

inline std::string ToHex(const Bytes& b) {
    return ToHex(b.data(), b.size());
}

inline Bytes Str(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

inline Bytes Repeat(uint8_t value, size_t n) {
    return Bytes(n, value);
}

}  // namespace cryptotest
