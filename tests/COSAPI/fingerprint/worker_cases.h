// Helpers of the threaded module tests: the process's thread count, the
// codes on which a worker keeps polling, and the start requests.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "identity_records.h"
#include "wait_util.h"

namespace fptest {

inline size_t ThreadCount() {
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (struct dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// The thread count once it reads want, or after WaitFor's bound: a joined
// thread may still be listed for a moment (under emulation, longer).
inline size_t ThreadCountSettled(size_t want) {
    size_t n = 0;
    (void)qvtest::WaitFor([&] { return (n = ThreadCount()) == want; });
    return n;
}

inline bool InProgress(uint32_t code) {
    return code == COSRet::DEV_WAITING || code == COSRet::DEV_FP_GOOD_FINGER || code == COSRet::DEV_FP_NO_FINGER ||
           code == COSRet::DEV_FP_NOT_FULL_FINGER || code == COSRet::DEV_FP_BAD_IMAGE ||
           code == COSRet::DEV_FP_REDUNDANT || code == COSRet::DEV_FP_WAIT_FINGEROFF;
}

// Poll the facade's enrollment (verification) state until it leaves the
// in-progress codes; the codes seen go to seen when given.
inline uint32_t EnrollUntilDone(_COSAPIContext* ctx, _COSAPI_FPRecord* record, std::vector<uint32_t>* seen = nullptr) {
    uint32_t code = COSRet::DEV_WAITING;
    qvtest::WaitFor([&] {
        code = COSAPI_GetEnrollFPState(ctx, nullptr, record);
        if (seen != nullptr) seen->push_back(code);
        return !InProgress(code);
    });
    return code;
}

inline uint32_t VerifyUntilDone(_COSAPIContext* ctx, _COSAPI_VerifyFPResult* result) {
    uint32_t code = COSRet::DEV_WAITING;
    qvtest::WaitFor([&] {
        uint64_t count = 1;
        code = COSAPI_GetVerifyFPState(ctx, nullptr, result, &count);
        return !InProgress(code);
    });
    return code;
}

inline _COSAPI_VerifyFPMessage VerifyOf(uint64_t slot) {
    _COSAPI_VerifyFPMessage m;
    std::memset(&m, 0, sizeof(m));
    m.mode = COSAPI_VERIFY_ONE;
    m.record.type = COSAPI_FPDATA_INDEX;
    m.record.index = slot;
    return m;
}

}  // namespace fptest
