// The worker component on a scripted link: the enroll mailbox, the verify
// result, the in-progress set, failures, the stop of a worker that polls
// without end, and the lone abort.
#include "COSAPI/fingerprint/SModuleWorkers.h"

#include "COSAPI/fingerprint/SModuleExchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "wait_util.h"

namespace {

// One scripted answer: a transfer code, else a status byte and data.
struct Answer {
    uint32_t transfer;
    uint8_t status;
    std::vector<unsigned char> data;
};

Answer Status(uint8_t status, std::vector<unsigned char> data = {}) {
    return Answer{COSRet::OK, status, std::move(data)};
}
Answer Failure(uint32_t code) {
    return Answer{code, 0, {}};
}

// A link whose exchanges take the scripted answers in order, each only when
// the test lets one more through; with the script used up it answers the
// waiting state (E0).
class ScriptedLink : public SModuleWorkerLink {
public:
    uint32_t ready() const override { return COSRet::OK; }

    uint32_t exchange(void*, const _cosDeviceContext*, const CmdSet_SModule& command, CmdSet_SModule* reply,
                      uint32_t writeDelayMs) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_entered;
        m_cv.notify_all();
        m_cv.wait(lock, [&] { return m_allowed > 0 || m_free; });
        if (m_allowed > 0) --m_allowed;
        m_commands.push_back(command.m_cmd);
        m_writeDelays.push_back(writeDelayMs);
        Answer a = m_script.empty() ? Status(0xE0) : m_script.front();
        if (!m_script.empty()) m_script.pop_front();
        ++m_done;
        m_cv.notify_all();
        if (a.transfer != COSRet::OK) return a.transfer;
        reply->m_status = a.status;
        if (reply->m_inData != nullptr && !a.data.empty()) std::copy(a.data.begin(), a.data.end(), reply->m_inData);
        reply->m_inDataLen = a.data.size();
        return COSRet::OK;
    }

    uint32_t writeAlone(void*, const _cosDeviceContext*, const CmdSet_SModule& command) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_throwOnAlone) {
            m_throwOnAlone = false;
            throw std::bad_alloc();
        }
        if (m_holdAloneMs > 0) {
            // A write that takes its time to reach the link: which exchanges
            // begin meanwhile?
            const int entered = m_entered;
            m_insideAlone = true;
            m_cv.notify_all();
            m_cv.wait_for(lock, std::chrono::milliseconds(m_holdAloneMs), [&] { return m_entered != entered; });
            m_enteredDuringAlone += m_entered - entered;
            m_holdAloneMs = 0;
        }
        m_alone.push_back(command.m_cmd);
        m_free = true;  // a stopped worker may finish its exchange
        m_cv.notify_all();
        return COSRet::OK;
    }

    void Script(std::vector<Answer> answers) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_script.insert(m_script.end(), answers.begin(), answers.end());
    }
    // Lets n more exchanges through and waits until they are done.
    void Allow(int n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        const int target = m_done + n;
        m_allowed += n;
        m_cv.notify_all();
        m_cv.wait(lock, [&] { return m_done >= target; });
    }
    // Waits until n exchanges have begun (let through or not).
    bool WaitEntered(int n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(qvtest::kDefaultWaitMs), [&] { return m_entered >= n; });
    }
    // The next lone write takes ms before it is written (unless an exchange
    // begins meanwhile); WaitInsideAlone waits until it has begun.
    void HoldAlone(int ms) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holdAloneMs = ms;
    }
    // The next lone write throws before anything is written.
    void ThrowOnAlone() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_throwOnAlone = true;
    }
    bool WaitInsideAlone() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(qvtest::kDefaultWaitMs), [&] { return m_insideAlone; });
    }
    int EnteredDuringAlone() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_enteredDuringAlone;
    }
    void Free() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_free = true;
        m_cv.notify_all();
    }
    std::vector<uint8_t> Commands() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_commands;
    }
    std::vector<uint8_t> Alone() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_alone;
    }
    std::vector<uint32_t> WriteDelays() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_writeDelays;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Answer> m_script;
    int m_allowed = 0;
    int m_done = 0;
    int m_entered = 0;
    int m_holdAloneMs = 0;
    bool m_insideAlone = false;
    bool m_throwOnAlone = false;
    int m_enteredDuringAlone = 0;
    bool m_free = false;
    std::vector<uint8_t> m_commands;
    std::vector<uint8_t> m_alone;
    std::vector<uint32_t> m_writeDelays;
};

class WorkersTest : public ::testing::Test {
protected:
    uint32_t SendEnroll() {
        const unsigned char data[5] = {0, 1, 3, 0, 0};
        link.Script({Status(0x00)});
        std::thread allow([&] { link.Allow(1); });
        const uint32_t ret = workers.sendEnrollStart(nullptr, nullptr, 0x31, data, sizeof(data));
        allow.join();
        return ret;
    }

    ScriptedLink link;
    SModuleWorkers workers{link, SModuleWorkerTiming{0, 0, 128}};
};

TEST(SModuleWorkersRules, InProgressSet) {
    const uint32_t inProgress[] = {COSRet::DEV_WAITING,
                                   COSRet::DEV_FP_NO_FINGER,
                                   COSRet::DEV_FP_NOT_FULL_FINGER,
                                   COSRet::DEV_FP_BAD_IMAGE,
                                   COSRet::DEV_FP_REDUNDANT,
                                   COSRet::DEV_FP_GOOD_FINGER,
                                   COSRet::DEV_FP_WAIT_FINGEROFF,
                                   COSRet::DEV_FP_NOT_FULL_FINGER_ACCEPT,
                                   COSRet::DEV_FP_SIMILAR,
                                   COSRet::DEV_FP_MULTI_FINGER};
    for (uint32_t c : inProgress) EXPECT_TRUE(SModuleWorkers::inProgress(c)) << std::hex << c;
    for (uint32_t c : {0u, 0x8000001Eu, 0x80000029u, 0x8000000Fu, 0x8000001Au, 0x80000021u})
        EXPECT_FALSE(SModuleWorkers::inProgress(c)) << std::hex << c;
}

TEST(SModuleWorkersRules, MatchAnswer) {
    const unsigned char four[] = {0x01, 0x02, 0x03, 0x04, 0x05};
    uint16_t slot = 7;
    uint16_t score = 7;
    ASSERT_EQ(SModule_ReadMatch(four, 4, &slot, &score), COSRet::OK);
    EXPECT_EQ(slot, 0x0102);
    EXPECT_EQ(score, 0x0304);
    slot = score = 7;
    EXPECT_EQ(SModule_ReadMatch(four, 3, &slot, &score), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(SModule_ReadMatch(nullptr, 4, &slot, &score), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(slot, 7);
    EXPECT_EQ(score, 7);
}

// The mailbox holds the newest status until it is collected once.
TEST_F(WorkersTest, EnrollMailbox) {
    EXPECT_EQ(workers.takeEnrollStatus(), COSRet::DEV_WAITING) << "before any start";
    ASSERT_EQ(SendEnroll(), COSRet::OK);
    ASSERT_EQ(workers.runEnroll(nullptr, nullptr), COSRet::OK);
    link.Script({Status(0xE4), Status(0xE5), Status(0xE4), Status(0xE1)});
    link.Allow(1);
    ASSERT_TRUE(qvtest::WaitFor([&] { return workers.takeEnrollStatus() == COSRet::DEV_FP_GOOD_FINGER; }));
    EXPECT_EQ(workers.takeEnrollStatus(), COSRet::DEV_WAITING) << "collected once";
    link.Allow(3);  // redundant, good, done: each replaces the one before

    ASSERT_TRUE(qvtest::WaitFor([&] { return !workers.enrollRunning(); }));
    EXPECT_EQ(workers.takeEnrollStatus(), COSRet::OK);
    EXPECT_EQ(workers.takeEnrollStatus(), COSRet::DEV_WAITING);
    const std::vector<uint32_t> delays = link.WriteDelays();
    ASSERT_EQ(delays.size(), 5u);
    EXPECT_EQ(delays[0], 0u) << "the start carries no write delay";
    for (size_t i = 1; i < delays.size(); i++) EXPECT_EQ(delays[i], 128u) << "the workers' writes do";
}

// A failed exchange behind an uncollected per-press status replaces it.
TEST_F(WorkersTest, FailureReplacesAWaitingStatus) {
    ASSERT_EQ(SendEnroll(), COSRet::OK);
    ASSERT_EQ(workers.runEnroll(nullptr, nullptr), COSRet::OK);
    link.Script({Status(0xE4), Failure(COSRet::DEV_TIMEOUT)});
    link.Allow(2);
    ASSERT_TRUE(qvtest::WaitFor([&] { return !workers.enrollRunning(); }));
    EXPECT_EQ(workers.takeEnrollStatus(), COSRet::DEV_TIMEOUT);
    EXPECT_EQ(workers.takeEnrollStatus(), COSRet::DEV_WAITING);
}

// The verify result keeps its value; in-progress answers are polled on, each
// visible until the next.
TEST_F(WorkersTest, VerifyResult) {
    uint16_t slot = 0;
    uint16_t score = 0;
    EXPECT_EQ(workers.verifyResult(&slot, &score), COSRet::DEV_WAITING);
    ASSERT_EQ(workers.runVerify(nullptr, nullptr), COSRet::OK);
    link.Script({Status(0xD0), Status(0xD4), Status(0xD1, {0x00, 0x09, 0x01, 0xF4})});
    link.Allow(2);
    ASSERT_TRUE(qvtest::WaitFor([&] { return workers.verifyResult(&slot, &score) == COSRet::DEV_FP_NO_FINGER; }));
    EXPECT_TRUE(workers.verifyRunning());
    link.Allow(1);
    ASSERT_TRUE(qvtest::WaitFor([&] { return !workers.verifyRunning(); }));
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(workers.verifyResult(&slot, &score), COSRet::OK);
        EXPECT_EQ(slot, 9);
        EXPECT_EQ(score, 500);
    }
}

// A worker that would poll for ever is stopped between two polls: the module
// gets an abort written alone, and the join returns.
TEST_F(WorkersTest, EndStopsAWorkerThatPollsForEver) {
    ASSERT_EQ(workers.runEnroll(nullptr, nullptr), COSRet::OK);
    link.Allow(3);  // waiting, waiting, waiting
    ASSERT_TRUE(workers.enrollRunning());
    workers.endEnroll();
    EXPECT_FALSE(workers.enrollRunning());
    EXPECT_EQ(link.Alone(), std::vector<uint8_t>{0xF2});
    EXPECT_EQ(workers.takeEnrollStatus(), COSRet::DEV_WAITING) << "the stopped worker delivers nothing more";

    // A worker that has ended is only joined.
    link.Script({Status(0xE1)});
    ASSERT_EQ(workers.runEnroll(nullptr, nullptr), COSRet::OK);
    ASSERT_TRUE(qvtest::WaitFor([&] { return !workers.enrollRunning(); }));
    workers.endEnroll();
    EXPECT_EQ(link.Alone(), std::vector<uint8_t>{0xF2});
}

// An abort on its way to the link goes before the next poll of a worker that
// polls without pause: no exchange begins until it is written, however long
// that takes.
TEST_F(WorkersTest, AnAbortOnItsWayGoesBeforeTheNextPoll) {
    ASSERT_EQ(workers.runEnroll(nullptr, nullptr), COSRet::OK);
    link.Allow(1);  // waiting
    ASSERT_TRUE(link.WaitEntered(2)) << "the next poll waits in the link";
    link.HoldAlone(300);
    std::thread aborter([&] { EXPECT_EQ(workers.abort(nullptr, nullptr), COSRet::OK); });
    ASSERT_TRUE(link.WaitInsideAlone());
    link.Free();  // the waiting poll and every later one answer at once
    aborter.join();
    EXPECT_EQ(link.EnteredDuringAlone(), 0);
    EXPECT_EQ(link.Alone(), std::vector<uint8_t>{0xF2});
    workers.endEnroll();
}

// An abort whose write throws is off its way all the same: the next worker
// polls and ends. (Were it still counted, the worker would wait for it for
// ever, and so would its join: the test then leaves both behind.)
TEST(SModuleWorkersAbort, AnAbortThatThrowsHoldsNoPollBack) {
    auto link = std::make_unique<ScriptedLink>();
    auto workers = std::make_unique<SModuleWorkers>(*link, SModuleWorkerTiming{0, 0, 128});
    link->ThrowOnAlone();
    EXPECT_THROW((void)workers->abort(nullptr, nullptr), std::bad_alloc);
    EXPECT_TRUE(link->Alone().empty());
    ASSERT_EQ(workers->runEnroll(nullptr, nullptr), COSRet::OK);
    if (!link->WaitEntered(1)) {
        (void)workers.release();
        (void)link.release();
        FAIL() << "the worker still waits for the abort that threw";
    }
    link->Script({Status(0xE1)});
    link->Allow(1);
    ASSERT_TRUE(qvtest::WaitFor([&] { return !workers->enrollRunning(); }));
    EXPECT_EQ(workers->takeEnrollStatus(), COSRet::OK);
    EXPECT_EQ(link->Commands(), std::vector<uint8_t>{0xF1});
}

TEST_F(WorkersTest, AbortIsWrittenAlone) {
    EXPECT_EQ(workers.abort(nullptr, nullptr), COSRet::OK);
    EXPECT_EQ(link.Alone(), std::vector<uint8_t>{0xF2});
    EXPECT_TRUE(link.Commands().empty());
}

}  // namespace
