// Test seam of the random source; not part of the library's interface.
#pragma once

#include <sys/types.h>

#include <cstddef>

// The system call behind the random source, shaped like getrandom(2); null
// restores getrandom.
typedef ssize_t (*CommRandom_Source)(void* buffer, size_t length, unsigned int flags);
void CommRandom_SetSource(CommRandom_Source source);
