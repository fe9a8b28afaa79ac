// The clock a test hands to the library's clock seams, which take a plain
// function: one per test process, set by the test. Each reading moves it
// step ms on; with a step of 0 it stands still until the test moves it.
#pragma once

#include <atomic>
#include <cstdint>

namespace qvtest {

class TestClock {
public:
    // The clock at now, moving stepMs at each reading.
    static void Start(uint64_t now, uint64_t stepMs = 0) {
        Step() = stepMs;
        Now() = now;
    }
    static void Advance(uint64_t ms) { Now() += ms; }
    // The seam: the time after this reading's step.
    static uint64_t Read() { return Now() += Step().load(); }

private:
    static std::atomic<uint64_t>& Now() {
        static std::atomic<uint64_t> now{0};
        return now;
    }
    static std::atomic<uint64_t>& Step() {
        static std::atomic<uint64_t> step{0};
        return step;
    }
};

}  // namespace qvtest
