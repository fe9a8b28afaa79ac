/*
 * Exercises the named mutexes behind CommUtil_Mutex_Init, Lock, Unlock and Destroy. Init with a
 * name already registered returns the same handle and takes one more reference. Destroy drops a
 * reference, and only the last one destroys, refusing while the mutex is held. The mutex is
 * recursive and owned by the locking thread. Death tests run in a fresh child process to check
 * that concurrent first use yields one mutex and that mutexes keep working while the process
 * exits, and a global object does the same during static destruction.
 */
#include "COSAPI/DeviceIo/CommUtility/CommMutex.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"

namespace {

// Used from this executable's exit-time destruction, whatever order the
// static objects of the process are torn down in.
struct ExitTimeUser {
    // Handle made at static initialisation and used again from the destructor while the process
    // tears down.
    void* handle = nullptr;
    ExitTimeUser() { CommUtil_Mutex_Init("exit_time_user", &handle); }
    // A failure here exits with code 97, since no test framework is left to report it; _exit stops
    // any further teardown.
    ~ExitTimeUser() {
        if (CommUtil_Mutex_Lock(handle) != 0 || CommUtil_Mutex_Unlock(handle) != 0 ||
            CommUtil_Mutex_Destroy(handle) != 0)
            _exit(97);
    }
} g_exitTimeUser;

TEST(CommMutexTest, SameNameGivesOneHandleUntilLastDestroy) {
    void* h1 = nullptr;
    void* h2 = nullptr;
    ASSERT_EQ(0u, CommUtil_Mutex_Init("op_mutex_/dev/ttyS0", &h1));
    ASSERT_EQ(0u, CommUtil_Mutex_Init("op_mutex_/dev/ttyS0", &h2));
    // Both Inits return the same handle, so the first Destroy only drops one reference.
    EXPECT_EQ(h1, h2);

    ASSERT_EQ(0u, CommUtil_Mutex_Destroy(h1));
    EXPECT_EQ(0u, CommUtil_Mutex_Lock(h2));  // one holder left: still works
    EXPECT_EQ(0u, CommUtil_Mutex_Unlock(h2));
    ASSERT_EQ(0u, CommUtil_Mutex_Destroy(h2));

    // A new creation is a fresh record with a count of 1: its first destroy
    // really destroys, and refuses while the mutex is held.
    void* h3 = nullptr;
    ASSERT_EQ(0u, CommUtil_Mutex_Init("op_mutex_/dev/ttyS0", &h3));
    ASSERT_EQ(0u, CommUtil_Mutex_Lock(h3));
    // Held by this thread, so the destroy that would drop the last reference is refused.
    EXPECT_EQ(CommUtilRet::MUTEX_DESTROY_FAIL, CommUtil_Mutex_Destroy(h3));
    // The failed destroy left the record whole: it still locks, and a later
    // destroy tries again.
    ASSERT_EQ(0u, CommUtil_Mutex_Unlock(h3));
    ASSERT_EQ(0u, CommUtil_Mutex_Lock(h3));
    ASSERT_EQ(0u, CommUtil_Mutex_Unlock(h3));
    EXPECT_EQ(0u, CommUtil_Mutex_Destroy(h3));
}

// Names of up to 4095 characters are accepted and 4096 are rejected; an empty name is accepted, a
// null name or handle pointer is not.
TEST(CommMutexTest, ArgumentsAreChecked) {
    void* h = nullptr;
    const struct {
        const char* what;
        std::string name;
        bool nullName;
        bool nullHandle;
        uint32_t expected;
    } cases[] = {
        {"4095 characters", std::string(4095, 'n'), false, false, 0},
        {"4096 characters", std::string(4096, 'n'), false, false, CommUtilRet::ARGUMENTBAD},
        {"empty name", "", false, false, 0},
        {"null name", "", true, false, CommUtilRet::ARGUMENTBAD},
        {"null handle pointer", "x", false, true, CommUtilRet::ARGUMENTBAD},
    };
    for (const auto& c : cases) {
        h = nullptr;
        uint32_t ret = CommUtil_Mutex_Init(c.nullName ? nullptr : c.name.c_str(), c.nullHandle ? nullptr : &h);
        EXPECT_EQ(c.expected, ret) << c.what;
        // Only a successful Init hands out a handle, and each one is destroyed again so the next
        // case starts with no references to that name.
        if (ret == 0) {
            EXPECT_NE(nullptr, h) << c.what;
            EXPECT_EQ(0u, CommUtil_Mutex_Destroy(h)) << c.what;
        }
    }
    EXPECT_EQ(CommUtilRet::ARGUMENTBAD, CommUtil_Mutex_Lock(nullptr));
    EXPECT_EQ(CommUtilRet::ARGUMENTBAD, CommUtil_Mutex_Unlock(nullptr));
    EXPECT_EQ(CommUtilRet::ARGUMENTBAD, CommUtil_Mutex_Destroy(nullptr));
}

// The main thread locks twice; the other thread must stay blocked until both levels are released.
TEST(CommMutexTest, RecursiveLockHoldsOffOtherThreadUntilFullyUnlocked) {
    void* h = nullptr;
    ASSERT_EQ(0u, CommUtil_Mutex_Init("recursive_two_threads", &h));
    ASSERT_EQ(0u, CommUtil_Mutex_Lock(h));
    ASSERT_EQ(0u, CommUtil_Mutex_Lock(h));

    std::atomic<bool> started{false};
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        started = true;
        EXPECT_EQ(0u, CommUtil_Mutex_Lock(h));
        acquired = true;
        EXPECT_EQ(0u, CommUtil_Mutex_Unlock(h));
    });
    while (!started) std::this_thread::yield();

    CommUtil_Sleep(50);  // give the other thread every chance to get in wrongly
    EXPECT_FALSE(acquired);
    ASSERT_EQ(0u, CommUtil_Mutex_Unlock(h));
    CommUtil_Sleep(50);
    EXPECT_FALSE(acquired) << "one lock level is still held";
    ASSERT_EQ(0u, CommUtil_Mutex_Unlock(h));
    other.join();
    EXPECT_TRUE(acquired);
    EXPECT_EQ(0u, CommUtil_Mutex_Destroy(h));
}

// Unlock from a thread that does not hold the mutex fails and leaves it with its owner, which can
// still unlock it.
TEST(CommMutexTest, UnlockByNonOwnerFails) {
    void* h = nullptr;
    ASSERT_EQ(0u, CommUtil_Mutex_Init("non_owner_unlock", &h));
    ASSERT_EQ(0u, CommUtil_Mutex_Lock(h));
    uint32_t ret = 0;
    std::thread([&] { ret = CommUtil_Mutex_Unlock(h); }).join();
    EXPECT_EQ(CommUtilRet::MUTEX_UNLOCK_FAIL, ret);
    EXPECT_EQ(0u, CommUtil_Mutex_Unlock(h));
    EXPECT_EQ(0u, CommUtil_Mutex_Destroy(h));
}

// Every thread uses the same name and so shares one mutex; the read-then-write of counter loses
// increments unless the mutex serialises it, and the total must be 4 × 2000 = 8000.
TEST(CommMutexTest, SharedNameSerialisesThreads) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++) {
        threads.emplace_back([&] {
            void* h = nullptr;
            ASSERT_EQ(0u, CommUtil_Mutex_Init("SerialComm_Lock_/dev/ttyQV9", &h));
            for (int n = 0; n < kRounds; n++) {
                CommUtil_Mutex_Lock(h);
                long v = counter;
                counter = v + 1;
                CommUtil_Mutex_Unlock(h);
            }
            EXPECT_EQ(0u, CommUtil_Mutex_Destroy(h));
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(kThreads * kRounds, counter);
}

// getInstance returns the same object on each call, and getTickCount must exceed 1600000000000,
// which a count starting near zero at process start would not.
TEST(CommMutexTest, MembersBesideTheRegistry) {
    CommMutex* m = CommMutex::getInstance();
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(m, CommMutex::getInstance());
    EXPECT_EQ(0u, m->sleepBusy(0));
    EXPECT_EQ(0u, m->sleepBusy(1000));
    EXPECT_EQ(0u, m->sleep(1));
    EXPECT_GT(m->getTickCount(), 1600000000000ull);
}

class CommMutexFreshProcessTest : public ::testing::Test {
protected:
    // The threadsafe style re-runs the test binary for the child, so the child starts with fresh
    // static state and its first Init call is the first of the process.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The first calls of the process, from many threads at once, share one
// registry and so one mutex.
TEST_F(CommMutexFreshProcessTest, ConcurrentFirstUseYieldsOneMutex) {
    // The child exits 0 only if all 16 threads got the same non-null handle; code 2 marks a failed
    // Init and 3 a differing handle.
    EXPECT_EXIT(
        {
            constexpr int kThreads = 16;
            std::vector<void*> handles(kThreads, nullptr);
            std::mutex m;
            std::condition_variable cv;
            bool go = false;
            std::vector<std::thread> threads;
            for (int i = 0; i < kThreads; i++) {
                // Each thread waits on go, so all 16 call Init at nearly the same moment.
                threads.emplace_back([&, i] {
                    {
                        std::unique_lock<std::mutex> lock(m);
                        cv.wait(lock, [&] { return go; });
                    }
                    if (CommUtil_Mutex_Init("first_use", &handles[i]) != 0) _exit(2);
                });
            }
            {
                std::lock_guard<std::mutex> lock(m);
                go = true;
            }
            cv.notify_all();
            for (auto& t : threads) t.join();
            for (void* h : handles)
                if (h == nullptr || h != handles[0]) _exit(3);
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Created in the child and used from the atexit handler below.
void* g_exitHandle = nullptr;

// Each step exits with its own code, 4 to 8, so a failure shows which call broke during exit.
void UseNamedMutexesAtExit() {
    if (CommUtil_Mutex_Lock(g_exitHandle) != 0) _exit(4);
    if (CommUtil_Mutex_Unlock(g_exitHandle) != 0) _exit(5);
    if (CommUtil_Mutex_Destroy(g_exitHandle) != 0) _exit(6);
    void* h = nullptr;
    if (CommUtil_Mutex_Init("connect_mutex_at_exit", &h) != 0) _exit(7);
    if (CommUtil_Mutex_Destroy(h) != 0) _exit(8);
}

// Exit-time code (clean-up handlers, a thread that is never joined) keeps
// using named mutexes while the process goes down.
TEST_F(CommMutexFreshProcessTest, NamedMutexesStayUsableDuringExit) {
    // While exit() runs the atexit handler and static destructors, a detached thread keeps
    // locking, creating and destroying mutexes; any failure gives a code of 9 to 12 instead of 0.
    EXPECT_EXIT(
        {
            if (CommUtil_Mutex_Init("op_mutex_at_exit", &g_exitHandle) != 0) _exit(9);
            std::atexit(UseNamedMutexesAtExit);
            std::atomic<bool> running{false};
            std::thread([&running] {
                void* h = nullptr;
                if (CommUtil_Mutex_Init("monitor_at_exit", &h) != 0) _exit(10);
                running = true;
                for (;;) {
                    if (CommUtil_Mutex_Lock(h) != 0 || CommUtil_Mutex_Unlock(h) != 0) _exit(11);
                    void* t = nullptr;
                    if (CommUtil_Mutex_Init("monitor_tmp", &t) != 0 || CommUtil_Mutex_Destroy(t) != 0) _exit(12);
                }
            }).detach();
            while (!running) std::this_thread::yield();
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
