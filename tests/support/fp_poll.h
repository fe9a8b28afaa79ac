// Polling a fingerprint operation through the facade until it leaves its
// running states.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "COSAPI/COSCommon.h"

namespace qvtest {

// An enrolment or verification state that asks to be polled again.
inline bool FPRunning(uint32_t code) {
    return code == COSRet::DEV_WAITING || code == COSRet::DEV_FP_GOOD_FINGER || code == COSRet::DEV_FP_NO_FINGER ||
           code == COSRet::DEV_FP_NOT_FULL_FINGER || code == COSRet::DEV_FP_BAD_IMAGE ||
           code == COSRet::DEV_FP_REDUNDANT || code == COSRet::DEV_FP_WAIT_FINGEROFF;
}

// Calls poll until it answers a final state, at most attempts times, pausing
// pauseMs between calls; the last answer.
template <class Poll>
uint32_t PollUntilDone(Poll poll, int attempts = 100, int pauseMs = 2) {
    uint32_t ret = COSRet::DEV_WAITING;
    for (int i = 0; i < attempts && FPRunning(ret); i++) {
        ret = poll();
        if (FPRunning(ret)) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    return ret;
}

}  // namespace qvtest
