/*
 * Looks for watched byte strings, the needles, in memory a call leaves behind: every block freed
 * while the probe is armed, and the stack area just below the caller once the call returns.
 * Allocation is seen through the address sanitizer's malloc and free hooks or, without it, through
 * the allocation functions below, which wrap glibc's own. Blocks allocated in a test-side scope go
 * into a fixed address set and are skipped when freed. Watch indexes needles into sorted 8-byte
 * windows with a 65536-bit prefilter, or keeps them whole when masked or short, and the hooks only
 * read that index. All state is global, so one probe is live at a time, built, given its needles,
 * then Run; every non-null freed block is zeroed whether searched or not.
 */
#include "secret_probe.h"

#include <alloca.h>
#include <errno.h>
#include <malloc.h>
#include <openssl/sha.h>
#include <pthread.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <sstream>

#include "test_side.h"

#if defined(__SANITIZE_ADDRESS__)
#define QV_PROBE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_PROBE_ASAN 1
#endif
#endif

// Marks functions that read freed blocks and stack outside live objects, so the address sanitizer
// does not report those reads.
#define QV_PROBE_NO_ASAN __attribute__((no_sanitize_address))

#ifdef QV_PROBE_ASAN
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#else
extern "C" {
// glibc's own allocators, which the replacement functions at the end call without recursing into
// themselves.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t n, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
}
#endif

namespace qvtest {
namespace secrets {

namespace {

// ---- blocks of the test devices: an open-addressed set of addresses ----

constexpr size_t kSideSlots = size_t(1) << 20;
// Static storage, because the set is updated from inside malloc, where allocating would recurse; 0
// marks an empty slot.
uintptr_t g_sideBlocks[kSideSlots];
size_t g_sideCount = 0;
std::atomic<bool> g_sideFull{false};
// Spin lock taken by every insert and erase; frees may come from the fake transports' own threads.
std::atomic_flag g_sideLock = ATOMIC_FLAG_INIT;

class SideLock {
public:
    SideLock() {
        while (g_sideLock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~SideLock() { g_sideLock.clear(std::memory_order_release); }
};

size_t SideSlot(uintptr_t p) {
    // Drops the low four bits, multiplies, and keeps the top 20 bits of the product (64 - 44), one
    // index into the 2^20 slots.
    return static_cast<size_t>((p >> 4) * 0x9E3779B97F4A7C15ull >> 44) & (kSideSlots - 1);
}

void SideInsert(const volatile void* block) {
    const uintptr_t p = reinterpret_cast<uintptr_t>(block);
    // A null block is never recorded.
    if (p == 0) return;
    SideLock lock;
    // Stops at three quarters, 786432 entries; a block left out is searched at its free, and Run
    // then fails with a note that the table ran full.
    if (g_sideCount >= kSideSlots / 4 * 3) {
        g_sideFull = true;
        return;
    }
    size_t i = SideSlot(p);
    while (g_sideBlocks[i] != 0 && g_sideBlocks[i] != p) i = (i + 1) & (kSideSlots - 1);
    if (g_sideBlocks[i] == 0) ++g_sideCount;
    g_sideBlocks[i] = p;
}

// True when the block was the test devices'; it leaves the set.
bool SideErase(const volatile void* block) {
    const uintptr_t p = reinterpret_cast<uintptr_t>(block);
    SideLock lock;
    size_t i = SideSlot(p);
    while (g_sideBlocks[i] != 0 && g_sideBlocks[i] != p) i = (i + 1) & (kSideSlots - 1);
    // Not a test-device block: the caller goes on to search it.
    if (g_sideBlocks[i] == 0) return false;
    // Backward-shift deletion keeps every probe chain whole.
    size_t hole = i;
    for (size_t j = (i + 1) & (kSideSlots - 1); g_sideBlocks[j] != 0; j = (j + 1) & (kSideSlots - 1)) {
        const size_t home = SideSlot(g_sideBlocks[j]);
        // The entry at j may fill the hole only if its home slot is not cyclically in (hole, j].
        // Example: hole 5, j 7: home 6 stays, home 4 moves. With wrap, hole 1048574 and j 1: home
        // 1048570 moves, home 0 stays.
        const bool movable = hole <= j ? (home <= hole || home > j) : (home <= hole && home > j);
        if (movable) {
            g_sideBlocks[hole] = g_sideBlocks[j];
            hole = j;
        }
    }
    // The last slot an entry left, or the erased one if nothing moved.
    g_sideBlocks[hole] = 0;
    --g_sideCount;
    return true;
}

// ---- what is looked for ----

struct Window {
    // The 8 bytes found at one offset of a needle, with the index of that needle; ordered by value
    // alone for the binary search.
    uint64_t value;
    uint32_t needle;
    bool operator<(const Window& o) const { return value < o.value; }
};

struct Finding {
    bool stack;
    size_t size;    // of the block, or of the stack searched
    size_t offset;  // from the block's start, or below the caller's frame
    uint32_t needle;
};

// At most 64 findings are kept; the count runs on past that so Run can say how many more.
constexpr size_t kMaxFindings = 64;

// Set up before arming; the hooks only read it.
struct Watched {
    std::vector<Needle> needles;
    std::vector<Window> windows;  // sorted
    std::vector<uint8_t> filter;  // one bit per low 16 bits of a window
    std::vector<uint32_t> whole;  // needles matched as a whole (masked or short)
};

Watched* g_watched = nullptr;
std::atomic<bool> g_armed{false};
std::atomic<size_t> g_findingCount{0};
Finding g_findings[kMaxFindings];
// Frees searched since the last Run began.
std::atomic<size_t> g_searched{0};

constexpr size_t kWindow = 8;

// memcpy makes the unaligned 8-byte read well defined.
QV_PROBE_NO_ASAN uint64_t Load64(const unsigned char* p) {
    uint64_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

// With an empty mask every byte must match; a zero in the mask lets any byte stand at that place.
// The caller ensures bytes.size() bytes are readable at p.
QV_PROBE_NO_ASAN bool WholeAt(const Needle& n, const unsigned char* p) {
    for (size_t k = 0; k < n.bytes.size(); ++k)
        if ((n.mask.empty() || n.mask[k] != 0) && p[k] != n.bytes[k]) return false;
    return true;
}

// The first place in [p, p + size) that holds a watched needle.
QV_PROBE_NO_ASAN bool Search(const Watched& w, const unsigned char* p, size_t size, size_t* offset, uint32_t* needle) {
    for (size_t i = 0; i < size; ++i) {
        if (i + kWindow <= size && !w.windows.empty()) {
            const uint64_t v = Load64(p + i);
            const uint16_t low = static_cast<uint16_t>(v);
            // The prefilter bit for the window's low 16 bits lets most offsets skip the binary
            // search.
            if (w.filter[low >> 3] & (1u << (low & 7))) {
                auto it = std::lower_bound(w.windows.begin(), w.windows.end(), Window{v, 0});
                if (it != w.windows.end() && it->value == v) {
                    *offset = i;
                    *needle = it->needle;
                    return true;
                }
            }
        }
        for (uint32_t k : w.whole) {
            const Needle& n = w.needles[k];
            if (i + n.bytes.size() <= size && WholeAt(n, p + i)) {
                *offset = i;
                *needle = k;
                return true;
            }
        }
    }
    return false;
}

void Record(bool stack, size_t size, size_t offset, uint32_t needle) {
    // fetch_add keeps slots distinct across threads freeing at once.
    const size_t at = g_findingCount.fetch_add(1);
    if (at < kMaxFindings) g_findings[at] = Finding{stack, size, offset, needle};
}

QV_PROBE_NO_ASAN void OnFree(void* block, size_t size) {
    if (block == nullptr) return;
    // The side set is updated first, armed or not, so a test-device block leaves it at every free;
    // only blocks that were not the test devices' are searched.
    if (!SideErase(block) && g_armed.load(std::memory_order_acquire) && g_watched != nullptr) {
        g_searched.fetch_add(1);
        size_t offset = 0;
        uint32_t needle = 0;
        if (Search(*g_watched, static_cast<const unsigned char*>(block), size, &offset, &needle)) {
            Record(false, size, offset, needle);
        }
    }
    // No later block shows what this one held.
    memset(block, 0, size);
}

void OnAlloc(const volatile void* block) {
    // Only blocks allocated inside a test-side scope are recorded.
    if (block != nullptr && InTestSide()) SideInsert(block);
}

// ---- the dead stack ----

constexpr size_t kStackDepth = 512 * 1024;
// 512 KiB below the caller are searched, but never the lowest 64 KiB of the thread's stack.
constexpr size_t kStackMargin = 64 * 1024;

// Lowest address of the calling thread's stack.
uintptr_t StackFloor() {
    pthread_attr_t attr;
    void* addr = nullptr;
    size_t size = 0;
    // 0 tells SearchDeadStack that no floor is known.
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return reinterpret_cast<uintptr_t>(addr);
}

// Zeros the stack below the caller's frame (and maps it).
__attribute__((noinline)) void ClearDeadStack() {
    // A 576 KiB local: explicit_bzero keeps the zeroing from being dropped, and writing it touches
    // every page so the later read finds them mapped.
    unsigned char area[kStackDepth + kStackMargin];
    explicit_bzero(area, sizeof(area));
    __asm__ volatile("" : : "r"(area) : "memory");
}

__attribute__((noinline)) QV_PROBE_NO_ASAN void SearchRange(const unsigned char* low, size_t size) {
    size_t offset = 0;
    uint32_t needle = 0;
    const unsigned char* p = low;
    size_t left = size;
    while (left > 0 && Search(*g_watched, p, left, &offset, &needle)) {
        // The offset reported is the distance from the range's top: a match starting 100 bytes
        // below low + size reports 100.
        Record(true, size, static_cast<size_t>(low + size - (p + offset)), needle);
        // One finding for a run of the secret.
        const size_t skip = offset + kWindow < left ? offset + kWindow : left;
        p += skip;
        left -= skip;
    }
}

// Searches the stack below this frame (what the caller's last call left
// there); the search itself runs below that area, so that its own frames
// hold nothing of it.
__attribute__((noinline)) QV_PROBE_NO_ASAN void SearchDeadStack(uintptr_t floor) {
    uintptr_t top;
#if defined(__x86_64__)
    // The current stack pointer: the top of the area the caller's last call used.
    __asm__ volatile("mov %%rsp, %0" : "=r"(top));
#elif defined(__aarch64__)
    __asm__ volatile("mov %0, sp" : "=r"(top));
#else
    top = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) - 256;
#endif
    // Moves the stack pointer below the whole area, so SearchRange's frames lie under it and do
    // not overwrite what is searched.
    void* below = alloca(kStackDepth + kStackMargin);
    __asm__ volatile("" : : "r"(below) : "memory");
    uintptr_t low = top - kStackDepth;
    // Keeps the search above the floor plus margin; with no known floor it is not clamped.
    if (floor != 0 && low < floor + kStackMargin) low = floor + kStackMargin;
    SearchRange(reinterpret_cast<const unsigned char*>(low), top - low);
}

#ifdef QV_PROBE_ASAN
void AsanMallocHook(const volatile void* block, size_t) {
    OnAlloc(block);
}
QV_PROBE_NO_ASAN void AsanFreeHook(const volatile void* block) {
    void* p = const_cast<void*>(block);
    // The sanitizer gives the block's allocated size, which the free hook does not receive.
    OnFree(p, __sanitizer_get_allocated_size(block));
}
struct InstallHooks {
    InstallHooks() { __sanitizer_install_malloc_and_free_hooks(AsanMallocHook, AsanFreeHook); }
} g_installHooks;
#endif

// Two lowercase hex digits for each of the first n bytes, at most the whole input.
std::string Hex(const Bytes& b, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < b.size() && i < n; ++i) {
        s += kDigits[b[i] >> 4];
        s += kDigits[b[i] & 15];
    }
    return s;
}

}  // namespace

Needle Pattern(std::string what, Bytes bytes, Bytes mask) {
    return Needle{std::move(what), std::move(bytes), std::move(mask)};
}

// SHA-256 of seed and a block counter, block after block: bytes that no
// code computes by chance.
Bytes Marker(size_t n, uint32_t seed) {
    Bytes b;
    for (uint32_t counter = 0; b.size() < n; ++counter) {
        const uint32_t in[2] = {seed, counter};
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(in), sizeof(in), digest);
        b.insert(b.end(), digest, digest + sizeof(digest));
    }
    b.resize(n);
    return b;
}

Bytes MarkerText(size_t n, uint32_t seed) {
    static const char kChars[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghjkmnpqrstuvwxyz23456789";
    Bytes b = Marker(n, seed);
    // Each byte picks a character by its value modulo the alphabet's length, the array's size less
    // its terminating NUL.
    for (uint8_t& c : b) c = static_cast<uint8_t>(kChars[c % (sizeof(kChars) - 1)]);
    return b;
}

SecretProbe::SecretProbe() {
    // Replaces the global index; the prefilter is 65536 bits, 8192 zeroed bytes.
    g_watched = new Watched();
    g_watched->filter.assign(65536 / 8, 0);
}

SecretProbe::~SecretProbe() {
    // Disarmed before the index is deleted, so no hook reads it afterwards.
    g_armed = false;
    delete g_watched;
    g_watched = nullptr;
}

void SecretProbe::Watch(const Needle& needle) {
    Watched& w = *g_watched;
    const uint32_t index = static_cast<uint32_t>(w.needles.size());
    w.needles.push_back(needle);
    // Masked needles and needles shorter than 8 bytes go whole: a 7-byte copy of a key is found
    // only when it is watched as a needle of its own.
    if (!needle.mask.empty() || needle.bytes.size() < kWindow) {
        w.whole.push_back(index);
        return;
    }
    // A 16-byte needle gives up to 9 windows, one per starting offset, so any 8 consecutive bytes
    // of it are found.
    for (size_t i = 0; i + kWindow <= needle.bytes.size(); ++i) {
        const uint64_t v = Load64(needle.bytes.data() + i);
        // A run of one byte value says nothing.
        if (std::all_of(needle.bytes.begin() + i, needle.bytes.begin() + i + kWindow,
                        [&](uint8_t c) { return c == needle.bytes[i]; }))
            continue;
        w.windows.push_back(Window{v, index});
        const uint16_t low = static_cast<uint16_t>(v);
        w.filter[low >> 3] |= static_cast<uint8_t>(1u << (low & 7));
    }
    // Sorted after each Watch so Search can binary-search every needle added so far.
    std::sort(w.windows.begin(), w.windows.end());
}

::testing::AssertionResult SecretProbe::Run(const std::function<void()>& op, const std::function<void()>& after) {
    // The full-table flag is not reset, so once set every later Run fails.
    g_findingCount = 0;
    g_searched = 0;
    const uintptr_t floor = StackFloor();
    // Zeroed before the call, so a later stack finding comes from what the call left.
    ClearDeadStack();
    g_armed.store(true, std::memory_order_release);
    op();
    // Searched straight after the call, before the second function's frames can overwrite that
    // area.
    SearchDeadStack(floor);
    // Runs while still armed, so the frees it makes are searched too.
    if (after) after();
    g_armed.store(false, std::memory_order_release);

    const size_t count = g_findingCount.load();
    // Passes only with no findings and no block left out of the side set.
    if (count == 0 && !g_sideFull) return ::testing::AssertionSuccess();
    std::ostringstream out;
    if (g_sideFull) out << "the probe's table of test-device blocks ran full\n";
    for (size_t i = 0; i < count && i < kMaxFindings; ++i) {
        const Finding& f = g_findings[i];
        const Needle& n = g_watched->needles[f.needle];
        if (f.stack) out << "dead stack, " << f.offset << " bytes below the caller";
        else out << "freed block of " << f.size << " bytes, at " << f.offset;
        out << ": " << n.what << " (" << Hex(n.bytes, 8) << "...)\n";
    }
    if (count > kMaxFindings) out << "... " << count - kMaxFindings << " more\n";
    return ::testing::AssertionFailure() << out.str();
}

// Counts the frees searched during the last Run.
size_t SecretProbe::BlocksSearched() const {
    return g_searched.load();
}

// The same search over any memory, without recording a finding.
bool SecretProbe::Holds(const void* p, size_t n) const {
    size_t offset = 0;
    uint32_t needle = 0;
    return Search(*g_watched, static_cast<const unsigned char*>(p), n, &offset, &needle);
}

}  // namespace secrets
}  // namespace qvtest

#ifndef QV_PROBE_ASAN
// This executable's allocation functions: the C library's, with the probe's
// look at every block freed and a note of the blocks the test devices take.
// realloc always moves to a new block, as the sanitizer's does, and the old
// block is freed here like any other (the C library's realloc and
// reallocarray would release it unseen).
extern "C" {
void* malloc(size_t size) {
    void* p = __libc_malloc(size);
    qvtest::secrets::OnAlloc(p);
    return p;
}
void* calloc(size_t n, size_t size) {
    void* p = __libc_calloc(n, size);
    qvtest::secrets::OnAlloc(p);
    return p;
}
void free(void* p) {
    if (p == nullptr) return;
    // The block is searched and zeroed at its usable size before glibc gets it back.
    qvtest::secrets::OnFree(p, malloc_usable_size(p));
    __libc_free(p);
}
void* realloc(void* old, size_t size) {
    // A null block is a plain malloc, and a zero size a plain free that returns null.
    if (old == nullptr) return malloc(size);
    if (size == 0) {
        free(old);
        return nullptr;
    }
    void* p = malloc(size);
    // On failure the old block stays untouched and allocated.
    if (p == nullptr) return nullptr;
    const size_t oldSize = malloc_usable_size(old);
    memcpy(p, old, oldSize < size ? oldSize : size);
    free(old);
    return p;
}
void* reallocarray(void* old, size_t n, size_t size) {
    size_t bytes = 0;
    // A product that overflows fails with ENOMEM before any allocation.
    if (__builtin_mul_overflow(n, size, &bytes)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(old, bytes);
}
void* memalign(size_t alignment, size_t size) {
    void* p = __libc_memalign(alignment, size);
    qvtest::secrets::OnAlloc(p);
    return p;
}
void* aligned_alloc(size_t alignment, size_t size) {
    // Through memalign, so the block is recorded like any other.
    return memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    // Alignment must be a power of two and a multiple of the pointer size; on any failure *out is
    // left as it was.
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
}
#endif
