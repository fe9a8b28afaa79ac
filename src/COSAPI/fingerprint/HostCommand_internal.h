// Internal seam of the host command runner; not part of the library's interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Reads a program's output from fd until its end or the deadline (monotonic
// milliseconds), keeping the first line without its line end, at most keep
// characters, in *first. False when the deadline came first.
bool HostCommand_ReadFirstLine(int fd, uint64_t deadline, size_t keep, std::string* first);
