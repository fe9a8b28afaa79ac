/*
 * Exercises the small CommUtil helpers directly: hex text to bytes and back, removing spaces,
 * reversing bytes, wiping, XOR, the endianness probe, sleeping, clocks, process and thread ids,
 * and the inner entry and exit stubs. Most tests are tables of inputs with the expected return
 * code and the length written back, so one loop covers several edge cases. The length argument is
 * in/out. On input it holds the capacity; on success it holds the count written. In every failing
 * table case it keeps the value passed in.
 */
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

TEST(CommUtilHexTest, String2Hex) {
    const struct {
        const char* text;
        size_t outLen;
        uint32_t expected;
        Bytes bytes;
        size_t lenAfter;
    } cases[] = {
        {"0A1b", 2, 0, {0x0A, 0x1B}, 2},
        {"00ffFE", 8, 0, {0x00, 0xFF, 0xFE}, 3},
        {"ABC", 8, CommUtilRet::ARGUMENTBAD, {}, 8},
        {"0G", 8, CommUtilRet::ARGUMENTBAD, {}, 8},
        {"", 8, CommUtilRet::ARGUMENTBAD, {}, 8},
        {"0A1b", 1, CommUtilRet::BUFFER_TOO_SMALL, {}, 1},
    };
    // Two hex digits make one byte, and either case is accepted. Odd length, a non-hex digit or
    // empty text gives ARGUMENTBAD. A capacity below the byte count, such as 1 for "0A1b" which
    // needs 2, gives BUFFER_TOO_SMALL.
    for (const auto& c : cases) {
        unsigned char out[8] = {};
        size_t len = c.outLen;
        EXPECT_EQ(c.expected, CommUtil_String2Hex(c.text, out, &len)) << c.text;
        EXPECT_EQ(c.lenAfter, len) << c.text;
        if (c.expected == 0) {
            EXPECT_EQ(c.bytes, Bytes(out, out + len)) << c.text;
        }
    }
}

TEST(CommUtilHexTest, String2HexLengthQueryAndNulls) {
    size_t len = 0;
    // A null output turns the call into a size query: "0A1b" reports 2 bytes and writes nothing.
    // Null text or a null length pointer is refused.
    EXPECT_EQ(0u, CommUtil_String2Hex("0A1b", nullptr, &len));
    EXPECT_EQ(2u, len);
    unsigned char out[4];
    EXPECT_EQ(CommUtilRet::ARGUMENTBAD, CommUtil_String2Hex(nullptr, out, &len));
    EXPECT_EQ(CommUtilRet::ARGUMENTBAD, CommUtil_String2Hex("0A", out, nullptr));
}

TEST(CommUtilHexTest, String2HexBadDigitKeepsPartialOutput) {
    unsigned char out[4] = {};
    size_t len = sizeof(out);
    // Conversion writes as it goes, so 0x12 is already stored when 'z' stops it. len is not
    // updated, so after a failure the buffer holds partial bytes that must not be used.
    EXPECT_EQ(CommUtilRet::ARGUMENTBAD, CommUtil_String2Hex("12zz", out, &len));
    EXPECT_EQ(0x12, out[0]);
    EXPECT_EQ(sizeof(out), len);
}

TEST(CommUtilHexTest, Hex2String) {
    const unsigned char data[] = {0x0A, 0xBC};
    const struct {
        uint8_t upper;
        size_t outLen;
        uint32_t expected;
        const char* text;
        size_t lenAfter;
    } cases[] = {
        {0, 5, 0, "0abc", 5},
        {1, 5, 0, "0ABC", 5},
        {2, 16, 0, "0abc", 5},
        {0, 4, CommUtilRet::BUFFER_TOO_SMALL, nullptr, 4},
    };
    // The length counts the terminator: two bytes need four digits plus one, so 4 is too small and
    // a success reports 5. upper set to 1 gives capital digits; 0 gives lower case, and so does 2.
    for (const auto& c : cases) {
        char out[16] = {};
        size_t len = c.outLen;
        EXPECT_EQ(c.expected, CommUtil_Hex2String(data, sizeof(data), out, &len, c.upper));
        EXPECT_EQ(c.lenAfter, len);
        if (c.text != nullptr) {
            EXPECT_STREQ(c.text, out);
        }
    }
    size_t len = 0;
    // With a null output the call only reports the 5 bytes it would need. A zero input length, a
    // null input or a null length pointer each return ARGUMENTBAD.
    EXPECT_EQ(0u, CommUtil_Hex2String(data, sizeof(data), nullptr, &len, 0));
    EXPECT_EQ(5u, len);
    char out[8];
    EXPECT_EQ(CommUtilRet::ARGUMENTBAD, CommUtil_Hex2String(data, 0, out, &len, 0));
    EXPECT_EQ(CommUtilRet::ARGUMENTBAD, CommUtil_Hex2String(nullptr, 2, out, &len, 0));
    EXPECT_EQ(CommUtilRet::ARGUMENTBAD, CommUtil_Hex2String(data, 2, out, nullptr, 0));
}

TEST(CommUtilTextTest, TrimStringRemovesEverySpace) {
    // Every space is dropped, not just leading and trailing ones, and the rest is moved together
    // in place. An all-space string becomes empty and succeeds, while an empty string or null is
    // refused.
    char text[] = " ab c d ";
    EXPECT_EQ(0u, CommUtil_TrimString(text));
    EXPECT_STREQ("abcd", text);
    char spaces[] = "   ";
    EXPECT_EQ(0u, CommUtil_TrimString(spaces));
    EXPECT_STREQ("", spaces);
    char empty[] = "";
    EXPECT_EQ(CommUtilRet::ARGUMENTBAD, CommUtil_TrimString(empty));
    EXPECT_EQ(CommUtilRet::ARGUMENTBAD, CommUtil_TrimString(nullptr));
}

TEST(CommUtilBytesTest, ReverseData) {
    const struct {
        Bytes in;
        Bytes out;
    } cases[] = {
        {{}, {}}, {{7}, {7}}, {{1, 2}, {2, 1}}, {{1, 2, 3}, {3, 2, 1}}, {{1, 2, 3, 4}, {4, 3, 2, 1}},
    };
    // Reversal is in place for both even and odd lengths; an odd count leaves the middle byte
    // where it was. An empty vector is passed as null with size 0.
    for (const auto& c : cases) {
        Bytes b = c.in;
        CommUtil_ReverseData(b.empty() ? nullptr : b.data(), b.size());
        EXPECT_EQ(c.out, b);
    }
    CommUtil_ReverseData(nullptr, 5);  // no effect, no crash
}

TEST(CommUtilBytesTest, WipeZeroesTheGivenBytesOnly) {
    Bytes b = {1, 2, 3, 4, 5};
    // Only the 3 bytes from offset 1 are zeroed. A null pointer or a zero count changes nothing.
    CommUtil_Wipe(b.data() + 1, 3);
    EXPECT_EQ(b, (Bytes{1, 0, 0, 0, 5}));
    CommUtil_Wipe(nullptr, 5);  // no effect, no crash
    CommUtil_Wipe(b.data(), 0);
    EXPECT_EQ(b[0], 1);
}

TEST(CommUtilBytesTest, XorData) {
    const unsigned char a[] = {0xF0, 0x0F, 0xAA};
    const unsigned char b[] = {0xFF, 0xFF, 0x55};
    unsigned char out[4] = {};
    size_t len = sizeof(out);
    // Bytes are XORed pairwise: 0xF0^0xFF = 0x0F, 0x0F^0xFF = 0xF0 and 0xAA^0x55 = 0xFF. A
    // capacity of 4 is enough for 3 bytes, and len becomes 3.
    ASSERT_EQ(0u, CommUtil_XorData(a, 3, b, 3, out, &len));
    EXPECT_EQ(3u, len);
    EXPECT_EQ((Bytes{0x0F, 0xF0, 0xFF}), Bytes(out, out + 3));

    const struct {
        const char* what;
        const unsigned char* a;
        size_t aLen;
        const unsigned char* b;
        size_t bLen;
        unsigned char* out;
        size_t outLen;
        bool nullOutLen;
        uint32_t expected;
        size_t lenAfter;
    } cases[] = {
        {"output one too small", a, 3, b, 3, out, 2, false, CommUtilRet::ARGUMENTBAD, 2},
        {"lengths differ", a, 3, b, 2, out, 4, false, CommUtilRet::ARGUMENTBAD, 4},
        {"null a", nullptr, 3, b, 3, out, 4, false, CommUtilRet::ARGUMENTBAD, 4},
        {"null b", a, 3, nullptr, 3, out, 4, false, CommUtilRet::ARGUMENTBAD, 4},
        {"null out", a, 3, b, 3, nullptr, 4, false, CommUtilRet::ARGUMENTBAD, 4},
        {"null out length", a, 3, b, 3, out, 4, true, CommUtilRet::ARGUMENTBAD, 4},
        {"zero length", a, 0, b, 0, out, 4, false, 0, 0},
    };
    // Unlike the hex helpers, a short output here gives ARGUMENTBAD, not BUFFER_TOO_SMALL, and the
    // two input lengths must be equal. Zero lengths succeed and write 0 to len.
    for (const auto& c : cases) {
        size_t l = c.outLen;
        EXPECT_EQ(c.expected, CommUtil_XorData(c.a, c.aLen, c.b, c.bLen, c.out, c.nullOutLen ? nullptr : &l)) << c.what;
        EXPECT_EQ(c.lenAfter, l) << c.what;
    }
}

TEST(CommUtilBytesTest, HostIsTakenAsLittleEndian) {
    // The expectation holds only on a little-endian host, which this test assumes.
    EXPECT_EQ(1u, CommUtil_IsLittleEndian());
}

TEST(CommUtilTimeTest, SleepWaitsAtLeastThatLong) {
    uint64_t before = CommUtil_GetMonotonicMs();
    EXPECT_EQ(0u, CommUtil_Sleep(30));
    // Elapsed monotonic time must be at least the 30 ms asked for. Zero and negative durations
    // still return 0.
    EXPECT_GE(CommUtil_GetMonotonicMs() - before, 30u);
    EXPECT_EQ(0u, CommUtil_Sleep(0));
    EXPECT_EQ(0u, CommUtil_Sleep(-5));  // returns at once
}

TEST(CommUtilTimeTest, ClocksAndIds) {
    uint64_t tick = CommUtil_GetTickCount();
    uint64_t wall = static_cast<uint64_t>(time(nullptr)) * 1000u;
    // Tick count is compared with wall-clock milliseconds, allowing 5 seconds either way, so it
    // follows the wall clock, not time since boot. The monotonic clock only has to not go
    // backwards.
    EXPECT_LT(tick > wall ? tick - wall : wall - tick, 5000u);

    uint64_t m1 = CommUtil_GetMonotonicMs();
    uint64_t m2 = CommUtil_GetMonotonicMs();
    EXPECT_LE(m1, m2);

    // The PID must equal getpid and the TID the kernel thread id. A second thread must see a TID
    // different from the main thread's.
    EXPECT_EQ(static_cast<long>(getpid()), CommUtil_GetPID());
    EXPECT_EQ(static_cast<long>(syscall(SYS_gettid)), CommUtil_GetTID());
    long other = 0;
    std::thread([&] { other = CommUtil_GetTID(); }).join();
    EXPECT_NE(CommUtil_GetTID(), other);
}

TEST(CommUtilStubTest, EntryAndExitStubsCheckArguments) {
    int x = 0;
    // Both stubs accept a non-null pointer with a non-zero size. They return ARGUMENTBAD for a
    // null pointer or a zero size.
    EXPECT_EQ(0u, CommUtil_Inner_EntryStub(&x, sizeof(x)));
    EXPECT_EQ(0u, CommUtil_Inner_ExitStub(&x, sizeof(x)));
    EXPECT_EQ(CommUtilRet::ARGUMENTBAD, CommUtil_Inner_EntryStub(nullptr, 4));
    EXPECT_EQ(CommUtilRet::ARGUMENTBAD, CommUtil_Inner_ExitStub(&x, 0));
}

}  // namespace
