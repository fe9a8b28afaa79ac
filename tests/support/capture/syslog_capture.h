// Captures syslog lines inside a test executable: the capture defines the
// syslog functions, so the code under test logs here instead of the system log.
#pragma once

#include <string>
#include <vector>

namespace qvtest {

struct SyslogLine {
    std::string ident;  // ident of the openlog in effect when the line was written
    int option = 0;
    int facility = 0;
    int priority = 0;
    std::string text;
};

// Lines captured so far (the most recent 20000 at most).
std::vector<SyslogLine> SyslogLines();
void SyslogClear();

}  // namespace qvtest
