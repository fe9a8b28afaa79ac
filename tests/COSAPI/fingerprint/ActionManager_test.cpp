// The delayed action manager: types, superseding, deadlines, owners.
#include "COSAPI/fingerprint/ActionManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "COSAPI/COSCommon.h"
#include "action_clock.h"
#include "wait_util.h"

namespace {

using Clock = std::chrono::steady_clock;
using Type = ActionManager::ActionType;
using fptest::HeldActionClock;

// All tests share this one instance, so each must leave nothing pending; they end with their
// callbacks run or dropped.
ActionManager& Manager() {
    return ActionManager::instance();
}

// Long enough for any waiting thread to have looked at its deadline (a
// dropped callback that ran anyway would have run by then).
void WaitOutSteps(int steps = 2) {
    // kStepMs times steps plus a 100 ms margin; with the default 2 that is two step lengths and a
    // tenth of a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(ActionManager::kStepMs * steps + 100));
}

// The action captures this, so the Counter must outlive any callback still waiting that holds it.
struct Counter {
    std::atomic<int> runs{0};
    std::function<void()> action() {
        return [this] { runs++; };
    }
};

}  // namespace

TEST(ActionManager, TypesOtherThanLedStartAndStopAreRefused) {
    HeldActionClock clock;
    Counter kept;
    uint32_t id = 0;
    // A kept callback is registered first, so the refused calls can be shown to leave it waiting.
    ASSERT_EQ(Manager().start_new_action(ActionManager::ACTION_LED_STOP, 10, kept.action(), id), 0u);
    struct Case {
        uint32_t type;
        uint32_t code;
    };
    // Types 0 and 3 are neither LED start nor LED stop and are refused with ARGUMENTBAD.
    for (const Case& c : {Case{0, COSRet::ARGUMENTBAD}, Case{3, COSRet::ARGUMENTBAD}}) {
        Counter refused;
        // A sentinel value that a refused call must leave as it was.
        uint32_t other = 0xABCD;
        EXPECT_EQ(Manager().start_new_action(static_cast<Type>(c.type), 10, refused.action(), other), c.code);
        EXPECT_EQ(other, 0xABCDu) << "no id written";
        EXPECT_EQ(Manager().pending(), 1u) << "the waiting callback stays registered";
    }
    // Advancing the held clock by exactly the delay of 10 makes the kept callback due.
    clock.Advance(10);
    EXPECT_TRUE(qvtest::WaitFor([&] { return kept.runs == 1 && Manager().pending() == 0; }))
        << "a callback that ran is removed";
}

TEST(ActionManager, ANewerCallbackSupersedesTheWaitingOne) {
    HeldActionClock clock;
    Counter first, second;
    uint32_t id1 = 0, id2 = 0;
    constexpr uint64_t kFirstDelayMs = 2000;
    ASSERT_EQ(Manager().start_new_action(ActionManager::ACTION_LED_START, kFirstDelayMs, first.action(), id1), 0u);
    // The second start, of the other type and a shorter delay, replaces the first, which is why
    // only one stays pending.
    ASSERT_EQ(Manager().start_new_action(ActionManager::ACTION_LED_STOP, 10, second.action(), id2), 0u);
    EXPECT_NE(id1, id2);
    EXPECT_EQ(Manager().pending(), 1u);
    // Past both deadlines: the first has been dropped, not run.
    clock.Advance(kFirstDelayMs);
    ASSERT_TRUE(qvtest::WaitFor([&] { return second.runs == 1 && Manager().pending() == 0; }));
    WaitOutSteps();
    EXPECT_EQ(first.runs, 0) << "the dropped callback never runs";
    EXPECT_EQ(second.runs, 1);
}

TEST(ActionManager, ACallbackRunsNotBeforeItsDeadline) {
    struct Case {
        uint64_t delayMs;
    };
    // No held clock here, so the manager runs on real time and the measured wait can be held
    // against the delay.
    for (const Case& c : {Case{0}, Case{600}}) {
        SCOPED_TRACE(c.delayMs);
        std::atomic<bool> ran{false};
        Clock::time_point at;
        uint32_t id = 0;
        const Clock::time_point started = Clock::now();
        ASSERT_EQ(Manager().start_new_action(
                      ActionManager::ACTION_LED_STOP, c.delayMs,
                      [&] {
                          at = Clock::now();
                          ran = true;
                      },
                      id),
                  0u);
        ASSERT_TRUE(qvtest::WaitFor([&] { return ran.load(); }));
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(at - started).count();
        // A delay of 0 still waits one step.
        EXPECT_GE(waited, static_cast<long>(std::max<uint64_t>(c.delayMs, ActionManager::kStepMs)));
    }
}

TEST(ActionManager, AnEmptyCallbackIsWaitedOutAndRemoved) {
    HeldActionClock clock;
    uint32_t id = 0;
    // A null callback is accepted and holds its place until its deadline even though there is
    // nothing to run.
    ASSERT_EQ(Manager().start_new_action(ActionManager::ACTION_LED_START, 10, nullptr, id), 0u);
    WaitOutSteps();
    EXPECT_EQ(Manager().pending(), 1u) << "not due while the manager's clock stands";
    EXPECT_TRUE(clock.RunOut(10));
}

TEST(ActionManager, AnOwnerDropsOnlyItsOwnCallbacks) {
    HeldActionClock clock;
    // Owners are told apart by address, so two ints give two distinct owners.
    int ownerA = 0, ownerB = 0;
    Counter a;
    uint32_t id = 0;
    ASSERT_EQ(Manager().start_new_action(ActionManager::ACTION_LED_START, 10, a.action(), id, &ownerA), 0u);
    // ownerB owns nothing, so dropping it leaves A's callback pending.
    Manager().drop_actions(&ownerB);
    EXPECT_EQ(Manager().pending(), 1u);
    Manager().drop_actions(&ownerA);
    EXPECT_EQ(Manager().pending(), 0u);
    clock.Advance(10);
    WaitOutSteps();
    // Dropped before its deadline, the callback never runs even after the clock passes it.
    EXPECT_EQ(a.runs, 0);
}

TEST(ActionManager, DroppingWaitsForARunningCallbackOfTheOwner) {
    int owner = 0;
    std::atomic<bool> started{false}, released{false}, finished{false};
    uint32_t id = 0;
    // The callback runs until the test lets it go (bounded, so that a drop
    // that wrongly waits fails instead of hanging), then a little longer.
    ASSERT_EQ(Manager().start_new_action(
                  ActionManager::ACTION_LED_STOP, 0,
                  [&] {
                      started = true;
                      (void)qvtest::WaitFor([&] { return released.load(); });
                      // The extra 300 ms keeps finished false a while after release, so a drop
                      // that returned without waiting would see it false.
                      std::this_thread::sleep_for(std::chrono::milliseconds(300));
                      finished = true;
                  },
                  id, &owner),
              0u);
    ASSERT_TRUE(qvtest::WaitFor([&] { return started.load(); }));
    // Another owner does not wait.
    int other = 0;
    Manager().drop_actions(&other);
    EXPECT_FALSE(finished);
    released = true;
    // Released only now; this drop must block until the callback sets finished.
    Manager().drop_actions(&owner);
    EXPECT_TRUE(finished) << "drop returns only after the running callback ended";
}

TEST(ActionManager, ACallbackMayDropItsOwnOwnerAndStartAnother) {
    int owner = 0;
    Counter next;
    std::atomic<bool> done{false};
    uint32_t id = 0;
    ASSERT_EQ(Manager().start_new_action(
                  ActionManager::ACTION_LED_START, 0,
                  [&] {
                      // A drop that waited for its own running callback would never return; the
                      // test needs done to be set and the next action to run.
                      Manager().drop_actions(&owner);
                      uint32_t inner = 0;
                      (void)Manager().start_new_action(ActionManager::ACTION_LED_STOP, 0, next.action(), inner);
                      done = true;
                  },
                  id, &owner),
              0u);
    ASSERT_TRUE(qvtest::WaitFor([&] { return done && next.runs == 1; }));
}
