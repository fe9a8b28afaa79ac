// The verification engine on a simulated module: matches, bad presses and
// their limit, identify and search through the framework database, stops,
// reconnects and restarts, the red LED switch-off, and the capture flag.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/crypto/crypto_test_util.h"
#include "engine_fixture.h"

namespace fdtest {
namespace {

using sim::Press;

// Bad presses the engine tolerates per verification. The fourth ends it as a failure.
constexpr unsigned long kBadImageLimit = 3;
constexpr uint32_t kBad = COSRet::DEV_FP_BAD_IMAGE;

// Scripted device-library answers of the engine, each falling back to the
// module's own.
struct EngineScript {
    std::atomic<int> ledCalls{0};
    // Stores led << 8 | state. The 0xFFFF start differs from any LED 0 / off write (0), so an
    // untouched value shows.
    std::atomic<unsigned int> ledArgs{0xFFFF};
    std::atomic<int> stateCalls{0};
    std::atomic<int> busyAtState{0};          // the n-th poll answers DEV_BUSY without the module
    std::atomic<uint32_t> failEveryState{0};  // non-zero: every poll answers it without the module
    std::set<int> busyStates;                 // these polls answer DEV_BUSY; set before the verification
    std::atomic<int> verifyCalls{0};
    std::atomic<bool> refuseVerify{false};
    std::atomic<int> stopAtVerify{0};  // the n-th start asks for a stop and waits for it to be raised
    // The device the scripted stop runs stopVerify on. The resulting future is kept in stop and
    // waited for in TearDown.
    FingerDevice* stopTarget = nullptr;
    std::future<uint32_t> stop;
    std::vector<unsigned char> templateBytes;  // non-empty: polls answer this template
};
// The hooks are plain function pointers with no user argument, so they reach the script through
// this global, which SetUp sets and TearDown clears.
EngineScript* g_engineScript = nullptr;

// Records each LED request and answers NOT_SUPPORTED without touching the module.
uint32_t ScriptLed(_COSAPIContext*, _cosDeviceContext*, unsigned int led, unsigned int state) {
    g_engineScript->ledArgs.store(led << 8 | state);
    g_engineScript->ledCalls.fetch_add(1);
    return COSRet::NOT_SUPPORTED;  // what a serial module answers
}

uint32_t ScriptState(_COSAPIContext* context, _cosDeviceContext* settings, _COSAPI_VerifyFPResult* results,
                     uint64_t* count) {
    // n is the 1-based poll number. The checks run in priority order: busyAtState, then
    // failEveryState, then busyStates, then the template, then the module.
    const int n = g_engineScript->stateCalls.fetch_add(1) + 1;
    if (n == g_engineScript->busyAtState.load()) return COSRet::DEV_BUSY;
    if (g_engineScript->failEveryState.load() != 0) return g_engineScript->failEveryState.load();
    if (g_engineScript->busyStates.count(n) != 0) return COSRet::DEV_BUSY;
    if (!g_engineScript->templateBytes.empty()) {
        // In template mode, polls 1 and 2 wait. Poll 3 returns one data record of the template
        // bytes with score 77.
        if (n < 3) return COSRet::DEV_WAITING;
        COSAPI_InitFPRecord_Data(&results[0].record, g_engineScript->templateBytes.data(), g_engineScript->templateBytes.size());
        results[0].score = 77;
        *count = 1;
        return COSRet::OK;
    }
    return COSAPI_GetVerifyFPState(context, settings, results, count);
}

uint32_t ScriptVerify(_COSAPIContext* context, _cosDeviceContext* settings, const _COSAPI_VerifyFPMessage* message) {
    const int n = g_engineScript->verifyCalls.fetch_add(1) + 1;
    // On the chosen start, issues stopVerify on another thread and blocks until the abort is
    // logged. This guarantees the stop is raised before this start goes on.
    if (n == g_engineScript->stopAtVerify.load()) {
        FingerDevice* target = g_engineScript->stopTarget;
        g_engineScript->stop = std::async(std::launch::async, [target] { return target->stopVerify(); });
        EXPECT_TRUE(qvtest::WaitForSyslogLine("aborting verify..."));
    }
    // A refusal answers UNKOWN on every start, which drives the engine's restart path.
    if (g_engineScript->refuseVerify.load()) return COSRet::UNKOWN;
    if (!g_engineScript->templateBytes.empty()) return COSRet::OK;
    return COSAPI_VerifyFP(context, settings, message);
}

// In template mode there is no module verification to abort, so the abort succeeds locally.
uint32_t ScriptAbort(_COSAPIContext* context, _cosDeviceContext* settings) {
    if (!g_engineScript->templateBytes.empty()) return COSRet::OK;
    return COSAPI_AbortFP(context, settings);
}

class VerifyTest : public EngineTest {
protected:
    // Swaps in the four scripted engine calls over the defaults. All other engine calls stay the
    // defaults.
    void SetUp() override {
        EngineTest::SetUp();
        g_engineScript = &script;
        FingerDeviceEngineCalls calls = FingerDevice_DefaultEngineCalls();
        calls.controlLED = ScriptLed;
        calls.getVerifyFPState = ScriptState;
        calls.verifyFP = ScriptVerify;
        calls.abortFP = ScriptAbort;
        FingerDevice_SetEngineCalls(&calls);
    }
    void TearDown() override {
        // Waits for any scripted stop before the fixture tears the device down, so the stop thread
        // never outlives it.
        if (script.stop.valid()) script.stop.wait();
        EngineTest::TearDown();
        FingerDevice_SetLedOffDelay(0);
        g_system_sleeping.store(false);
        g_engineScript = nullptr;
    }

    // Runs one verification on this thread with the chosen callback. The running value goes to
    // Running before the call.
    uint32_t Verify(const Candidates& candidates, void* ctx, tevor_verify_callback_t callback = tevor_verify_callback,
                    int running = 301) {
        TheRecorder().verifyCallback = callback;
        Running(running);
        return device->verify(candidates.data(), candidates.size(), kBadImageLimit, RecordVerify, ctx);
    }
    // A verification against candidates on another thread, waiting for a finger.
    void StartVerifying(const Candidates& candidates, void* ctx,
                        tevor_verify_callback_t callback = tevor_verify_callback) {
        TheRecorder().verifyCallback = callback;
        Running(301);
        // candidates is captured by reference, so the caller must keep it alive until running has
        // been read.
        running = std::async(std::launch::async, [this, &candidates, ctx] {
            return device->verify(candidates.data(), candidates.size(), kBadImageLimit, RecordVerify, ctx);
        });
        // Returns only once the verification has started on the module and polled three times, so
        // it is waiting for a finger.
        ASSERT_TRUE(qvtest::WaitFor([this] { return port->module.CountOf(sim::CMD_VERIFY_LIST) >= 1; }));
        ASSERT_TRUE(WaitForPolls(3));
    }
    // Holds the running verification between two polls (as while the machine sleeps).
    void HoldBetweenPolls() {
        // Clears the log so the wait below can only match a new line. The raised sleeping flag
        // parks the poll loop until the caller clears it.
        qvtest::SyslogClear();
        g_system_sleeping.store(true);
        ASSERT_TRUE(qvtest::WaitForSyslogLine("system is sleeping, waiting wakeup..."));
    }

    EngineScript script;
};

TEST_F(VerifyTest, MatchAndNoMatch) {
    struct Case {
        int finger;
        uint32_t code;
        Outcome outcome;
    };
    // Finger 8 is stored in slot 2, so it matches with index 2. Finger 9 is stored nowhere and
    // ends in DEV_FP_COMMON_ERROR.
    const Case cases[] = {
        {8, COSRet::OK, {0, 300, 300}},
        {9, COSRet::DEV_FP_COMMON_ERROR, {0, 301, 301}},
    };
    Open();
    port->model->Store(1, 7);
    port->model->Store(2, 8);
    Candidates candidates({1, 2});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.finger);
        TheRecorder().Clear();
        port->model->AddPress(Press::Finger(c.finger));
        tevor_verify_context ctx = VerifyContext();
        EXPECT_EQ(Verify(candidates, &ctx), c.code);
        const std::vector<Report> reports = TheRecorder().Reports();
        // Two reports: a waiting one with value 0, then the final one with value 1, which carries
        // a record only on a match.
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[0].state, kWaiting);
        EXPECT_EQ(reports[0].value, 0u);
        EXPECT_EQ(reports[1].state, c.code);
        EXPECT_EQ(reports[1].value, 1u);
        EXPECT_EQ(reports[1].withRecord, c.code == COSRet::OK);
        if (c.code == COSRet::OK) {
            EXPECT_EQ(reports[1].count, 1u);
            EXPECT_EQ(reports[1].index, 2u);
            EXPECT_EQ(qvtest::CountSyslogLines("finger[0]: 2"), 1u);
        }
        EXPECT_EQ(ReadOutcome(record.get()), c.outcome);
        // Finishing with the same code hands that code back.
        EXPECT_EQ(tevor_verify_finish(tevor_verify_callback, c.code, &ctx), c.code);
        EXPECT_FALSE(device->captureStarted());
        qvtest::SyslogClear();
    }
}

TEST_F(VerifyTest, ThreeBadPressesAreReArmedAndTheFourthFails) {
    Open();
    port->model->Store(1, 7);
    // Three bad presses, each followed by lifting the finger, then a fourth bad press and a finger
    // 7 press.
    for (int i = 0; i < 3; ++i) port->model->AddPresses({Press::Of(Press::BadImage), Press::Of(Press::WaitFingerOff)});
    port->model->AddPresses({Press::Of(Press::BadImage), Press::Finger(7)});
    Candidates candidates({1});
    tevor_verify_context ctx = VerifyContext();
    EXPECT_EQ(Verify(candidates, &ctx), COSRet::DEV_FP_COMMON_ERROR);
    const std::vector<Report> reports = TheRecorder().Reports();
    ASSERT_EQ(reports.size(), 6u);
    EXPECT_EQ(TheRecorder().States(),
              (std::vector<uint32_t>{kWaiting, kBad, kBad, kBad, kBad, COSRet::DEV_FP_COMMON_ERROR}));
    std::vector<uint64_t> finals;
    for (const Report& r : reports) finals.push_back(r.value);
    // Only the fourth bad report, which ends the verification, and the final report carry 1.
    EXPECT_EQ(finals, (std::vector<uint64_t>{0, 0, 0, 0, 1, 1}));
    // One start and three re-arms.
    EXPECT_EQ(port->module.CountOf(sim::CMD_VERIFY_LIST), 4u);
    EXPECT_EQ(qvtest::CountSyslogLines("badImageCount = 4 / 3"), 1u);
    EXPECT_EQ(qvtest::CountSyslogLines("badImageCount is enough, treat as failure"), 1u);
    EXPECT_EQ(ReadOutcome(record.get()), (Outcome{0, 301, 301}));
    // The finger 7 press is never consumed because the verification already failed.
    EXPECT_EQ(port->model->PendingPresses(), 1u);
}

TEST_F(VerifyTest, TheSameBadStateOnTwoPollsCountsOnce) {
    Open();
    port->model->Store(1, 7);
    // Two consecutive polls report the same bad image. They count as one bad press with one
    // re-arm, hence 2 starts.
    port->model->FailNext(sim::CMD_STATE, sim::ST_BAD_IMAGE);
    port->model->FailNext(sim::CMD_STATE, sim::ST_BAD_IMAGE);
    port->model->AddPress(Press::Finger(7));
    Candidates candidates({1});
    tevor_verify_context ctx = VerifyContext();
    EXPECT_EQ(Verify(candidates, &ctx), COSRet::OK);
    EXPECT_EQ(TheRecorder().States(), (std::vector<uint32_t>{kWaiting, kBad, COSRet::OK}));
    EXPECT_EQ(port->module.CountOf(sim::CMD_VERIFY_LIST), 2u);
}

TEST_F(VerifyTest, IdentifyFindsTheOwnerAndSearchTheMatchingEntries) {
    InDatabase([&] {
        EntryShape entry;
        // With syncRecords, records written through tevor_db_write are expected to line up with
        // the module's slots.
        entry.syncRecords = true;
        Open(entry);
        port->model->Store(1, 7);
        port->model->Store(2, 8);
        const int alice = qvtest::UnusedUid(43000);
        const int bob = qvtest::UnusedUid(alice + 1);
        Candidates one({1});
        Candidates two({2});
        // alice owns slot 1 (finger 7) at index 1. bob owns slot 2 (finger 8) at index 3.
        ASSERT_EQ(tevor_db_write(record.get(), alice, 1, "alice index", &one.list[0]), 0u);
        ASSERT_EQ(tevor_db_write(record.get(), bob, 3, "bob middle", &two.list[0]), 0u);

        // Identify among every user's records.
        _COSAPI_FPRecord* records = nullptr;
        unsigned long count = 0;
        // uid -1 with the range 0 to -1 reads every user's records: both entries.
        ASSERT_EQ(tevor_db_read_range(record.get(), -1, 0, -1, &records, &count), 0u);
        ASSERT_EQ(count, 2u);
        port->model->AddPress(Press::Finger(8));
        tevor_identify_context identify{};
        identify.op.record = record.get();
        // The identify starts with alice's uid, and the callback must replace it with the owner of
        // the matched record, bob.
        identify.uid = alice;
        identify.idx_start = 0;
        identify.idx_end = -1;
        TheRecorder().verifyCallback = tevor_identify_callback;
        Running(401);
        EXPECT_EQ(device->verify(records, count, kBadImageLimit, RecordVerify, &identify), 0u);
        EXPECT_EQ(identify.uid, bob);
        EXPECT_EQ(ReadOutcome(record.get()), (Outcome{0, 400, 400}));

        // Search the same way: the entry that holds the matched record.
        port->model->AddPress(Press::Finger(7));
        tevor_search_context search{};
        search.op.record = record.get();
        // uid -1 searches every user. Finger 7 matches only alice's index 1 entry, so the result
        // list has one element.
        search.uid = -1;
        search.idx_start = 0;
        search.idx_end = -1;
        TheRecorder().verifyCallback = tevor_search_callback;
        Running(601);
        EXPECT_EQ(device->verify(records, count, kBadImageLimit, RecordVerify, &search), 0u);
        EXPECT_EQ(ReadOutcome(record.get()), (Outcome{0, 600, 600}));
        ASSERT_NE(search.result_list, nullptr);
        EXPECT_EQ(search.result_list->uid, alice);
        EXPECT_EQ(search.result_list->index, 1);
        EXPECT_STREQ(search.result_list->index_name, "alice index");
        EXPECT_EQ(search.result_list->next, nullptr);
        bio_sto_free_feature_info_list(search.result_list);
        FingerDevice::freeFPList(records, count);
    });
}

TEST_F(VerifyTest, StopEndsVerifyIdentifyAndSearch) {
    struct Case {
        const char* what;
        tevor_verify_callback_t callback;
        Outcome outcome;
    };
    const Case cases[] = {
        {"verify", tevor_verify_callback, {0, 303, 303}},
        {"identify", tevor_identify_callback, {0, 403, 403}},
        {"search", tevor_search_callback, {0, 603, 603}},
    };
    Open();
    port->model->Store(1, 7);
    Candidates candidates({1});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TheRecorder().Clear();
        // Every context starts with the same header; the identify and search ones are the larger.
        tevor_search_context ctx{};
        ctx.op.record = record.get();
        ctx.idx_end = -1;
        StartVerifying(candidates, &ctx, c.callback);
        const size_t aborts = port->module.CountOf(sim::CMD_ABORT);
        EXPECT_EQ(device->stopVerify(), 0u);
        EXPECT_EQ(running.get(), COSRet::DEV_OP_CANCEL);
        // The stop sent an abort to the module, and exactly one final cancel report was made.
        EXPECT_GT(port->module.CountOf(sim::CMD_ABORT), aborts);
        EXPECT_EQ(TheRecorder().States().back(), COSRet::DEV_OP_CANCEL);
        EXPECT_EQ(TheRecorder().FinalCount(), 1u);
        EXPECT_EQ(ReadOutcome(record.get()), c.outcome);
        EXPECT_EQ(ctx.result_list, nullptr);
        EXPECT_FALSE(device->captureStarted());
    }
    // A stop just before a verification begins: no capture is started.
    std::future<uint32_t> stop = std::async(std::launch::async, [this] { return device->stopVerify(); });
    ASSERT_TRUE(qvtest::WaitForSyslogLine("aborting verify..."));
    const size_t starts = port->module.CountOf(sim::CMD_VERIFY_LIST);
    tevor_verify_context ctx = VerifyContext();
    EXPECT_EQ(Verify(candidates, &ctx), COSRet::DEV_OP_CANCEL);
    EXPECT_EQ(stop.get(), 0u);
    EXPECT_EQ(port->module.CountOf(sim::CMD_VERIFY_LIST), starts);
    EXPECT_EQ(ReadOutcome(record.get()), (Outcome{0, 303, 303}));
}

TEST_F(VerifyTest, ReconnectsWhenTheModuleDropsMidVerification) {
    Open();
    port->model->Store(1, 7);
    Candidates candidates({1});
    tevor_verify_context ctx = VerifyContext();
    StartVerifying(candidates, &ctx);
    HoldBetweenPolls();
    // The module restarts: the open line is dead, the port answers again.
    SimPort* again = ReplaceModule();
    again->model->Store(1, 7);
    again->model->AddPress(Press::Finger(7));
    g_system_sleeping.store(false);
    EXPECT_EQ(running.get(), COSRet::OK);
    EXPECT_EQ(qvtest::CountSyslogLines("communicate failed, reconnectCount = 0"), 1u);
    // Exactly one start on the new module: the re-arm after the single reconnect.
    EXPECT_EQ(again->module.CountOf(sim::CMD_VERIFY_LIST), 1u);
    EXPECT_EQ(TheRecorder().States().back(), COSRet::OK);
    EXPECT_EQ(TheRecorder().FinalCount(), 1u);
    EXPECT_EQ(ReadOutcome(record.get()), (Outcome{0, 300, 300}));
}

TEST_F(VerifyTest, AVanishedModuleEndsAfterThreeReconnects) {
    Open();
    port->model->Store(1, 7);
    Candidates candidates({1});
    tevor_verify_context ctx = VerifyContext();
    StartVerifying(candidates, &ctx);
    HoldBetweenPolls();
    ports.clear();
    RemoveTty("ttyQV0");
    // The fixture's port would point at a simulator that no longer exists.
    port = nullptr;
    g_system_sleeping.store(false);
    EXPECT_EQ(running.get(), COSRet::COMMUNICATE_FAIL);
    // Each attempt is logged before it is made and after it failed.
    const std::pair<const char*, size_t> lines[] = {{"communicate failed, reconnectCount = 0", 1},
                                                    {"communicate failed, reconnectCount = 1", 2},
                                                    {"communicate failed, reconnectCount = 2", 2},
                                                    {"communicate failed, reconnectCount = 3", 1}};
    for (const auto& line : lines) EXPECT_EQ(qvtest::CountSyslogLines(line.first), line.second) << line.first;
    EXPECT_EQ(TheRecorder().FinalCount(), 1u);
    EXPECT_EQ(TheRecorder().States().back(), COSRet::COMMUNICATE_FAIL);
    // The second value differs from the first, unlike the other outcomes, when the module is lost.
    EXPECT_EQ(ReadOutcome(record.get()), (Outcome{0, 302, 1008}));
    EXPECT_FALSE(device->captureStarted());
}

TEST_F(VerifyTest, ABusyPollReconnectsAndTheBadPressesCarryOn) {
    Open();
    port->model->Store(1, 7);
    // The third poll answers DEV_BUSY, forcing one reconnect before any bad press is seen.
    script.busyAtState = 3;
    port->model->AddPresses({Press::Of(Press::BadImage), Press::Of(Press::WaitFingerOff)});
    for (int i = 0; i < 2; ++i) port->model->AddPresses({Press::Of(Press::BadImage), Press::Of(Press::WaitFingerOff)});
    port->model->AddPress(Press::Of(Press::BadImage));
    Candidates candidates({1});
    tevor_verify_context ctx = VerifyContext();
    EXPECT_EQ(Verify(candidates, &ctx), COSRet::DEV_FP_COMMON_ERROR);
    EXPECT_EQ(qvtest::CountSyslogLines("communicate failed, reconnectCount = 0"), 1u);
    // The bad-press count carries over the reconnect: four bad presses still end the verification.
    EXPECT_EQ(qvtest::CountSyslogLines("badImageCount = 4 / 3"), 1u);
    // One start, a re-arm after the reconnect and three after bad presses.
    EXPECT_EQ(port->module.CountOf(sim::CMD_VERIFY_LIST), 5u);
}

TEST_F(VerifyTest, FailedPollsInARowEndAfterThreeReconnectsInPlace) {
    // A module that answers its device information, so that every reconnect
    // succeeds, but fails every state poll.
    const uint32_t codes[] = {COSRet::DEV_BUSY, COSRet::DEV_TIMEOUT, COSRet::UNKOWN, COSRet::COMMUNICATE_FAIL,
                              COSRet::RECEIVE_DATA_INVALID};
    Open();
    port->model->Store(1, 7);
    Candidates candidates({1});
    for (uint32_t code : codes) {
        SCOPED_TRACE(code);
        TheRecorder().Clear();
        qvtest::SyslogClear();
        const size_t starts = port->module.CountOf(sim::CMD_VERIFY_LIST);
        // Every poll fails with this code, but each reconnect succeeds, so the count logged each
        // time stays 0.
        script.failEveryState = code;
        tevor_verify_context ctx = VerifyContext();
        EXPECT_EQ(Verify(candidates, &ctx), COSRet::COMMUNICATE_FAIL);
        EXPECT_EQ(qvtest::CountSyslogLines("communicate failed, reconnectCount = 0"),
                  FingerDevice::kMaxInPlaceReconnects);
        // After kMaxInPlaceReconnects reconnects, the next failed poll gives up with
        // COMMUNICATE_FAIL.
        EXPECT_EQ(qvtest::CountSyslogLines("communicate failed 4 times in a row, give up"), 1u);
        // These failures take the in-place reconnect path, never the restart path.
        EXPECT_EQ(qvtest::CountSyslogLines("need reconnected"), 0u);
        // One start and a re-arm after each reconnect.
        EXPECT_EQ(port->module.CountOf(sim::CMD_VERIFY_LIST), starts + 1 + FingerDevice::kMaxInPlaceReconnects);
        EXPECT_EQ(TheRecorder().FinalCount(), 1u);
        EXPECT_EQ(TheRecorder().States().back(), COSRet::COMMUNICATE_FAIL);
        EXPECT_EQ(ReadOutcome(record.get()), (Outcome{0, 302, 1008}));
        EXPECT_FALSE(device->captureStarted());
        // Giving up ends only the verification. The device stays connected.
        EXPECT_TRUE(device->isConnected());
    }
}

TEST_F(VerifyTest, AGoodPollStartsTheCountOfFailedPollsAgain) {
    Open();
    port->model->Store(1, 7);
    // Two runs of three busy polls, a poll of the module between them.
    script.busyStates = {2, 3, 4, 6, 7, 8};
    Candidates candidates({1});
    tevor_verify_context ctx = VerifyContext();
    StartVerifying(candidates, &ctx);
    // Waits past both busy runs before pressing, so the press is matched only afterwards.
    ASSERT_TRUE(qvtest::WaitFor([this] { return script.stateCalls.load() >= 10; }));
    port->model->AddPress(Press::Finger(7));
    EXPECT_EQ(running.get(), COSRet::OK);
    EXPECT_EQ(qvtest::CountSyslogLines("communicate failed, reconnectCount = 0"), 6u);
    EXPECT_EQ(qvtest::CountSyslogLines("in a row, give up"), 0u);
    EXPECT_EQ(ReadOutcome(record.get()), (Outcome{0, 300, 300}));
}

TEST_F(VerifyTest, RestartsAreBoundedAndEndOnAStop) {
    Open();
    port->model->Store(1, 7);
    Candidates candidates({1});
    // A module that connects but refuses every verification.
    script.refuseVerify = true;
    tevor_verify_context ctx = VerifyContext();
    EXPECT_EQ(Verify(candidates, &ctx), COSRet::UNKOWN);
    // The first start plus kMaxVerifyRestarts restarts, each answered UNKOWN, after which the
    // refusal is returned.
    EXPECT_EQ(script.verifyCalls.load(), 1 + static_cast<int>(FingerDevice::kMaxVerifyRestarts));
    EXPECT_EQ(qvtest::CountSyslogLines("need reconnected, UNKOWN, reconnectCount = 0"),
              FingerDevice::kMaxVerifyRestarts);
    EXPECT_EQ(TheRecorder().FinalCount(), 1u);
    EXPECT_EQ(ReadOutcome(record.get()), (Outcome{0, 302, 302}));
    EXPECT_FALSE(device->captureStarted());

    // A stop that arrives while the verification restarts ends it.
    TheRecorder().Clear();
    script.verifyCalls = 0;
    script.stopTarget = device.get();
    // The stop is raised during the second start, the first restart. The verification must end
    // cancelled without a third start.
    script.stopAtVerify = 2;
    EXPECT_EQ(Verify(candidates, &ctx), COSRet::DEV_OP_CANCEL);
    EXPECT_EQ(script.stop.get(), 0u);
    EXPECT_EQ(script.verifyCalls.load(), 2);
    EXPECT_EQ(TheRecorder().FinalCount(), 1u);
    EXPECT_EQ(ReadOutcome(record.get()), (Outcome{0, 303, 303}));
}

TEST_F(VerifyTest, RedLedGoesOffAfterACancelledVerification) {
    EntryShape entry;
    entry.ledControl = true;
    Open(entry);
    port->model->Store(1, 7);
    Candidates candidates({1});
    tevor_verify_context ctx = VerifyContext();

    // Stopped by the user.
    StartVerifying(candidates, &ctx);
    EXPECT_EQ(device->stopVerify(), 0u);
    EXPECT_EQ(running.get(), COSRet::DEV_OP_CANCEL);
    EXPECT_EQ(qvtest::CountSyslogLines("start turn off red led thread"), 1u);
    ASSERT_TRUE(qvtest::WaitFor([this] { return script.ledCalls.load() == 1; }));
    // 0 is LED 0 set to off, in the led << 8 | state form ScriptLed stores.
    EXPECT_EQ(script.ledArgs.load(), 0u);  // LED 0, off
    // The message text is matched exactly as the device logs it.
    EXPECT_EQ(qvtest::CountSyslogLines("catpure not started, turn off red led"), 1u);

    // Cancelled by the module.
    port->model->FailNext(sim::CMD_STATE, sim::ST_VERIFY_CANCEL);
    EXPECT_EQ(Verify(candidates, &ctx), COSRet::DEV_OP_CANCEL);
    ASSERT_TRUE(qvtest::WaitFor([this] { return script.ledCalls.load() == 2; }));

    // No match: the LED stays as it is.
    port->model->AddPress(Press::Finger(9));
    EXPECT_EQ(Verify(candidates, &ctx), COSRet::DEV_FP_COMMON_ERROR);
    // A failed match starts no LED thread: the count stays at the two from the cancels.
    EXPECT_EQ(qvtest::CountSyslogLines("start turn off red led thread"), 2u);
}

TEST_F(VerifyTest, RedLedStaysWhileANewCaptureRuns) {
    // Room enough for the next verification to begin before the LED thread looks.
    FingerDevice_SetLedOffDelay(5000);
    EntryShape entry;
    entry.ledControl = true;
    Open(entry);
    port->model->Store(1, 7);
    Candidates candidates({1});
    tevor_verify_context ctx = VerifyContext();
    StartVerifying(candidates, &ctx);
    EXPECT_EQ(device->stopVerify(), 0u);
    EXPECT_EQ(running.get(), COSRet::DEV_OP_CANCEL);
    // A new verification begins before the LED thread wakes.
    StartVerifying(candidates, &ctx);
    // The thread sees a capture running and leaves the LED alone, so no LED call was made.
    ASSERT_TRUE(qvtest::WaitForSyslogLine("capture started, no need to turn off red led"));
    EXPECT_EQ(script.ledCalls.load(), 0);
    // With the delay back at 0, the next cancel's thread switches the LED off at once.
    FingerDevice_SetLedOffDelay(0);
    EXPECT_EQ(device->stopVerify(), 0u);
    EXPECT_EQ(running.get(), COSRet::DEV_OP_CANCEL);
    ASSERT_TRUE(qvtest::WaitFor([this] { return script.ledCalls.load() == 1; }));
}

TEST_F(VerifyTest, ThePendingLedThreadEndsWithTheDeviceObject) {
    // A 60000 ms delay: Close must end the waiting LED thread long before it would wake.
    FingerDevice_SetLedOffDelay(60000);
    EntryShape entry;
    entry.ledControl = true;
    Open(entry);
    Candidates candidates({1});
    tevor_verify_context ctx = VerifyContext();
    StartVerifying(candidates, &ctx);
    EXPECT_EQ(device->stopVerify(), 0u);
    EXPECT_EQ(running.get(), COSRet::DEV_OP_CANCEL);
    const auto t0 = std::chrono::steady_clock::now();
    Close();
    // Close returning well under 30 s shows it did not wait out the LED delay.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    EXPECT_EQ(script.ledCalls.load(), 0);
    EXPECT_EQ(qvtest::CountSyslogLines("turn off red led"), 1u);  // only "start turn off red led thread"
}

TEST_F(VerifyTest, AStateInvalidEndDoesNotRefuseTheNextVerification) {
    Open();
    port->model->Store(1, 7);
    Candidates candidates({1});
    tevor_verify_context ctx = VerifyContext();
    // A poll that reports the module idle ends the verification with DEV_STATE_INVALID.
    port->model->FailNext(sim::CMD_STATE, sim::ST_IDLE);
    EXPECT_EQ(Verify(candidates, &ctx), COSRet::DEV_STATE_INVALID);
    EXPECT_EQ(TheRecorder().States().back(), COSRet::DEV_STATE_INVALID);
    EXPECT_EQ(ReadOutcome(record.get()), (Outcome{0, 302, 302}));
    EXPECT_FALSE(device->captureStarted());

    port->model->AddPress(Press::Finger(7));
    tevor_verify_context again = VerifyContext();
    // The next verification must run normally and not inherit the invalid state.
    EXPECT_EQ(Verify(candidates, &again), COSRet::OK);
    EXPECT_EQ(ReadOutcome(record.get()), (Outcome{0, 300, 300}));
}

TEST_F(VerifyTest, TemplatesNeverReachTheLog) {
    EntryShape entry;
    // With recordIsVector, records are template data rather than slot indices.
    entry.recordIsVector = true;
    Open(entry);
    ASSERT_EQ(device->getDevFeature()->m_fpdata_type, COSAPI_FPDATA_DATA);
    // 64 bytes of filler standing in for a template.
    for (int i = 0; i < 64; ++i) script.templateBytes.push_back(static_cast<unsigned char>(0xC0 ^ (i * 37)));
    _COSAPI_FPRecord candidate{};
    COSAPI_InitFPRecord_Data(&candidate, script.templateBytes.data(), script.templateBytes.size());
    tevor_verify_context ctx = VerifyContext();
    TheRecorder().verifyCallback = tevor_verify_callback;
    EXPECT_EQ(device->verify(&candidate, 1, kBadImageLimit, RecordVerify, &ctx), 0u);
    COSAPI_FreeFPRecord(&candidate);
    const Report last = TheRecorder().Reports().back();
    EXPECT_TRUE(last.withRecord);
    EXPECT_EQ(last.count, 1u);
    EXPECT_EQ(qvtest::CountSyslogLines("*********** verify success ***********"), 1u);
    // Only the template's size is logged.
    EXPECT_EQ(qvtest::CountSyslogLines("finger[0]: template of 64 bytes"), 1u);
    // Six template bytes from offset 8 must appear in the log in neither lowercase nor uppercase
    // hex.
    const std::string fragment = cryptotest::ToHex(script.templateBytes.data() + 8, 6);
    std::string upper = fragment;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(qvtest::CountSyslogLines(fragment), 0u);
    EXPECT_EQ(qvtest::CountSyslogLines(upper), 0u);
}

TEST_F(VerifyTest, NoCandidatesAndASleepingStartEndWithTheirOutcome) {
    Open();
    tevor_verify_context ctx = VerifyContext();
    TheRecorder().verifyCallback = tevor_verify_callback;
    Running(301);
    // No candidates is refused with ARGUMENTBAD, yet it still yields one report and a failure
    // outcome.
    EXPECT_EQ(device->verify(nullptr, 0, kBadImageLimit, RecordVerify, &ctx), COSRet::ARGUMENTBAD);
    EXPECT_EQ(TheRecorder().States(), (std::vector<uint32_t>{COSRet::ARGUMENTBAD}));
    EXPECT_EQ(ReadOutcome(record.get()), (Outcome{0, 302, 302}));
    EXPECT_FALSE(device->captureStarted());

    // Asleep at the start: three refused reconnects, then DEV_BUSY.
    TheRecorder().Clear();
    g_system_sleeping.store(true);
    Candidates candidates({1});
    tevor_verify_context asleep = VerifyContext();
    // While sleeping, the reconnect attempts 0 to 2 are refused, then the verification returns
    // DEV_BUSY without ever starting on the module.
    EXPECT_EQ(Verify(candidates, &asleep), COSRet::DEV_BUSY);
    g_system_sleeping.store(false);
    EXPECT_EQ(TheRecorder().States(), (std::vector<uint32_t>{COSRet::DEV_BUSY}));
    EXPECT_EQ(qvtest::CountSyslogLines("need reconnected, DEV_BUSY, reconnectCount = 2"), 1u);
    EXPECT_EQ(port->module.CountOf(sim::CMD_VERIFY_LIST), 0u);
    EXPECT_FALSE(device->captureStarted());
}

}  // namespace
}  // namespace fdtest
