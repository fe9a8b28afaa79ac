// Hexadecimal text, byte, time and id helpers.
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#ifdef QV_FUZZ_BUILD
#include <atomic>
#endif

namespace {

#ifdef QV_FUZZ_BUILD
// Fuzz build only: a pause moves the monotonic clock on instead of waiting,
// so that waits bounded by it end at once and the same way every run.
std::atomic<uint64_t> g_skippedMs{0};
#endif

// Value of one hex digit in either case, or -1 so the caller can refuse the text.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// Two-pass use: a null out only reports the byte count. "1A2b" needs 2 bytes and decodes to 0x1A
// 0x2B. Empty or odd-length text is refused before any byte is written, but a bad digit midway
// leaves the earlier bytes written.
uint32_t CommUtil_String2Hex(const char* text, unsigned char* out, size_t* outLen) {
    if (text == nullptr || outLen == nullptr) return CommUtilRet::ARGUMENTBAD;
    size_t n = strlen(text);
    if (n == 0 || (n % 2) != 0) return CommUtilRet::ARGUMENTBAD;
    size_t need = n / 2;
    if (out == nullptr) {
        *outLen = need;
        return CommUtilRet::OK;
    }
    if (*outLen < need) return CommUtilRet::BUFFER_TOO_SMALL;
    for (size_t i = 0; i < need; i++) {
        int hi = HexDigit(text[2 * i]);
        int lo = HexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return CommUtilRet::ARGUMENTBAD;
        out[i] = static_cast<unsigned char>((hi << 4) | lo);
    }
    *outLen = need;
    return CommUtilRet::OK;
}

uint32_t CommUtil_Hex2String(const unsigned char* data, size_t length, char* out, size_t* outLen, uint8_t upper) {
    if (data == nullptr || length == 0 || outLen == nullptr) return CommUtilRet::ARGUMENTBAD;
    // Keeps 2 * length + 1 from overflowing size_t.
    if (length > (SIZE_MAX - 1) / 2) return CommUtilRet::ARGUMENTBAD;
    // Two digits per byte plus the terminator, which counts in the reported length: 3 bytes report
    // 7.
    size_t need = 2 * length + 1;
    if (out == nullptr) {
        *outLen = need;
        return CommUtilRet::OK;
    }
    if (*outLen < need) return CommUtilRet::BUFFER_TOO_SMALL;
    // Only upper == 1 selects capitals; any other value gives lower case.
    const char* digits = (upper == 1) ? "0123456789ABCDEF" : "0123456789abcdef";
    for (size_t i = 0; i < length; i++) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 0x0F];
    }
    out[2 * length] = '\0';
    *outLen = need;
    return CommUtilRet::OK;
}

// Removes every space in place, not only leading and trailing ones: "a b " becomes "ab". Tabs and
// other whitespace stay.
uint32_t CommUtil_TrimString(char* text) {
    if (text == nullptr || text[0] == '\0') return CommUtilRet::ARGUMENTBAD;
    char* dst = text;
    for (const char* src = text; *src != '\0'; src++) {
        if (*src != ' ') *dst++ = *src;
    }
    *dst = '\0';
    return CommUtilRet::OK;
}

uint32_t CommUtil_IsLittleEndian() {
    return 1;
}

void CommUtil_ReverseData(unsigned char* buffer, size_t length) {
    // The length check also keeps j = length - 1 from wrapping when length is 0.
    if (buffer == nullptr || length < 2) return;
    for (size_t i = 0, j = length - 1; i < j; i++, j--) {
        unsigned char t = buffer[i];
        buffer[i] = buffer[j];
        buffer[j] = t;
    }
}

uint32_t CommUtil_XorData(const unsigned char* a, size_t aLen, const unsigned char* b, size_t bLen, unsigned char* out,
                          size_t* outLen) {
    if (a == nullptr || b == nullptr || out == nullptr || outLen == nullptr) return CommUtilRet::ARGUMENTBAD;
    // Both inputs must have equal lengths and out must have room for them; a short out gives
    // ARGUMENTBAD, not BUFFER_TOO_SMALL.
    if (aLen != bLen || *outLen < aLen) return CommUtilRet::ARGUMENTBAD;
    for (size_t i = 0; i < aLen; i++) out[i] = a[i] ^ b[i];
    *outLen = aLen;
    return CommUtilRet::OK;
}

void CommUtil_Wipe(void* data, size_t length) {
    // explicit_bzero is not dropped by the optimiser when the buffer is never read again, as a
    // plain memset may be.
    if (data != nullptr && length != 0) explicit_bzero(data, length);
}

uint32_t CommUtil_Sleep(int milliseconds) {
    // Zero or negative times return at once without pausing.
    if (milliseconds <= 0) return CommUtilRet::OK;
#ifdef QV_FUZZ_BUILD
    g_skippedMs += static_cast<uint64_t>(milliseconds);
#else
    // 1500 ms becomes 1 s and 500000000 ns; after a signal nanosleep is called again with the time
    // left in rem, so the full pause is served.
    struct timespec req;
    req.tv_sec = milliseconds / 1000;
    req.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    struct timespec rem;
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
#endif
    return CommUtilRet::OK;
}

// Wall-clock milliseconds since the epoch; it jumps when the system time is set, unlike
// CommUtil_GetMonotonicMs.
uint64_t CommUtil_GetTickCount() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
}

// In the fuzz build the pauses skipped by CommUtil_Sleep are added here, so waits measured with
// this clock see that time pass.
uint64_t CommUtil_GetMonotonicMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
#ifdef QV_FUZZ_BUILD
    ms += g_skippedMs.load();
#endif
    return ms;
}

// Kernel thread id from the raw system call; it differs from the process id in every thread but
// the main one.
long CommUtil_GetTID() {
    return static_cast<long>(syscall(SYS_gettid));
}

long CommUtil_GetPID() {
    return static_cast<long>(getpid());
}

// Only checks that the pointer is non-null and the size non-zero; it reads and writes nothing.
uint32_t CommUtil_Inner_EntryStub(const void* pointer, size_t size) {
    return (pointer != nullptr && size != 0) ? CommUtilRet::OK : CommUtilRet::ARGUMENTBAD;
}

uint32_t CommUtil_Inner_ExitStub(const void* pointer, size_t size) {
    return (pointer != nullptr && size != 0) ? CommUtilRet::OK : CommUtilRet::ARGUMENTBAD;
}
