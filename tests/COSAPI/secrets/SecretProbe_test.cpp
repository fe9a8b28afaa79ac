// The probe itself: it finds a secret in a freed block and in the dead stack,
// misses what the library's secret buffers cleared, and leaves out blocks of
// the test devices.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "secret_probe.h"
#include "test_side.h"

namespace {

using qvtest::secrets::Bytes;
using qvtest::secrets::Marker;
using qvtest::secrets::Pattern;
using qvtest::secrets::Secret;
using qvtest::secrets::SecretProbe;

const Bytes kKey = Marker(16, 7);

template <class Vector>
__attribute__((noinline)) void CopyAndGrow(const Bytes& secret) {
    Vector v(secret.begin(), secret.end());
    // Growth leaves the first copy behind.
    for (int i = 0; i < 64; ++i) v.push_back(0);
    __asm__ volatile("" : : "r"(v.data()) : "memory");
}

__attribute__((noinline)) void OnStack(const Bytes& secret) {
    unsigned char copy[64];
    memcpy(copy, secret.data(), secret.size());
    __asm__ volatile("" : : "r"(copy) : "memory");
}

__attribute__((noinline)) void OnSecretStack(const Bytes& secret) {
    SecretArray<64> copy;
    memcpy(copy.bytes, secret.data(), secret.size());
    __asm__ volatile("" : : "r"(copy.bytes) : "memory");
}

TEST(SecretProbe, FindsAFreedCopy) {
    SecretProbe probe;
    probe.Watch(Secret("key", kKey));
    EXPECT_FALSE(probe.Run([] { CopyAndGrow<std::vector<unsigned char>>(kKey); }));
    EXPECT_GT(probe.BlocksSearched(), 0u);
    EXPECT_TRUE(probe.Run([] { CopyAndGrow<SecretBytes>(kKey); }));
    EXPECT_GT(probe.BlocksSearched(), 0u);
}

TEST(SecretProbe, FindsPartOfASecret) {
    SecretProbe probe;
    probe.Watch(Secret("key", kKey));
    const Bytes half(kKey.begin() + 5, kKey.begin() + 13);
    EXPECT_FALSE(probe.Run([&] { CopyAndGrow<std::vector<unsigned char>>(half); }));
    const Bytes seven(kKey.begin(), kKey.begin() + 7);
    EXPECT_TRUE(probe.Run([&] { CopyAndGrow<std::vector<unsigned char>>(seven); }));
}

// A call some frames below the caller's, as a library call is.
template <void (*F)(const Bytes&)>
__attribute__((noinline)) void Deeper(const Bytes& secret) {
    unsigned char frame[256];
    memset(frame, 0x5A, sizeof(frame));
    __asm__ volatile("" : : "r"(frame) : "memory");
    F(secret);
}

TEST(SecretProbe, FindsTheDeadStack) {
    SecretProbe probe;
    probe.Watch(Secret("key", kKey));
    EXPECT_FALSE(probe.Run([] { Deeper<OnStack>(kKey); }));
    EXPECT_TRUE(probe.Run([] { Deeper<OnSecretStack>(kKey); }));
}

// Bytes at the pattern's significant places, anything between.
TEST(SecretProbe, FindsAPattern) {
    SecretProbe probe;
    Bytes bytes = Marker(12, 9);
    Bytes mask(12, 1);
    mask[3] = mask[7] = 0;
    probe.Watch(Pattern("block", bytes, mask));
    Bytes other = bytes;
    other[3] ^= 0xFF;
    other[7] ^= 0x55;
    EXPECT_FALSE(probe.Run([&] { CopyAndGrow<std::vector<unsigned char>>(other); }));
    other[4] ^= 1;
    EXPECT_TRUE(probe.Run([&] { CopyAndGrow<std::vector<unsigned char>>(other); }));
}

// A block that realloc moves away from is searched as it is left: the copy
// that moved is cleared and released, so only the old block holds the key.
void* ReallocTo(void* p, size_t n) {
    return realloc(p, n);
}
void* ReallocArrayTo(void* p, size_t n) {
    return reallocarray(p, n / 8, 8);
}

template <void* (*Grow)(void*, size_t)>
__attribute__((noinline)) void MoveAway(const Bytes& secret) {
    void* p = malloc(secret.size());
    ASSERT_NE(p, nullptr);
    memcpy(p, secret.data(), secret.size());
    __asm__ volatile("" : : "r"(p) : "memory");
    // Far beyond what could grow in place.
    void* q = Grow(p, 1 << 20);
    ASSERT_NE(q, nullptr);
    explicit_bzero(q, secret.size());
    __asm__ volatile("" : : "r"(q) : "memory");
    free(q);
}

TEST(SecretProbe, FindsTheBlockThatReallocLeft) {
    SecretProbe probe;
    probe.Watch(Secret("key", kKey));
    EXPECT_FALSE(probe.Run([] { MoveAway<ReallocTo>(kKey); }));
    EXPECT_FALSE(probe.Run([] { MoveAway<ReallocArrayTo>(kKey); }));
    const Bytes other = Marker(16, 8);
    EXPECT_TRUE(probe.Run([&] { MoveAway<ReallocTo>(other); }));
}

// A test device's copy is its own, aligned ones too.
TEST(SecretProbe, LeavesOutTestDeviceBlocks) {
    SecretProbe probe;
    probe.Watch(Secret("key", kKey));
    std::unique_ptr<Bytes> kept;
    void* aligned = nullptr;
    EXPECT_TRUE(probe.Run(
        [&] {
            qvtest::TestSideScope side;
            kept = std::make_unique<Bytes>(kKey);
            Bytes copy = kKey;
            (void)copy;
            aligned = aligned_alloc(64, 64);
            if (aligned != nullptr) memcpy(aligned, kKey.data(), kKey.size());
        },
        [&] {
            kept.reset();
            free(aligned);
        }));
    EXPECT_NE(aligned, nullptr);
}

}  // namespace
