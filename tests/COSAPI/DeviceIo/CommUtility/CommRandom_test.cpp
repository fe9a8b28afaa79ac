/*
 * Tests CommUtil_GenRandom, which fills a buffer with random bytes, and CommUtil_GenRandomBelow,
 * which draws a value below a bound. Real draws are checked for difference and range.
 * ScriptedSource is then installed through CommRandom_SetSource and replays fixed answers and
 * errors from g_script, counting calls in g_calls. This shows how the code loops over short
 * answers, retries interruptions, stops on other errors and refuses draws that would bias the
 * result. SetUp clears the script and count before installing it, and TearDown passes nullptr.
 */
#include "COSAPI/DeviceIo/CommUtility/CommRandom.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <set>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommRandom_internal.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Fills n bytes and records a failed call as a test failure, not an abort, so the caller can keep
// comparing.
Bytes Draw(size_t n) {
    Bytes out(n, 0);
    EXPECT_EQ(CommUtilRet::OK, CommUtil_GenRandom(out.data(), out.size()));
    return out;
}

// Sizes below 16 skip the comparison, since two short draws can match by chance (1 byte: 1 in
// 256).
TEST(CommRandomTest, DrawsDiffer) {
    // Beyond 256 bytes the system call may answer short: the source fills the rest.
    for (size_t n : {1u, 16u, 32u, 4096u, 100000u}) {
        Bytes a = Draw(n);
        Bytes b = Draw(n);
        if (n >= 16) {
            EXPECT_NE(a, b) << n;
            EXPECT_NE(a, Bytes(n, 0)) << n;
        }
    }
}

TEST(CommRandomTest, Arguments) {
    // A zero length is accepted even with a null buffer; a bound of 0 is rejected without touching
    // value.
    EXPECT_EQ(CommUtilRet::OK, CommUtil_GenRandom(nullptr, 0));
    EXPECT_EQ(CommUtilRet::ARGUMENTBAD, CommUtil_GenRandom(nullptr, 1));
    uint32_t value = 7;
    EXPECT_EQ(CommUtilRet::ARGUMENTBAD, CommUtil_GenRandomBelow(0, &value));
    EXPECT_EQ(7u, value);
    EXPECT_EQ(CommUtilRet::ARGUMENTBAD, CommUtil_GenRandomBelow(5, nullptr));
}

TEST(CommRandomTest, BoundedValuesStayBelowTheBound) {
    // Bound 1 allows only 0, and 0x80000001 is where the most draws are refused.
    for (uint32_t bound : {1u, 2u, 3u, 7u, 1000u, 0x80000001u, 0xFFFFFFFFu}) {
        for (int i = 0; i < 200; ++i) {
            uint32_t value = bound;
            ASSERT_EQ(CommUtilRet::OK, CommUtil_GenRandomBelow(bound, &value)) << bound;
            EXPECT_LT(value, bound);
        }
    }
    // Every value of a small range comes up.
    std::set<uint32_t> seen;
    // Stops once all three values are seen, or after 2000 draws.
    for (int i = 0; i < 2000 && seen.size() < 3; ++i) {
        uint32_t value = 0;
        ASSERT_EQ(CommUtilRet::OK, CommUtil_GenRandomBelow(3, &value));
        seen.insert(value);
    }
    EXPECT_EQ(3u, seen.size());
}

// A scripted system call: each step answers a run of bytes or an error.
struct Step {
    Bytes bytes;
    int error;
};
std::deque<Step> g_script;
size_t g_calls;

// Stands in for the system call: an empty script answers EINTR for ever, and each step copies at
// most length bytes, so a step can answer short.
ssize_t ScriptedSource(void* buffer, size_t length, unsigned int flags) {
    EXPECT_EQ(0u, flags);  // blocks until the generator is ready, never weaker bytes
    ++g_calls;
    if (g_script.empty()) {
        errno = EINTR;
        return -1;
    }
    Step step = g_script.front();
    g_script.pop_front();
    if (step.error != 0) {
        errno = step.error;
        return -1;
    }
    size_t n = step.bytes.size() < length ? step.bytes.size() : length;
    std::memcpy(buffer, step.bytes.data(), n);
    return static_cast<ssize_t>(n);
}

class ScriptedRandomTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_script.clear();
        g_calls = 0;
        CommRandom_SetSource(ScriptedSource);
    }
    void TearDown() override { CommRandom_SetSource(nullptr); }
};

TEST_F(ScriptedRandomTest, ShortAnswersAndInterruptionsAreCarriedOn) {
    // Five calls: EINTR, 2 bytes, EINTR, 1 byte, then 4 bytes offered of which only the 2 still
    // wanted are copied.
    g_script = {{{}, EINTR}, {{1, 2}, 0}, {{}, EINTR}, {{3}, 0}, {{4, 5, 6, 7}, 0}};
    Bytes out(5, 0);
    ASSERT_EQ(CommUtilRet::OK, CommUtil_GenRandom(out.data(), out.size()));
    EXPECT_EQ((Bytes{1, 2, 3, 4, 5}), out);
    EXPECT_EQ(5u, g_calls);
}

TEST_F(ScriptedRandomTest, FailuresGiveAClearCode) {
    Bytes out(4, 0);
    // Interrupted for ever: the source gives up after a bounded number of calls.
    EXPECT_EQ(CommUtilRet::FAIL, CommUtil_GenRandom(out.data(), out.size()));
    EXPECT_GT(g_calls, 1u);
    EXPECT_LE(g_calls, 1000u);

    // These errors end the draw on the first call instead of being retried.
    for (int error : {ENOSYS, EFAULT, EINVAL}) {
        g_script = {{{}, error}};
        g_calls = 0;
        EXPECT_EQ(CommUtilRet::FAIL, CommUtil_GenRandom(out.data(), out.size())) << error;
        EXPECT_EQ(1u, g_calls) << error;
        uint32_t value = 0;
        g_script = {{{}, error}};
        EXPECT_EQ(CommUtilRet::FAIL, CommUtil_GenRandomBelow(10, &value)) << error;
    }
}

// Draws are read little-endian: 0x00000000 and 0x7FFFFFFE fall below the floor 0x7FFFFFFF and are
// refused, and 0xFFFFFFFF is kept, giving 0x7FFFFFFE after the modulo.
TEST_F(ScriptedRandomTest, DrawsThatWouldBiasTheResultAreRefused) {
    // 2^32 mod (2^31 + 1) = 2^31 - 1: draws below it are refused.
    g_script = {{{0x00, 0x00, 0x00, 0x00}, 0}, {{0xFE, 0xFF, 0xFF, 0x7F}, 0}, {{0xFF, 0xFF, 0xFF, 0xFF}, 0}};
    uint32_t value = 0;
    ASSERT_EQ(CommUtilRet::OK, CommUtil_GenRandomBelow(0x80000001u, &value));
    EXPECT_EQ(0xFFFFFFFFu % 0x80000001u, value);
    EXPECT_EQ(3u, g_calls);

    // The first draw at the floor is taken.
    g_script = {{{0xFF, 0xFF, 0xFF, 0x7F}, 0}};
    ASSERT_EQ(CommUtilRet::OK, CommUtil_GenRandomBelow(0x80000001u, &value));
    EXPECT_EQ(0x7FFFFFFFu, value);

    // A power of two refuses nothing.
    g_script = {{{0x0B, 0, 0, 0}, 0}};
    ASSERT_EQ(CommUtilRet::OK, CommUtil_GenRandomBelow(8, &value));
    EXPECT_EQ(3u, value);
}

}  // namespace
