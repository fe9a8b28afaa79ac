// The library's one random source: bytes from the system's generator
// (getrandom). Nothing in the library or the driver keeps a generator of its
// own or uses the process-wide rand, which the host process shares.
#pragma once

#include <cstddef>
#include <cstdint>

// Fills out with len bytes from the system's generator. Common-utility codes:
// OK; ARGUMENTBAD for a null out with len above 0; FAIL when the generator
// gives no bytes (not available, or interrupted time after time).
uint32_t CommUtil_GenRandom(unsigned char* out, size_t len);

// A uniform integer in [0, bound), without modulo bias. OK; ARGUMENTBAD for a
// bound of 0 or a null value; FAIL as above.
uint32_t CommUtil_GenRandomBelow(uint32_t bound, uint32_t* value);
