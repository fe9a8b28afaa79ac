#include "COSAPI/DeviceIo/CommUtility/CommRandom.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>

#include "COSAPI/DeviceIo/CommUtility/CommRandom_internal.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"

namespace {

// Calls in a row that give no bytes (interrupted by signals) before giving up.
constexpr int kMaxFruitlessCalls = 64;
// Draws of one bounded integer; each is refused with a chance below one half.
constexpr int kMaxDraws = 64;

ssize_t SystemSource(void* buffer, size_t length, unsigned int flags) {
    return getrandom(buffer, length, flags);
}

std::atomic<CommRandom_Source> g_source{SystemSource};

}  // namespace

void CommRandom_SetSource(CommRandom_Source source) {
    g_source.store(source != nullptr ? source : SystemSource);
}

uint32_t CommUtil_GenRandom(unsigned char* out, size_t len) {
    if (len == 0) return CommUtilRet::OK;
    if (out == nullptr) return CommUtilRet::ARGUMENTBAD;
    const CommRandom_Source source = g_source.load();
    size_t done = 0;
    int fruitless = 0;
    while (done < len) {
        // Large requests may come back short, or be interrupted by a signal.
        ssize_t n = source(out + done, len - done, 0);
        if (n > 0) {
            done += static_cast<size_t>(n) < len - done ? static_cast<size_t>(n) : len - done;
            fruitless = 0;
            continue;
        }
        if ((n == 0 || errno == EINTR) && ++fruitless < kMaxFruitlessCalls) continue;
        return CommUtilRet::FAIL;
    }
    return CommUtilRet::OK;
}

uint32_t CommUtil_GenRandomBelow(uint32_t bound, uint32_t* value) {
    if (bound == 0 || value == nullptr) return CommUtilRet::ARGUMENTBAD;
    // Draws below 2^32 mod bound are refused, so that every result has as
    // many draws behind it.
    const uint32_t refused = (0u - bound) % bound;
    for (int i = 0; i < kMaxDraws; ++i) {
        unsigned char bytes[4];
        uint32_t rc = CommUtil_GenRandom(bytes, sizeof(bytes));
        if (rc != CommUtilRet::OK) return rc;
        const uint32_t draw = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                              static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
        if (draw >= refused) {
            *value = draw % bound;
            return CommUtilRet::OK;
        }
    }
    return CommUtilRet::FAIL;
}
