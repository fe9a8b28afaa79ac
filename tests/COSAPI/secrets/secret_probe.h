// Looks for a secret in the memory the library gives back: while a probe is
// armed, every heap block is searched as it is freed, and after the call the
// dead part of the calling thread's stack (below its frame) is searched too.
// Blocks that the tests' own devices allocated (fake transport, peers,
// simulated module; see test_side.h) are left out by where they were
// allocated. Every freed block is filled with zeros after the search, so a
// later block never shows an earlier one's bytes.
//
// The hook: in the ASan build the sanitizer's malloc and free hooks; in the
// plain build this executable's own allocation functions, which call the C
// library's. In both a block that realloc leaves is searched as it is freed.
//
//   SecretProbe probe;
//   probe.Watch(Secret("PIN", pin));
//   EXPECT_TRUE(probe.Run([&] { api->verifyPIN(...); }, [&] { teardown(); }));
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qvtest {
namespace secrets {

using Bytes = std::vector<uint8_t>;

// What is looked for. Without a mask every run of 8 bytes of the secret (the
// whole secret when shorter) counts; with one, the whole pattern with the
// bytes whose mask is 0 taken as anything.
struct Needle {
    std::string what;
    Bytes bytes;
    Bytes mask;
};

inline Needle Secret(std::string what, Bytes bytes) {
    return Needle{std::move(what), std::move(bytes), {}};
}
Needle Pattern(std::string what, Bytes bytes, Bytes mask);

// n bytes that no other run repeats (seeded): a marker PIN, key or image.
Bytes Marker(size_t n, uint32_t seed);
// n printable characters (letters and digits), for PINs.
Bytes MarkerText(size_t n, uint32_t seed);

class SecretProbe {
public:
    SecretProbe();
    ~SecretProbe();
    SecretProbe(const SecretProbe&) = delete;
    SecretProbe& operator=(const SecretProbe&) = delete;

    void Watch(const Needle& needle);

    // Clears the dead stack, arms, runs op, searches the dead stack, runs
    // after (the teardown, still armed) and disarms. Fails with every place
    // that held a secret.
    ::testing::AssertionResult Run(const std::function<void()>& op, const std::function<void()>& after = {});

    // Freed blocks searched during the last Run (that the hook works at all).
    size_t BlocksSearched() const;

    // Test seam of the probe's own test: searches n bytes at p now.
    bool Holds(const void* p, size_t n) const;
};

}  // namespace secrets
}  // namespace qvtest
