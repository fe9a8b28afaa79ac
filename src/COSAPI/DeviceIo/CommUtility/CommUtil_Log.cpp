// Syslog logging: one line per call, opened and closed under the caller's ident.
#include <pthread.h>
#include <sys/types.h>
#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"

namespace {

#ifdef QV_FUZZ_BUILD
// Fuzz build only: messages are still formatted, so their arguments are
// read, but into a small buffer, and never written.
constexpr size_t kMessageBufferSize = 4096;
constexpr bool kWriteLines = false;
#else
constexpr size_t kMessageBufferSize = 1024 * 1024;
constexpr bool kWriteLines = true;
#endif
const char* const kDefaultIdent = "quorvenix";

// openlog/syslog/closelog share one process-wide state: hold this across the
// three so that no thread's ident lands on another thread's line. Statically
// initialised and never destroyed, so exit-time code may still log.
pthread_mutex_t g_logMutex = PTHREAD_MUTEX_INITIALIZER;

int LevelToPriority(uint32_t level) {
    switch (level) {
    case 0: return LOG_CRIT;
    case 1: return LOG_ERR;
    case 2: return LOG_WARNING;
    case 3: return LOG_INFO;
    default: return LOG_DEBUG;
    }
}

void WriteLine(const char* ident, uint32_t level, const char* file, const char* function, int line,
               const char* message) {
    if (!kWriteLines) return;
    pthread_mutex_lock(&g_logMutex);
    openlog(ident != nullptr ? ident : kDefaultIdent, LOG_PID | LOG_CONS, LOG_SYSLOG);
    syslog(LevelToPriority(level), "%s:%d:%s: %s", file != nullptr ? file : "", line,
           function != nullptr ? function : "", message);
    closelog();
    pthread_mutex_unlock(&g_logMutex);
}

}  // namespace

uint32_t CommUtil_RecLog(const char* ident, uint32_t level, const char* file, const char* function, int line,
                         const char* format, ...) {
    char* buffer = static_cast<char*>(malloc(kMessageBufferSize));
    if (buffer == nullptr) return CommUtilRet::HOST_MEMORY;
    buffer[0] = '\0';
    if (format != nullptr) {
        va_list ap;
        va_start(ap, format);
        // A longer message is cut at the end of the buffer.
        int n = vsnprintf(buffer, kMessageBufferSize, format, ap);
        va_end(ap);
        if (n < 0) {
            free(buffer);
            return CommUtilRet::FAIL;
        }
    }
    WriteLine(ident, level, file, function, line, buffer);
    free(buffer);
    return CommUtilRet::OK;
}

uint32_t CommUtil_RecData(const char* ident, uint32_t level, const char* file, const char* function, int line,
                          const char* label, const unsigned char* data, size_t length) {
    if (data == nullptr && length != 0) return CommUtilRet::ARGUMENTBAD;
    char* buffer = static_cast<char*>(malloc(kMessageBufferSize));
    if (buffer == nullptr) return CommUtilRet::HOST_MEMORY;
    int n = snprintf(buffer, kMessageBufferSize, "DATA[ %s ] length [ %zd ]: ", label != nullptr ? label : "",
                     static_cast<ssize_t>(length));
    if (n < 0 || static_cast<size_t>(n) >= kMessageBufferSize) {
        free(buffer);
        return CommUtilRet::FAIL;
    }
    // As many bytes as fit behind the header, two digits each.
    static const char kDigits[] = "0123456789abcdef";
    size_t pos = static_cast<size_t>(n);
    size_t fit = (kMessageBufferSize - 1 - pos) / 2;
    size_t count = length < fit ? length : fit;
    for (size_t i = 0; i < count; i++) {
        buffer[pos++] = kDigits[data[i] >> 4];
        buffer[pos++] = kDigits[data[i] & 0x0F];
    }
    buffer[pos] = '\0';
    WriteLine(ident, level, file, function, line, buffer);
    free(buffer);
    return CommUtilRet::OK;
}
