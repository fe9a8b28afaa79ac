// Polling waits for tests: bounded generously, never a timing assertion.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "capture/syslog_capture.h"

namespace qvtest {

constexpr int kDefaultWaitMs = 30000;

// Polls until condition holds or timeout_ms passes; answers the last result.
inline bool WaitFor(const std::function<bool()>& condition, int timeout_ms = kDefaultWaitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Number of captured syslog lines that contain text.
inline size_t CountSyslogLines(const std::string& text) {
    size_t n = 0;
    for (const auto& line : SyslogLines())
        if (line.text.find(text) != std::string::npos) ++n;
    return n;
}

// Waits until at least count captured lines contain text.
inline bool WaitForSyslogLine(const std::string& text, size_t count = 1, int timeout_ms = kDefaultWaitMs) {
    return WaitFor([&] { return CountSyslogLines(text) >= count; }, timeout_ms);
}

}  // namespace qvtest
