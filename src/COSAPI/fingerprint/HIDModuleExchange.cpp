/*
 * Per-step time-outs of the HID policy: a timed context copy for images, and the parameter block's
 * own time-out for the verification poll and abort.
 */
#include "COSAPI/fingerprint/HIDModuleExchange.h"

uint64_t HIDModuleExchange::timeoutMs(ModuleStep step) {
    return step == ModuleStep::Image ? 60000 : 0;
}

uint64_t HIDModuleExchange::blockTimeoutMs(ModuleStep step) {
    switch (step) {
    case ModuleStep::VerifyState: return 900;
    case ModuleStep::Abort: return 1000;
    default: return 0;
    }
}
