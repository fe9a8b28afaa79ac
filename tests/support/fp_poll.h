// Polling a fingerprint operation through the facade until it leaves its
// running states.
#pragma once

#include <cstdint>

#include "COSAPI/COSCommon.h"
#include "wait_util.h"

namespace qvtest {

// An enrolment or verification state that asks to be polled again.
inline bool FPRunning(uint32_t code) {
    return code == COSRet::DEV_WAITING || code == COSRet::DEV_FP_GOOD_FINGER || code == COSRet::DEV_FP_NO_FINGER ||
           code == COSRet::DEV_FP_NOT_FULL_FINGER || code == COSRet::DEV_FP_BAD_IMAGE ||
           code == COSRet::DEV_FP_REDUNDANT || code == COSRet::DEV_FP_WAIT_FINGEROFF;
}

// Calls poll until it answers a final state, for as long as WaitFor waits
// (an operation on a worker thread may take its time on a busy machine);
// the last answer.
template <class Poll>
uint32_t PollUntilDone(Poll poll) {
    uint32_t ret = COSRet::DEV_WAITING;
    (void)WaitFor([&] {
        ret = poll();
        return !FPRunning(ret);
    });
    return ret;
}

}  // namespace qvtest
