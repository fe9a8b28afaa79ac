// Counts the calls of the process's shared generator (srand, rand) made in
// this test executable; the calls are passed on to the C library.
#pragma once

namespace fptest {

int SrandCalls();
int RandCalls();

}  // namespace fptest
