/*
 * Replaces the C syslog entry points, including the fortified __syslog_chk and __vsyslog_chk
 * forms, with C-linkage definitions that format each message and store it in one process-wide
 * buffer, together with the ident, option and facility of the openlog in effect. A single mutex
 * guards both the openlog settings and the buffer, so logging threads can interleave with the
 * test's SyslogLines and SyslogClear calls.
 */
#include "capture/syslog_capture.h"

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>

namespace {

struct State {
    std::mutex mutex;
    bool open = false;
    std::string ident;
    int option = 0;
    int facility = 0;
    std::deque<qvtest::SyslogLine> lines;
};

State& state() {
    static State* s = new State();  // never destroyed: exit-time code may still log
    return *s;
}

constexpr size_t kMaxLines = 20000;

// The length is measured on a copy of ap, because the measuring vsnprintf consumes the list it
// reads; a length of zero or a formatting error yields an empty text.
void record(int priority, const char* format, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    // Passing size()+1 lets vsnprintf put its terminator in the string's own trailing null slot,
    // so all n characters fit.
    if (n > 0) vsnprintf(&text[0], text.size() + 1, format, ap);
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    qvtest::SyslogLine line;
    line.ident = s.open ? s.ident : std::string();
    line.option = s.option;
    line.facility = s.facility;
    line.priority = priority;
    line.text = std::move(text);
    s.lines.push_back(std::move(line));
    // Only the newest kMaxLines are kept, and the oldest line goes first.
    if (s.lines.size() > kMaxLines) s.lines.pop_front();
}

}  // namespace

namespace qvtest {

std::vector<SyslogLine> SyslogLines() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return std::vector<SyslogLine>(s.lines.begin(), s.lines.end());
}

void SyslogClear() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.lines.clear();
}

}  // namespace qvtest

extern "C" {

void openlog(const char* ident, int option, int facility) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.open = true;
    s.ident = ident ? ident : "";
    s.option = option;
    s.facility = facility;
}

void closelog(void) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.open = false;
    s.ident.clear();
    s.option = 0;
    s.facility = 0;
}

void vsyslog(int priority, const char* format, va_list ap) { record(priority, format, ap); }

void syslog(int priority, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    record(priority, format, ap);
    va_end(ap);
}

// The flag argument of the fortified form is ignored, as it is in __vsyslog_chk.
void __syslog_chk(int priority, int, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    record(priority, format, ap);
    va_end(ap);
}

void __vsyslog_chk(int priority, int, const char* format, va_list ap) { record(priority, format, ap); }

}  // extern "C"
