// Marks code of the tests' own devices (the fake transport and its peers, the
// simulated module's threads) while it runs on a thread, so that an
// allocation hook can tell the library's memory from the copies the test
// devices keep of what they were sent.
#pragma once

namespace qvtest {

// The calling thread runs test-device code while one lives (they nest).
class TestSideScope {
public:
    TestSideScope();
    ~TestSideScope();
    TestSideScope(const TestSideScope&) = delete;
    TestSideScope& operator=(const TestSideScope&) = delete;
};

// True while a TestSideScope lives on the calling thread.
bool InTestSide();

}  // namespace qvtest
