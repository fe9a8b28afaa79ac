// Every clear of the library's secret buffers (CommUtil_WipeSecret) while a
// WipeLog lives: the size and whether the bytes were all zero after it. The
// hook goes with the log, however the test ends.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"

namespace qvtest {

class WipeLog {
public:
    WipeLog() {
        s_log = this;
        CommUtil_SetSecretWipeHook(&Record);
    }
    ~WipeLog() {
        CommUtil_SetSecretWipeHook(nullptr);
        s_log = nullptr;
    }
    WipeLog(const WipeLog&) = delete;
    WipeLog& operator=(const WipeLog&) = delete;

    // The clears of n bytes among those logged from the first'th on.
    size_t CountOf(size_t n, size_t first = 0) const {
        if (first >= wipes.size()) return 0;
        return static_cast<size_t>(std::count_if(wipes.begin() + static_cast<std::ptrdiff_t>(first), wipes.end(),
                                                 [n](const std::pair<size_t, bool>& w) { return w.first == n; }));
    }

    std::vector<std::pair<size_t, bool>> wipes;

private:
    static void Record(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        bool zero = true;
        for (size_t i = 0; i < n; ++i) zero = zero && b[i] == 0;
        s_log->wipes.push_back({n, zero});
    }
    static inline WipeLog* s_log = nullptr;
};

// The clears expected, in their order, among those logged (frames and other
// clearing buffers of the call may clear more in between); every clear left
// zeros.
inline ::testing::AssertionResult WipedInOrder(const std::vector<std::pair<size_t, bool>>& wipes,
                                               const std::vector<std::pair<size_t, bool>>& expected) {
    size_t next = 0;
    for (const auto& w : wipes) {
        if (!w.second) return ::testing::AssertionFailure() << "a clear of " << w.first << " bytes left data";
        if (next < expected.size() && w == expected[next]) ++next;
    }
    if (next == expected.size()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "clear of " << expected[next].first << " bytes (number " << next + 1
                                         << " expected) missing among " << ::testing::PrintToString(wipes);
}

}  // namespace qvtest
