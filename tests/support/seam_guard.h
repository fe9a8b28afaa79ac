// Undoes what a test installed in one of the library's process-wide seams
// (a hook, a source, a root, a path) when the test's scope ends, however it
// ends: a failed ASSERT_* returns before any reset written after it, and a
// hook left installed would reach into the dead test from every later one.
//
//     CommUtil_SetSecretWipeHook(&Record);
//     qvtest::SeamGuard reset([] { CommUtil_SetSecretWipeHook(nullptr); });
#pragma once

#include <utility>

namespace qvtest {

template <class Reset>
class SeamGuard {
public:
    explicit SeamGuard(Reset reset) : m_reset(std::move(reset)) {}
    ~SeamGuard() { m_reset(); }
    SeamGuard(const SeamGuard&) = delete;
    SeamGuard& operator=(const SeamGuard&) = delete;

private:
    Reset m_reset;
};

}  // namespace qvtest
