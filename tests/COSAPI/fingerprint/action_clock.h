// The action manager's clock held by a test: it stands still until the test
// moves it, so a callback is due only when the test says so; the manager's
// own clock again when the holder goes.
#pragma once

#include <cstdint>

#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/fingerprint/ActionManager.h"
#include "test_clock.h"
#include "wait_util.h"

namespace fptest {

class HeldActionClock {
public:
    HeldActionClock() {
        qvtest::TestClock::Start(CommUtil_GetMonotonicMs());
        ActionManager::instance().m_clock = qvtest::TestClock::Read;
    }
    ~HeldActionClock() { ActionManager::instance().m_clock = CommUtil_GetMonotonicMs; }
    HeldActionClock(const HeldActionClock&) = delete;
    HeldActionClock& operator=(const HeldActionClock&) = delete;

    void Advance(uint64_t ms) { qvtest::TestClock::Advance(ms); }
    // Moves the clock ms on and waits until no callback is registered.
    bool RunOut(uint64_t ms) {
        Advance(ms);
        return qvtest::WaitFor([] { return ActionManager::instance().pending() == 0; });
    }
};

}  // namespace fptest
