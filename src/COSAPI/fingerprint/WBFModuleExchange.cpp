/*
 * Maps each module step to the time-out, in milliseconds, of every read in its exchange: 1000 for
 * Abort up to 60000 for Image, and 0 for any step not listed.
 */
#include "COSAPI/fingerprint/WBFModuleExchange.h"

uint64_t WBFModuleExchange::timeoutMs(ModuleStep step) {
    switch (step) {
    case ModuleStep::SysPara:
    case ModuleStep::IndexTable:
    case ModuleStep::Delete:
    case ModuleStep::Enroll:
    case ModuleStep::Verify: return 2000;
    case ModuleStep::DeleteAll:
    case ModuleStep::Calibrate: return 5000;
    case ModuleStep::Abort: return 1000;
    case ModuleStep::EnrollState:
    case ModuleStep::VerifyState: return 10000;
    case ModuleStep::Image: return 60000;
    default: return 0;
    }
}
