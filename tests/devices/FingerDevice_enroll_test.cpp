// The enrollment engine on a simulated module: the free slot, the duplicate
// check, progress and notify texts, the record stored in the framework's
// database, the refusals, stops, and an outcome on every path.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace fdtest {
namespace {

using sim::Press;

// The state the recorder logs for each accepted press, used to spell out the expected state
// sequences below.
constexpr uint32_t kGood = COSRet::DEV_FP_GOOD_FINGER;

// Keeps only the progress value of each report, in the order the recorder received them, so a
// whole run can be compared against one list of percentages.
std::vector<uint64_t> Progress(const std::vector<Report>& reports) {
    std::vector<uint64_t> v;
    for (const Report& r : reports) v.push_back(r.value);
    return v;
}

// The module's device information with a first phase of phaseTimes presses.
uint8_t g_phaseTimes = 0;
// Forwards to the real COSAPI_GetDeviceInfo and, only when that succeeds and the caller asked for
// the enrollment phase times, overwrites them with g_phaseTimes; the value must be set before
// Open, which is where the first test sees it appear in getDevInfo.
uint32_t InfoWithPhase(_COSAPIContext* context, _cosDeviceContext* settings, uint32_t flags, _COSAPI_DevInfo* info) {
    uint32_t rc = COSAPI_GetDeviceInfo(context, settings, flags, info);
    if (rc == 0 && (flags & COSAPI_DEVINFO_ENROLLPHASETIMES) != 0) info->ulEnrollPhaseTimes = g_phaseTimes;
    return rc;
}

class EnrollTest : public EngineTest {
protected:
    // Passes nullptr for the call table before the base teardown, so a getDeviceInfo replaced by a
    // test does not stay in place for the tests that follow.
    void TearDown() override {
        FingerDevice_SetCalls(nullptr);
        EngineTest::TearDown();
    }
    // Calls Running(201) before the enrollment, as the stop test does before its own asynchronous
    // call, then returns the code of enroll unchanged.
    uint32_t Enroll(tevor_enroll_context& ctx) {
        Running(201);
        return device->enroll(RecordEnroll, &ctx);
    }
};

TEST_F(EnrollTest, EnrollsIntoTheFirstFreeSlotWithProgressAndStoresTheRecord) {
    InDatabase([&] {
        // Six presses, a first phase of four.
        g_phaseTimes = 4;
        FingerDeviceCalls calls = FingerDevice_DefaultCalls();
        calls.getDeviceInfo = InfoWithPhase;
        FingerDevice_SetCalls(&calls);
        EntryShape entry;
        entry.maxTotal = 10;
        entry.verifyBeforeEnroll = true;
        Open(entry, 6);
        EXPECT_EQ(device->getDevInfo()->ulEnrollPhaseTimes, 4u);
        // Slot 0 lies below the range; 1, 2 and 4 are taken: the new finger goes to 3.
        for (int slot : {0, 1, 2, 4}) port->model->Store(slot, slot + 100);
        // This press belongs to the duplicate check and must come before the module's six; finger
        // 9 is in no slot, so the check lets the enrollment go on.
        port->model->AddPress(Press::Finger(9));  // the duplicate check's press: a new finger
        port->model->AddPresses(Presses(9, 6));

        // A uid with nothing stored yet, so that reading back its entries afterwards finds only
        // the one this enrollment writes.
        const int uid = qvtest::UnusedUid(42000);
        // Index 5 and its name belong to the framework's database; the module slot (3) is a
        // separate number that ends up inside the stored sample.
        tevor_enroll_context ctx = EnrollContext(uid, 5, "right thumb");
        EXPECT_EQ(Enroll(ctx), 0u);

        const std::vector<Report> reports = TheRecorder().Reports();
        const std::vector<uint32_t> states = TheRecorder().States();
        // The check's press is the first good one; after it the engine waits again, and each of
        // the module's six presses follows with a good state, then OK.
        EXPECT_EQ(states, (std::vector<uint32_t>{kWaiting, kGood, kWaiting, kGood, kGood, kGood, kGood, kGood, kGood,
                                                 COSRet::OK}));
        // The check's press and the four presses of the first phase climb in steps of about 18 up
        // to 92; the last two presses share what is left, 94 and 97, and the final OK report
        // carries 100.
        EXPECT_EQ(Progress(reports), (std::vector<uint64_t>{0, 18, 18, 36, 55, 73, 92, 94, 97, 100}));
        ASSERT_EQ(reports.size(), 10u);
        // Only the final report carries the record, and its index is the module slot rather than
        // the framework index.
        EXPECT_TRUE(reports.back().withRecord);
        EXPECT_EQ(reports.back().index, 3u);
        // Notify ids and texts while the enrollment runs.
        EXPECT_EQ(reports[0].notify, 1032);
        EXPECT_EQ(reports[3].notify, 1041);
        // An rfind at position 0 tests for a prefix: the text begins with the percentage, a
        // newline, then the prompt, and may continue after that.
        EXPECT_EQ(reports[3].text.rfind("36%\n很好", 0), 0u) << reports[3].text;
        EXPECT_EQ(reports[2].text, "18%\n请按压传感器");
        EXPECT_EQ(ReadOutcome(record.get()), (Outcome{0, 200, 200}));
        EXPECT_EQ(port->model->Slots().at(3), 9);
        EXPECT_FALSE(device->captureStarted());
        EXPECT_FALSE(device->isOPEnroll());
        EXPECT_EQ(qvtest::CountSyslogLines("findFreeIndex return OK, freeIndex = 3"), 1u);

        // The stored sample decodes back to the record of slot 3 of this module.
        std::vector<qvtest::StoredEntry> stored = qvtest::ReadStoredEntries(record.get(), uid);
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].index, 5);
        EXPECT_EQ(stored[0].index_name, "right thumb");
        ASSERT_EQ(stored[0].samples.size(), 1u);
        std::vector<unsigned char> bytes = qvtest::FrameworkBase64Decode(stored[0].samples[0]);
        ASSERT_EQ(bytes.size(), sizeof(_db_store_data));
        _db_store_data data;
        std::memcpy(&data, bytes.data(), sizeof(data));
        EXPECT_EQ(data.version[0], 1);
        EXPECT_EQ(data.data_type, COSAPI_FPDATA_INDEX);
        // The payload is four bytes long and holds the slot number with its most significant byte
        // first: slot 3 becomes 0, 0, 0, 3.
        EXPECT_EQ(data.data_len[0], 4);
        EXPECT_EQ((std::vector<unsigned char>(data.data, data.data + 4)), (std::vector<unsigned char>{0, 0, 0, 3}));
        // The sample carries the module's serial number, which ties the stored record to the
        // module that holds the slot.
        EXPECT_EQ(std::memcmp(data.serial, device->getDevInfo()->pbSerialNumber, sizeof(data.serial)), 0);
        _COSAPI_FPRecord* back = nullptr;
        unsigned long count = 0;
        // Reading the entry back through the database API yields the slot again; the list it
        // returns is freed with freeFPList.
        ASSERT_EQ(tevor_db_read_single(record.get(), uid, 5, &back, &count), 0u);
        ASSERT_EQ(count, 1u);
        EXPECT_EQ(back[0].index, 3u);
        FingerDevice::freeFPList(back, count);
    });
}

TEST_F(EnrollTest, SinglePhaseProgressWithoutDuplicateCheck) {
    // N = P = 6: k / 7 of the whole; the first good press already counts as press 2.
    TheRecorder().forwardEnroll = false;
    Open(EntryShape(), 6);
    port->model->AddPresses(Presses(4, 6));
    tevor_enroll_context ctx = EnrollContext();
    EXPECT_EQ(Enroll(ctx), 0u);
    // Values are truncated: 200/7 is about 28.6 and gives 28, and 600/7 is about 85.7 and gives
    // 85; the sixth press reaches 7/7, and the OK report repeats 100.
    EXPECT_EQ(Progress(TheRecorder().Reports()), (std::vector<uint64_t>{0, 28, 42, 57, 71, 85, 100, 100}));
    EXPECT_EQ(TheRecorder().States().back(), COSRet::OK);
    // With nothing stored, the first free slot is 1.
    EXPECT_EQ(port->model->Slots().at(1), 4);
    // Without verifyBeforeEnroll, no VERIFY_LIST command reaches the module.
    EXPECT_EQ(port->module.CountOf(sim::CMD_VERIFY_LIST), 0u);
}

TEST_F(EnrollTest, AStoredFingerIsRefused) {
    EntryShape entry;
    entry.verifyBeforeEnroll = true;
    Open(entry);
    port->model->Store(1, 7);
    port->model->Store(2, 8);
    // Finger 8 matches slot 2, so the duplicate check's press ends the run.
    port->model->AddPress(Press::Finger(8));
    tevor_enroll_context ctx = EnrollContext();
    EXPECT_EQ(Enroll(ctx), TEVOR_FINGER_ALREADY_ENROLLED);
    const std::vector<Report> reports = TheRecorder().Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].state, TEVOR_FINGER_ALREADY_ENROLLED);
    // The refusal is reported at 100 even though no enrollment press was taken.
    EXPECT_EQ(reports[1].value, 100u);
    EXPECT_EQ(ReadOutcome(record.get()), (Outcome{0, 202, 1094}));
    // Calling finish again with the same code returns that code and adds no further report.
    EXPECT_EQ(tevor_enroll_finish(TEVOR_FINGER_ALREADY_ENROLLED, &ctx), TEVOR_FINGER_ALREADY_ENROLLED);
    EXPECT_EQ(TheRecorder().Reports().size(), 2u);
    // The module is never asked to enroll, and its two stored slots stay as they were.
    EXPECT_EQ(port->module.CountOf(sim::CMD_ENROLL), 0u);
    EXPECT_EQ(port->model->Slots().size(), 2u);
    EXPECT_FALSE(device->captureStarted());
}

TEST_F(EnrollTest, AFullRangeIsRefused) {
    EntryShape entry;
    entry.maxTotal = 10;
    entry.verifyBeforeEnroll = true;
    Open(entry);
    // Every slot from 1 to maxTotal is taken, so no free slot exists.
    for (int slot = 1; slot <= 10; ++slot) port->model->Store(slot, slot);
    tevor_enroll_context ctx = EnrollContext();
    EXPECT_EQ(Enroll(ctx), COSRet::DEV_STORAGE_FULL);
    const std::vector<Report> reports = TheRecorder().Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].state, COSRet::DEV_STORAGE_FULL);
    // The run stops before any press: a single report at 0, and neither the enroll nor the verify
    // command is sent.
    EXPECT_EQ(reports[0].value, 0u);
    EXPECT_EQ(ReadOutcome(record.get()), (Outcome{0, 202, 1043}));
    EXPECT_EQ(port->module.CountOf(sim::CMD_ENROLL), 0u);
    EXPECT_EQ(port->module.CountOf(sim::CMD_VERIFY_LIST), 0u);
}

TEST_F(EnrollTest, DuplicateCheckReArmsAfterEveryBadPress) {
    TheRecorder().forwardEnroll = false;
    EntryShape entry;
    entry.verifyBeforeEnroll = true;
    Open(entry, 2);
    port->model->Store(1, 7);
    for (int i = 0; i < 5; ++i) {
        // Each bad image is followed by a wait for the finger to lift; the waits add no report,
        // while each bad image adds a BAD_IMAGE state.
        port->model->AddPress(Press::Of(Press::BadImage));
        port->model->AddPress(Press::Of(Press::WaitFingerOff));
    }
    port->model->AddPress(Press::Finger(9));
    port->model->AddPresses(Presses(9, 2));
    tevor_enroll_context ctx = EnrollContext();
    EXPECT_EQ(Enroll(ctx), 0u);
    std::vector<uint32_t> expected = {kWaiting};
    for (int i = 0; i < 5; ++i) expected.push_back(COSRet::DEV_FP_BAD_IMAGE);
    // N = 2: the check's press is one third, the module's two presses the rest.
    expected.insert(expected.end(), {kGood, kWaiting, kGood, kGood, COSRet::OK});
    EXPECT_EQ(TheRecorder().States(), expected);
    // Report 6 comes after the waiting state and the five bad images, and it is the check's good
    // press: with N = 2 that press is 1/3, truncated to 33.
    EXPECT_EQ(TheRecorder().Reports()[6].value, 33u);
    // One VERIFY_LIST starts the check, and each of the five bad presses sends it again, which
    // makes six.
    EXPECT_EQ(port->module.CountOf(sim::CMD_VERIFY_LIST), 6u);
    // Slot 1 is taken, so the new finger goes to slot 2.
    EXPECT_EQ(port->model->Slots().at(2), 9);
}

TEST_F(EnrollTest, WithNothingStoredTheModuleTakesTheFirstPress) {
    TheRecorder().forwardEnroll = false;
    EntryShape entry;
    entry.verifyBeforeEnroll = true;
    Open(entry, 3);
    // Four presses for N = 3: with nothing stored, the first one is taken by the module during the
    // check.
    port->model->AddPresses(Presses(5, 4));
    tevor_enroll_context ctx = EnrollContext();
    EXPECT_EQ(Enroll(ctx), 0u);
    EXPECT_EQ(TheRecorder().States(),
              (std::vector<uint32_t>{kWaiting, kGood, kWaiting, kGood, kGood, kGood, COSRet::OK}));
    // Four good presses in steps of 25 reach 100, and the OK report repeats it.
    EXPECT_EQ(Progress(TheRecorder().Reports()), (std::vector<uint64_t>{0, 25, 25, 50, 75, 100, 100}));
    // The check's enrollment was aborted; the real one went to the same slot.
    EXPECT_EQ(port->module.CountOf(sim::CMD_ENROLL), 2u);
    EXPECT_EQ(port->module.CountOf(sim::CMD_VERIFY_LIST), 0u);
    EXPECT_EQ(port->model->Slots().at(1), 5);
    EXPECT_EQ(port->model->Slots().size(), 1u);
}

TEST_F(EnrollTest, StopEndsTheEnrollmentWithItsOutcome) {
    struct Case {
        const char* what;
        bool duplicateCheck;
        // The case waits for this command before stopping, so the stop lands while that stage is
        // polling.
        uint8_t waitFor;  // command the module must have seen before the stop
    };
    const Case cases[] = {
        {"state loop", false, sim::CMD_ENROLL},
        {"duplicate check", true, sim::CMD_VERIFY_LIST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EntryShape entry;
        entry.verifyBeforeEnroll = c.duplicateCheck;
        Open(entry);
        port->model->Store(1, 7);
        // Cleared after Open, so only this case's reports are checked.
        TheRecorder().Clear();
        tevor_enroll_context ctx = EnrollContext();
        // Set here by hand because the asynchronous call goes straight to device->enroll and
        // bypasses the Enroll helper.
        Running(201);
        running = std::async(std::launch::async, [&] { return device->enroll(RecordEnroll, &ctx); });
        ASSERT_TRUE(qvtest::WaitFor([&] { return port->module.CountOf(c.waitFor) == 1; }));
        // Waiting for three polls makes sure the engine is inside its poll loop when the stop
        // arrives.
        ASSERT_TRUE(WaitForPolls(3));
        // The abort count taken before the stop lets the check below demand at least one new abort
        // from the stop itself.
        const size_t aborts = port->module.CountOf(sim::CMD_ABORT);
        EXPECT_EQ(device->stopEnroll(), 0u);
        EXPECT_EQ(running.get(), COSRet::DEV_OP_CANCEL);
        EXPECT_GT(port->module.CountOf(sim::CMD_ABORT), aborts);
        EXPECT_EQ(TheRecorder().States().back(), COSRet::DEV_OP_CANCEL);
        EXPECT_EQ(ReadOutcome(record.get()), (Outcome{0, 203, 203}));
        EXPECT_EQ(tevor_enroll_finish(COSRet::DEV_OP_CANCEL, &ctx), COSRet::DEV_OP_CANCEL);
        EXPECT_FALSE(device->captureStarted());
        EXPECT_FALSE(device->isOPEnroll());
        // With slot 1 filled, the duplicate check works through VERIFY_LIST, so a stop during the
        // check leaves no enroll command at all.
        EXPECT_EQ(port->module.CountOf(sim::CMD_ENROLL), c.duplicateCheck ? 0u : 1u);
        // Each case closes the device, so the next one opens it fresh.
        Close();
    }
}

TEST_F(EnrollTest, AStopJustBeforeTheEnrollmentStartsNoCapture) {
    Open();
    std::future<uint32_t> stop = std::async(std::launch::async, [this] { return device->stopEnroll(); });
    // Waiting for the stop's log line ensures the stop is already under way before enroll begins;
    // enroll then returns cancel without sending any enroll command.
    ASSERT_TRUE(qvtest::WaitForSyslogLine("aborting enroll..."));
    tevor_enroll_context ctx = EnrollContext();
    EXPECT_EQ(Enroll(ctx), COSRet::DEV_OP_CANCEL);
    // The stop's own result is read only after enroll has returned.
    EXPECT_EQ(stop.get(), 0u);
    EXPECT_EQ(port->module.CountOf(sim::CMD_ENROLL), 0u);
    EXPECT_EQ(ReadOutcome(record.get()), (Outcome{0, 203, 203}));
}

TEST_F(EnrollTest, EveryPathEndsWithAnOutcome) {
    struct Case {
        const char* what;
        bool duplicateCheck;
        bool stored;
        std::function<void()> arrange;
        uint32_t code;
    };
    const Case cases[] = {
        {"a capture already started", false, false, [this] { device->setCaptureStarted(true); },
         COSRet::DEV_STATE_INVALID},
        {"the module refuses the duplicate check", true, true,
         [this] { port->model->FailNext(sim::CMD_VERIFY_LIST, sim::STATUS_COMMAND_INVALID); }, COSRet::COMMAND_INVALID},
        {"the module fails during the duplicate check", true, true,
         [this] { port->model->FailNext(sim::CMD_STATE, sim::ST_STORAGE_ERROR); }, COSRet::DEV_STORAGE_ERROR},
        {"the module finishes during the duplicate check", true, false,
         [this] { port->model->FailNext(sim::CMD_STATE, sim::ST_ENROLL_DONE); }, COSRet::UNKOWN},
        {"the module refuses to enroll", false, false,
         [this] { port->model->FailNext(sim::CMD_ENROLL, sim::STATUS_COMMAND_INVALID); }, COSRet::COMMAND_INVALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EntryShape entry;
        entry.verifyBeforeEnroll = c.duplicateCheck;
        Open(entry);
        if (c.stored) port->model->Store(1, 7);
        c.arrange();
        TheRecorder().Clear();
        tevor_enroll_context ctx = EnrollContext();
        EXPECT_EQ(Enroll(ctx), c.code);
        EXPECT_EQ(TheRecorder().States().back(), c.code);
        // Each failure marks the operation as finished, and every case records the same 202
        // outcome whatever code it returns.
        EXPECT_TRUE(ctx.op.finished);
        EXPECT_EQ(ReadOutcome(record.get()), (Outcome{0, 202, 202}));
        EXPECT_EQ(tevor_enroll_finish(c.code, &ctx), c.code);
        EXPECT_FALSE(device->isOPEnroll());
        Close();
    }
}

// Every state poll of the duplicate check fails with the scripted code.
std::atomic<uint32_t> g_stateFailure{0};
// Ignores its arguments and returns the scripted code; the value is atomic because the test thread
// sets it while the enrolling thread reads it.
uint32_t FailingVerifyState(_COSAPIContext*, _cosDeviceContext*, _COSAPI_VerifyFPResult*, uint64_t*) {
    return g_stateFailure.load();
}

// A module that no longer answers the duplicate check's polls ends the
// enrollment with the failure instead of being polled for ever.
TEST_F(EnrollTest, DuplicateCheckEndsWhenTheModuleKeepsFailing) {
    // Only DEV_TIMEOUT maps to the 204 outcome; every other failure records 202.
    const struct {
        uint32_t code;
        int result;
    } cases[] = {
        {COSRet::DEV_TIMEOUT, 204},
        {COSRet::DEV_BUSY, 202},
        {COSRet::UNKOWN, 202},
        {COSRet::COMMUNICATE_FAIL, 202},
        {COSRet::RECEIVE_DATA_INVALID, 202},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EntryShape entry;
        entry.verifyBeforeEnroll = true;
        Open(entry);
        port->model->Store(1, 7);
        g_stateFailure = c.code;
        FingerDeviceEngineCalls calls = FingerDevice_DefaultEngineCalls();
        calls.getVerifyFPState = FailingVerifyState;
        FingerDevice_SetEngineCalls(&calls);
        TheRecorder().Clear();
        qvtest::SyslogClear();

        tevor_enroll_context ctx = EnrollContext();
        std::future<uint32_t> enrolling = std::async(std::launch::async, [&] { return Enroll(ctx); });
        // A bounded wait: if the engine is still polling after 60 seconds, it is stopped so that
        // get() below cannot block for ever.
        const bool ended = enrolling.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        EXPECT_TRUE(ended) << "still polling";
        if (!ended) device->stopEnroll();
        EXPECT_EQ(enrolling.get(), c.code);
        EXPECT_EQ(TheRecorder().States().back(), c.code);
        // The engine gives up after four failed polls in a row and logs that line exactly once.
        EXPECT_EQ(qvtest::CountSyslogLines("communicate failed 4 times in a row, give up"), 1u);
        EXPECT_EQ(ReadOutcome(record.get()), (Outcome{0, c.result, c.result}));
        EXPECT_EQ(port->module.CountOf(sim::CMD_ENROLL), 0u);
        EXPECT_FALSE(device->captureStarted());
        EXPECT_FALSE(device->isOPEnroll());
        // The default engine calls are restored before Close, so the failing state poll does not
        // reach the next case.
        FingerDevice_SetEngineCalls(nullptr);
        Close();
    }
}

TEST_F(EnrollTest, AStateInvalidEndDoesNotRefuseTheNextEnrollment) {
    TheRecorder().forwardEnroll = false;
    Open(EntryShape(), 2);
    // A state poll reporting idle mid-run ends the run with DEV_STATE_INVALID.
    port->model->FailNext(sim::CMD_STATE, sim::ST_IDLE);
    tevor_enroll_context ctx = EnrollContext();
    EXPECT_EQ(Enroll(ctx), COSRet::DEV_STATE_INVALID);
    EXPECT_EQ(TheRecorder().States().back(), COSRet::DEV_STATE_INVALID);
    // No capture is left marked as started, which is why the second enrollment, with the same
    // context, is accepted.
    EXPECT_FALSE(device->captureStarted());

    port->model->AddPresses(Presses(3, 2));
    EXPECT_EQ(Enroll(ctx), 0u);
    // One enroll command is sent for each attempt.
    EXPECT_EQ(port->module.CountOf(sim::CMD_ENROLL), 2u);
    EXPECT_EQ(port->model->Slots().at(1), 3);
}

}  // namespace
}  // namespace fdtest
