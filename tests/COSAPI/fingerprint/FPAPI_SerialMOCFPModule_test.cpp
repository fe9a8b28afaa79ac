// The serial match-on-chip family against the simulated module.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/fingerprint/FPAPI_SerialMOCFPModule.h"
#include "fp_messages.h"
#include "serial_fp_fixture.h"
#include "wait_util.h"

using namespace fptest;
namespace sim = qvtest::sim;

namespace {

// Exposes the capture bound so that a test need not wait a minute.
class ShortBoundFamily : public FPAPI_SerialMOCFPModule {
public:
    using FPAPI_SerialMOCFPModule::FPAPI_SerialMOCFPModule;
    // Lets a test shorten the capture time bound held in m_chunkPollBoundMs; the chunked polling
    // test sets it to 300 ms so that an endless "capture wait" script ends quickly.
    void setChunkPollBound(uint64_t ms) { m_chunkPollBoundMs = ms; }
};

}  // namespace

class SerialMOCTest : public SerialModuleTest {
protected:
    void SetUp() override {
        SerialModuleTest::SetUp();
        // Each test gets a fresh object built on the fixture's sender, so no enrollment or
        // verification state carries over from a previous test.
        fp = std::make_unique<ShortBoundFamily>(sender.get());
    }
    void TearDown() override {
        // Releases the module object first, while the sender whose raw pointer it was given is
        // still held by the fixture.
        fp.reset();
        SerialModuleTest::TearDown();
    }

    // Polls the enrollment until it leaves the running states; the codes seen.
    std::vector<uint32_t> PollEnrollment(_COSAPI_FPRecord* record, int maxPolls = 50) {
        // Holds every code returned, including the final one that ended the loop, so a test can
        // check the whole sequence or just its last entry.
        std::vector<uint32_t> seen;
        // The cap of 50 polls ends the loop even if the module never leaves a running state.
        for (int i = 0; i < maxPolls; i++) {
            uint32_t ret = fp->getEnrollFPState(hDev, nullptr, nullptr, record);
            seen.push_back(ret);
            // Any code outside the running set (0 on completion, or any error) ends polling;
            // "waiting" and the per-press finger states keep it going.
            if (ret != COSRet::DEV_WAITING && ret != COSRet::DEV_FP_GOOD_FINGER && ret != COSRet::DEV_FP_NO_FINGER &&
                ret != COSRet::DEV_FP_NOT_FULL_FINGER && ret != COSRet::DEV_FP_BAD_IMAGE &&
                ret != COSRet::DEV_FP_REDUNDANT && ret != COSRet::DEV_FP_WAIT_FINGEROFF)
                break;
        }
        return seen;
    }

    std::unique_ptr<ShortBoundFamily> fp;
};

// ---- argument and object checks ----

TEST_F(SerialMOCTest, MissingSenderAnswersBaseApiInvalid) {
    // An object built with no sender must answer BASEAPI_INVALID from every call below without
    // touching a device.
    FPAPI_SerialMOCFPModule bare(nullptr);
    _COSAPI_EnrollFPMessage m = EnrollOf(1, 3);
    uint64_t n = 4;
    EXPECT_EQ(bare.enrollFP(hDev, nullptr, &m), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(bare.abortFP(hDev, nullptr), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(bare.getFPList(hDev, nullptr, nullptr, &n), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(bare.getFPList(hDev, nullptr, nullptr, nullptr), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(bare.deleteFP(hDev, nullptr, nullptr, 0), COSRet::BASEAPI_INVALID);
    // A null count of the list is refused before the sender is looked at.
    EXPECT_EQ(fp->getFPList(hDev, nullptr, nullptr, nullptr), COSRet::BASEAPI_INVALID);
    // With a sender present, null arguments to readIndexTable give ARGUMENTBAD instead of
    // BASEAPI_INVALID.
    EXPECT_EQ(fp->readIndexTable(hDev, nullptr, nullptr, nullptr), COSRet::ARGUMENTBAD);
    // None of the refusals above reached the simulated module.
    EXPECT_EQ(sim.Requests().size(), 0u);
}

// ---- enrollment ----

TEST_F(SerialMOCTest, EnrollStartCarriesSlotPressesAndOptionBits) {
    struct Case {
        uint64_t slot, presses;
        uint8_t f1, f2, f3;
        Bytes wire;
        uint32_t code;
    };
    // The wire form is the slot as two bytes high first, the low byte of the press count, a zero
    // byte, then one bit per non-zero option: f1 gives 0x01, f2 gives 0x02, f3 gives 0x04. For
    // example, 1, 0, 1 gives 0x05 and 0, 7, 0 gives 0x02.
    const Case cases[] = {
        // The module's table ends at slot 255: it refuses the start.
        {0x0123, 3, 1, 0, 1, {0x01, 0x23, 0x03, 0x00, 0x05}, COSRet::DEV_STORAGE_ERROR},
        {0x0005, 300, 0, 7, 0, {0x00, 0x05, 0x2C, 0x00, 0x02}, 0u},  // low byte of the count
        {0x00FF, 6, 9, 9, 9, {0x00, 0xFF, 0x06, 0x00, 0x07}, 0u},
    };
    for (const Case& c : cases) {
        // Clearing the log per case makes DataOf return only this case's start request.
        sim.ClearLog();
        _COSAPI_EnrollFPMessage m = EnrollOf(c.slot, c.presses, c.f1, c.f2, c.f3);
        EXPECT_EQ(fp->enrollFP(hDev, nullptr, &m), c.code);
        // Even the start the module refuses is sent first; the refusal comes from the module's
        // answer, not from a local check.
        ASSERT_EQ(DataOf(sim::CMD_ENROLL).size(), 1u);
        EXPECT_EQ(DataOf(sim::CMD_ENROLL)[0], c.wire);
    }
}

TEST_F(SerialMOCTest, EnrollStartRefusesUnusableRequestsWithoutSending) {
    _COSAPI_EnrollFPMessage data;
    COSAPI_InitEnrollFPMessage(&data);
    const unsigned char tpl[] = {1, 2, 3};
    // A record that holds template bytes in place of a slot index is not a usable enrollment
    // target.
    COSAPI_InitFPRecord_Data(&data.record, tpl, sizeof(tpl));
    EXPECT_EQ(fp->enrollFP(hDev, nullptr, &data), COSRet::ARGUMENTBAD);
    COSAPI_FreeEnrollFPMessage(&data);
    EXPECT_EQ(fp->enrollFP(hDev, nullptr, nullptr), COSRet::ARGUMENTBAD);
    // Slots wider than 16 bits are refused instead of being cut down to their low 16 bits.
    _COSAPI_EnrollFPMessage wide = EnrollOf(0x10005, 3);  // would enroll into slot 5
    EXPECT_EQ(fp->enrollFP(hDev, nullptr, &wide), COSRet::ARGUMENTBAD);
    // None of the three refusals sent anything.
    EXPECT_EQ(sim.Requests().size(), 0u);
}

TEST_F(SerialMOCTest, EnrollmentReportsEachPressAndEndsWithTheNewRecord) {
    const int presses = 4;
    // Nine presses, of which four are good (finger 3), with a no-finger, redundant, bad-image,
    // not-full and wait-finger-off press between them.
    model->AddPresses({Press::Of(Press::NoFinger), Press::Finger(3), Press::Of(Press::Redundant),
                       Press::Of(Press::BadImage), Press::Finger(3), Press::Of(Press::NotFull), Press::Finger(3),
                       Press::Of(Press::WaitFingerOff), Press::Finger(3)});
    _COSAPI_EnrollFPMessage m = EnrollOf(12, presses);
    ASSERT_EQ(fp->enrollFP(hDev, nullptr, &m), 0u);
    // This first poll, with no record to fill, takes the no-finger press, so PollEnrollment starts
    // from the first good press.
    EXPECT_EQ(fp->getEnrollFPState(hDev, nullptr, nullptr, nullptr), COSRet::DEV_FP_NO_FINGER);

    _COSAPI_FPRecord rec;
    COSAPI_InitFPRecord(&rec);
    std::vector<uint32_t> seen = PollEnrollment(&rec);
    // One code per remaining press, ending with 0 when the fourth good press completes the
    // four-press enrollment.
    const std::vector<uint32_t> expected = {
        COSRet::DEV_FP_GOOD_FINGER,    COSRet::DEV_FP_REDUNDANT,       COSRet::DEV_FP_BAD_IMAGE,
        COSRet::DEV_FP_GOOD_FINGER,    COSRet::DEV_FP_NOT_FULL_FINGER, COSRet::DEV_FP_GOOD_FINGER,
        COSRet::DEV_FP_WAIT_FINGEROFF, COSRet::DEV_FP_GOOD_FINGER,     0u};
    EXPECT_EQ(seen, expected);

    // Progress as a caller counts it: one step per good press, complete at n.
    int good = 0;
    std::vector<int> progress;
    for (uint32_t code : seen) {
        // With four presses: 1*100/4 = 25, then 50, 75 and 100 on the fourth good press.
        if (code == COSRet::DEV_FP_GOOD_FINGER) progress.push_back(++good * 100 / presses);
    }
    EXPECT_EQ(progress, (std::vector<int>{25, 50, 75, 100}));

    // On completion the record becomes an index record naming the slot given at the start.
    EXPECT_EQ(rec.type, COSAPI_FPDATA_INDEX);
    EXPECT_EQ(rec.index, 12u);
    // The simulated module now stores finger 3 in slot 12.
    EXPECT_EQ(model->Slots().at(12), 3);
    // Polls before the first press answer "waiting".
    _COSAPI_EnrollFPMessage again = EnrollOf(13, 1);
    ASSERT_EQ(fp->enrollFP(hDev, nullptr, &again), 0u);
    EXPECT_EQ(fp->getEnrollFPState(hDev, nullptr, nullptr, &rec), COSRet::DEV_WAITING);
    // A running poll leaves the record alone, so it still names slot 12 from the earlier
    // enrollment.
    EXPECT_EQ(rec.index, 12u);
}

TEST_F(SerialMOCTest, CompletionReportsTheSlotOfTheLastAcceptedStart) {
    model->AddPress(Press::Finger(1));
    _COSAPI_EnrollFPMessage first = EnrollOf(4, 1);
    ASSERT_EQ(fp->enrollFP(hDev, nullptr, &first), 0u);
    // The next start is made to fail in the module with a storage error.
    model->FailNext(sim::CMD_ENROLL, sim::ST_STORAGE_ERROR);
    _COSAPI_EnrollFPMessage refused = EnrollOf(9, 1);
    // The refused start for slot 9 must not replace slot 4 as the one the running enrollment
    // reports.
    EXPECT_EQ(fp->enrollFP(hDev, nullptr, &refused), COSRet::DEV_STORAGE_ERROR);

    _COSAPI_FPRecord rec;
    COSAPI_InitFPRecord(&rec);
    EXPECT_EQ(PollEnrollment(&rec).back(), 0u);
    // Completion still names slot 4, the last start the module accepted.
    EXPECT_EQ(rec.index, 4u);
}

TEST_F(SerialMOCTest, CompletionWithoutAStartIsNotReportedAsANewRecord) {
    model->AddPress(Press::Finger(1));
    _COSAPI_EnrollFPMessage m = EnrollOf(6, 1);
    ASSERT_EQ(fp->enrollFP(hDev, nullptr, &m), 0u);
    _COSAPI_FPRecord rec;
    COSAPI_InitFPRecord(&rec);
    ASSERT_EQ(PollEnrollment(&rec).back(), 0u);

    // A second object on the same module never started an enrollment.
    FPAPI_SerialMOCFPModule other(sender.get());
    _COSAPI_FPRecord untouched = IndexRec(77);
    // This object never started an enrollment, so even though the module has a completed one, it
    // answers DEV_STATE_INVALID.
    EXPECT_EQ(other.getEnrollFPState(hDev, nullptr, nullptr, &untouched), COSRet::DEV_STATE_INVALID);
    // The caller's record keeps its earlier type and index.
    EXPECT_EQ(untouched.type, COSAPI_FPDATA_INDEX);
    EXPECT_EQ(untouched.index, 77u);
}

// ---- verification ----

TEST_F(SerialMOCTest, VerifyOneSendsSlotAndLowSixteenBitsOfTheParameter) {
    // Slot 7 goes out as 00 07; of 0x12345 only 0x2345 is sent, as 23 45.
    _COSAPI_VerifyFPMessage m = VerifyOne(7, 0x12345);
    EXPECT_EQ(fp->verifyFP(hDev, nullptr, &m), 0u);
    ASSERT_EQ(DataOf(sim::CMD_VERIFY_ONE).size(), 1u);
    EXPECT_EQ(DataOf(sim::CMD_VERIFY_ONE)[0], (Bytes{0x00, 0x07, 0x23, 0x45}));

    // The four calls below are all refused before sending: an empty record, a slot beyond 16 bits,
    // mode 3, and a null message.
    _COSAPI_VerifyFPMessage bad = VerifyOne(7);
    bad.record.type = COSAPI_FPDATA_EMPTY;
    EXPECT_EQ(fp->verifyFP(hDev, nullptr, &bad), COSRet::ARGUMENTBAD);
    _COSAPI_VerifyFPMessage wide = VerifyOne(0x10007);
    EXPECT_EQ(fp->verifyFP(hDev, nullptr, &wide), COSRet::ARGUMENTBAD);
    _COSAPI_VerifyFPMessage mode3 = VerifyOne(7);
    mode3.mode = 3;
    EXPECT_EQ(fp->verifyFP(hDev, nullptr, &mode3), COSRet::ARGUMENTBAD);
    EXPECT_EQ(fp->verifyFP(hDev, nullptr, static_cast<const _COSAPI_VerifyFPMessage*>(nullptr)), COSRet::ARGUMENTBAD);
    // Only the first, valid verification reached the module.
    EXPECT_EQ(sim.Requests().size(), 1u);
}

TEST_F(SerialMOCTest, VerificationOutcomes) {
    model->Store(7, 2);
    model->Store(8, 5);
    // Every match reports this score, checked against res.score below.
    model->SetMatchScore(500);

    struct Case {
        const char* name;
        std::vector<Press> presses;
        std::vector<uint32_t> codes;  // successive polls
        uint64_t slot;                // matched slot when the last code is 0
    };
    const Case cases[] = {
        {"match", {Press::Finger(2)}, {0u}, 7},
        {"no match", {Press::Finger(9)}, {COSRet::DEV_FP_COMMON_ERROR}, 0},
        {"waiting", {}, {COSRet::DEV_WAITING, COSRet::DEV_WAITING}, 0},
        {"presses before the match",
         {Press::Of(Press::NoFinger), Press::Of(Press::NotFull), Press::Finger(2)},
         {COSRet::DEV_FP_NO_FINGER, COSRet::DEV_FP_NOT_FULL_FINGER, 0u},
         7},
        {"bad image", {Press::Of(Press::BadImage)}, {COSRet::DEV_FP_BAD_IMAGE}, 0},
    };
    for (const Case& c : cases) {
        // The cases share one model; each queues its presses, and the abort at the end of the loop
        // ends any verification still running before the next case starts.
        model->AddPresses(c.presses);
        _COSAPI_VerifyFPMessage m = VerifyOne(7);
        // Each case starts a one-slot verification against slot 7, which holds finger 2.
        ASSERT_EQ(fp->verifyFP(hDev, nullptr, &m), 0u) << c.name;
        for (size_t i = 0; i < c.codes.size(); i++) {
            _COSAPI_VerifyFPResult res;
            COSAPI_InitVerifyFPResult(&res);
            // Room for one result; on success the count written back stays 1.
            uint64_t count = 1;
            EXPECT_EQ(fp->getVerifyFPState(hDev, nullptr, nullptr, &res, &count), c.codes[i]) << c.name;
            if (c.codes[i] == 0u) {
                EXPECT_EQ(count, 1u) << c.name;
                EXPECT_EQ(res.record.type, COSAPI_FPDATA_INDEX) << c.name;
                EXPECT_EQ(res.record.index, c.slot) << c.name;
                EXPECT_EQ(res.score, 500u) << c.name;
            } else {
                // Codes other than 0 leave the result array as it was initialised.
                EXPECT_EQ(res.record.type, COSAPI_FPDATA_EMPTY) << c.name << ": results untouched";
            }
        }
        // Ends the case's verification so the "waiting" case, which never sees a press, does not
        // leak into the next case.
        fp->abortFP(hDev, nullptr);
    }
}

TEST_F(SerialMOCTest, VerificationStartsAgainAfterABadImage) {
    model->Store(3, 1);
    model->AddPresses({Press::Of(Press::BadImage), Press::Finger(1)});
    _COSAPI_VerifyFPMessage m = VerifyOne(3);
    _COSAPI_VerifyFPResult res;
    COSAPI_InitVerifyFPResult(&res);
    uint64_t count = 1;
    ASSERT_EQ(fp->verifyFP(hDev, nullptr, &m), 0u);
    // A bad image ends this verification; the caller has to abort and start again.
    EXPECT_EQ(fp->getVerifyFPState(hDev, nullptr, nullptr, &res, &count), COSRet::DEV_FP_BAD_IMAGE);
    ASSERT_EQ(fp->abortFP(hDev, nullptr), 0u);
    ASSERT_EQ(fp->verifyFP(hDev, nullptr, &m), 0u);
    // The second start uses the queued finger 1 and matches slot 3.
    EXPECT_EQ(fp->getVerifyFPState(hDev, nullptr, nullptr, &res, &count), 0u);
    EXPECT_EQ(res.record.index, 3u);
    // Both starts reached the module as separate one-slot verify requests.
    EXPECT_EQ(sim.CountOf(sim::CMD_VERIFY_ONE), 2u);
}

TEST_F(SerialMOCTest, VerifyStateResultLayoutAndShortReplies) {
    // Reply 00 with 00 2A 01 F4: slot 42, score 500.
    std::atomic<int> dataLen{4};
    // The handler answers every state poll with the first dataLen bytes of a fixed match reply, so
    // the test can shorten the reply without a new handler.
    sim.SetHandler(sim::CMD_STATE, [&](sim::State&, const Request&) {
        Bytes d = {0x00, 0x2A, 0x01, 0xF4};
        // Cutting the reply to dataLen bytes lets a later call send three bytes instead of four.
        d.resize(static_cast<size_t>(dataLen.load()));
        return sim::Reply::Ok(d);
    });
    _COSAPI_VerifyFPResult res[2];
    COSAPI_InitVerifyFPResult(&res[0]);
    COSAPI_InitVerifyFPResult(&res[1]);
    // A length value set before the call, to show the parser writes type, index and score but not
    // this field.
    res[0].record.length = 99;
    uint64_t count = 2;
    ASSERT_EQ(fp->getVerifyFPState(hDev, nullptr, nullptr, res, &count), 0u);
    // With room for two results, the count is set to the one result the module gave.
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(res[0].record.type, COSAPI_FPDATA_INDEX);
    EXPECT_EQ(res[0].record.index, 42u);
    EXPECT_EQ(res[0].record.length, 99u) << "the length word is left alone";
    EXPECT_EQ(res[0].score, 500u);
    // The second array entry is not written.
    EXPECT_EQ(res[1].record.type, COSAPI_FPDATA_EMPTY);

    count = 0;
    // A null array with a count of zero still succeeds, and the count comes back as 1.
    EXPECT_EQ(fp->getVerifyFPState(hDev, nullptr, nullptr, nullptr, &count), 0u);
    EXPECT_EQ(count, 1u);

    dataLen = 3;
    count = 1;
    // A three-byte reply is too short to hold both slot and score.
    EXPECT_EQ(fp->getVerifyFPState(hDev, nullptr, nullptr, res, &count), COSRet::RECEIVE_DATA_INVALID);
    // A null count pointer is refused.
    EXPECT_EQ(fp->getVerifyFPState(hDev, nullptr, nullptr, res, nullptr), COSRet::ARGUMENTBAD);
}

TEST_F(SerialMOCTest, VerifyStateRefusesAResultArrayWithoutRoomBeforePolling) {
    model->Store(1, 1);
    model->AddPress(Press::Finger(1));
    _COSAPI_VerifyFPMessage m = VerifyOne(1);
    ASSERT_EQ(fp->verifyFP(hDev, nullptr, &m), 0u);
    _COSAPI_VerifyFPResult res;
    COSAPI_InitVerifyFPResult(&res);
    uint64_t count = 0;
    // Zero room is refused before any state request, so the module's match is not used up.
    EXPECT_EQ(fp->getVerifyFPState(hDev, nullptr, nullptr, &res, &count), COSRet::BUFFER_TOO_SMALL);
    // The count tells the caller the one entry it needs.
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(res.record.type, COSAPI_FPDATA_EMPTY);
    // No state poll was sent for the refused call.
    EXPECT_EQ(sim.CountOf(sim::CMD_STATE), 0u);
    // The match is still there for a call with room.
    EXPECT_EQ(fp->getVerifyFPState(hDev, nullptr, nullptr, &res, &count), 0u);
    EXPECT_EQ(res.record.index, 1u);
}

TEST_F(SerialMOCTest, VerifyListNeedsTheFeatureAndOneByteSlots) {
    _COSAPI_FPRecord list[3] = {IndexRec(3), IndexRec(5), IndexRec(7)};
    _COSAPI_VerifyFPMessage m = VerifyList(list, 3);
    // Lists are refused with NOT_SUPPORTED until the module reports the list feature; the second
    // feature flag alone does not enable it.
    EXPECT_EQ(fp->verifyFP(hDev, nullptr, &m), COSRet::NOT_SUPPORTED);
    WithFeatures(false, false);
    EXPECT_EQ(fp->verifyFP(hDev, nullptr, &m), COSRet::NOT_SUPPORTED);
    // Neither refusal sent anything.
    EXPECT_EQ(sim.Requests().size(), 0u);

    WithFeatures(true, false);
    EXPECT_EQ(fp->verifyFP(hDev, nullptr, &m), 0u);
    _COSAPI_VerifyFPMessage empty = VerifyList(list, 0);
    EXPECT_EQ(fp->verifyFP(hDev, nullptr, &empty), 0u);
    ASSERT_EQ(DataOf(sim::CMD_VERIFY_LIST).size(), 2u);
    // Each candidate slot goes out as one byte; an empty list sends a request with no data.
    EXPECT_EQ(DataOf(sim::CMD_VERIFY_LIST)[0], (Bytes{0x03, 0x05, 0x07}));
    EXPECT_EQ(DataOf(sim::CMD_VERIFY_LIST)[1], Bytes{});

    sim.ClearLog();
    list[1] = IndexRec(260);  // its low byte would name slot 4
    // A slot above 255 is refused instead of being cut to its low byte.
    EXPECT_EQ(fp->verifyFP(hDev, nullptr, &m), COSRet::ARGUMENTBAD);
    list[1].type = COSAPI_FPDATA_EMPTY;
    // An empty record in the list is refused.
    EXPECT_EQ(fp->verifyFP(hDev, nullptr, &m), COSRet::ARGUMENTBAD);
    _COSAPI_VerifyFPMessage noList = VerifyList(nullptr, 2);
    // A null list with a non-zero count is refused.
    EXPECT_EQ(fp->verifyFP(hDev, nullptr, &noList), COSRet::ARGUMENTBAD);
    // None of the refusals after ClearLog sent a request.
    EXPECT_EQ(sim.Requests().size(), 0u);
}

TEST_F(SerialMOCTest, VerifyListMatchesAmongTheCandidates) {
    WithFeatures(true, false);
    model->Store(2, 10);
    model->Store(9, 11);
    // Finger 11 matches only the candidate in slot 9.
    model->AddPress(Press::Finger(11));
    _COSAPI_FPRecord list[2] = {IndexRec(2), IndexRec(9)};
    _COSAPI_VerifyFPMessage m = VerifyList(list, 2);
    ASSERT_EQ(fp->verifyFP(hDev, nullptr, &m), 0u);
    _COSAPI_VerifyFPResult res;
    COSAPI_InitVerifyFPResult(&res);
    uint64_t count = 1;
    EXPECT_EQ(fp->getVerifyFPState(hDev, nullptr, nullptr, &res, &count), 0u);
    // The result names the matching candidate, not the first one in the list.
    EXPECT_EQ(res.record.index, 9u);
}

// ---- abort from another thread ----

TEST_F(SerialMOCTest, AbortFromAnotherThreadEndsPolling) {
    struct Case {
        const char* name;
        bool enroll;
    };
    // Several rounds: a reply crossing between the two threads shows only
    // now and then.
    for (int round = 0; round < 6; round++) {
        // Each round runs one enrollment and one verification.
        for (const Case c : {Case{"enrollment", true}, Case{"verification", false}}) {
            sim.ClearLog();
            if (c.enroll) {
                _COSAPI_EnrollFPMessage m = EnrollOf(20, 3);
                // Enrollment with no presses queued, so polls answer "waiting" until the abort.
                ASSERT_EQ(fp->enrollFP(hDev, nullptr, &m), 0u);
            } else {
                model->Store(20, 1);
                _COSAPI_VerifyFPMessage m = VerifyOne(20);
                ASSERT_EQ(fp->verifyFP(hDev, nullptr, &m), 0u);
            }
            // These are shared with the poller thread, so they are atomics.
            std::atomic<bool> aborted{false};
            std::atomic<int> completedAfterAbort{0};
            std::atomic<uint32_t> last{0};
            std::thread poller([&] {
                // The 500-poll cap keeps the thread from running forever if the cancel state never
                // shows.
                for (int i = 0; i < 500; i++) {
                    // The flag is read before the poll, so a poll that saw the flag set began
                    // after abortFP had already returned.
                    bool wasAborted = aborted.load();
                    _COSAPI_FPRecord rec;
                    COSAPI_InitFPRecord(&rec);
                    _COSAPI_VerifyFPResult res;
                    COSAPI_InitVerifyFPResult(&res);
                    uint64_t count = 1;
                    uint32_t ret = c.enroll ? fp->getEnrollFPState(hDev, nullptr, nullptr, &rec)
                                            : fp->getVerifyFPState(hDev, nullptr, nullptr, &res, &count);
                    last = ret;
                    // Any completion seen by such a poll would mean a reply arrived after the
                    // abort.
                    if (wasAborted && ret == 0u) completedAfterAbort++;
                    // After the abort, the first code other than "waiting" ends the thread; the
                    // test expects it to be the cancel state.
                    if (wasAborted && ret != COSRet::DEV_WAITING) break;
                }
            });
            // Waits until the start and some polls have been exchanged, so the abort lands while
            // polling is under way.
            EXPECT_TRUE(sim.WaitForRequests(4, qvtest::kDefaultWaitMs)) << c.name;
            EXPECT_EQ(fp->abortFP(hDev, nullptr), 0u) << c.name;
            aborted = true;
            poller.join();
            EXPECT_EQ(completedAfterAbort.load(), 0) << c.name;
            EXPECT_EQ(last.load(), COSRet::DEV_OP_CANCEL) << c.name;
            // Exactly one abort request reached the module.
            EXPECT_EQ(sim.CountOf(sim::CMD_ABORT), 1u) << c.name;
            _COSAPI_FPRecord rec;
            COSAPI_InitFPRecord(&rec);
            // After either kind of run is cancelled, the enrollment state also answers
            // DEV_OP_CANCEL and leaves the record empty.
            EXPECT_EQ(fp->getEnrollFPState(hDev, nullptr, nullptr, &rec), COSRet::DEV_OP_CANCEL) << c.name;
            EXPECT_EQ(rec.type, COSAPI_FPDATA_EMPTY) << c.name;
        }
    }
}

// ---- list, delete, calibrate, system parameters ----

TEST_F(SerialMOCTest, ListReadsTheSlotBitmapInAscendingOrder) {
    // Slots are stored out of order: 15, 0, 2.
    for (int slot : {15, 0, 2}) model->Store(slot, slot);
    uint64_t count = 0;
    // A null array with a count of zero asks only for the number of stored records.
    ASSERT_EQ(fp->getFPList(hDev, nullptr, nullptr, &count), 0u);
    EXPECT_EQ(count, 3u);

    _COSAPI_FPRecord* list = nullptr;
    ASSERT_EQ(COSAPI_NewFPRecord(4, &list), 0u);
    count = 2;
    // Room for two of three records is refused with the needed count and no records written.
    EXPECT_EQ(fp->getFPList(hDev, nullptr, list, &count), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(list[0].type, COSAPI_FPDATA_EMPTY) << "records untouched on failure";

    count = 4;
    ASSERT_EQ(fp->getFPList(hDev, nullptr, list, &count), 0u);
    ASSERT_EQ(count, 3u);
    // Records come back in ascending slot order whatever order they were stored in.
    const uint64_t expected[] = {0, 2, 15};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(list[i].type, COSAPI_FPDATA_INDEX);
        EXPECT_EQ(list[i].index, expected[i]);
    }
    // The spare fourth entry is not written.
    EXPECT_EQ(list[3].type, COSAPI_FPDATA_EMPTY);
    COSAPI_DeleteFPRecord(list, 4);

    // Slot 255, the last slot in the table, is counted as well.
    model->Store(255, 1);
    count = 0;
    ASSERT_EQ(fp->getFPList(hDev, nullptr, nullptr, &count), 0u);
    EXPECT_EQ(count, 4u);
}

// A record that held template bytes and comes back as an index record gives
// its bytes up (a leak otherwise); other records keep their length word.
TEST_F(SerialMOCTest, RecordsHoldingTemplateBytesReleaseThemWhenTheyBecomeIndexRecords) {
    const unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    model->Store(7, 2);

    _COSAPI_FPRecord* list = nullptr;
    ASSERT_EQ(COSAPI_NewFPRecord(2, &list), 0u);
    ASSERT_EQ(COSAPI_InitFPRecord_Data(&list[0], bytes, sizeof(bytes)), 0u);
    ASSERT_EQ(COSAPI_InitFPRecord_Data(&list[1], bytes, sizeof(bytes)), 0u);
    uint64_t count = 2;
    // Only one slot is stored, so only list[0] is turned into an index record.
    ASSERT_EQ(fp->getFPList(hDev, nullptr, list, &count), 0u);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(list[0].type, COSAPI_FPDATA_INDEX);
    EXPECT_EQ(list[0].index, 7u);
    // The old template bytes were released, so the length is zero.
    EXPECT_EQ(list[0].length, 0u);
    EXPECT_EQ(list[1].type, COSAPI_FPDATA_DATA) << "an entry not written keeps its bytes";
    // Frees both entries, including list[1], which still holds its bytes.
    COSAPI_DeleteFPRecord(list, 2);

    model->AddPress(Press::Finger(2));
    _COSAPI_VerifyFPMessage m = VerifyOne(7);
    ASSERT_EQ(fp->verifyFP(hDev, nullptr, &m), 0u);
    _COSAPI_VerifyFPResult res;
    COSAPI_InitVerifyFPResult(&res);
    // The result record holds template bytes before the poll.
    ASSERT_EQ(COSAPI_InitFPRecord_Data(&res.record, bytes, sizeof(bytes)), 0u);
    count = 1;
    ASSERT_EQ(fp->getVerifyFPState(hDev, nullptr, nullptr, &res, &count), 0u);
    EXPECT_EQ(res.record.type, COSAPI_FPDATA_INDEX);
    EXPECT_EQ(res.record.index, 7u);
    EXPECT_EQ(res.record.length, 0u);
    // The result now holds no bytes, so this frees nothing twice.
    COSAPI_FreeVerifyFPResult(&res);

    model->AddPress(Press::Finger(3));
    _COSAPI_EnrollFPMessage e = EnrollOf(9, 1);
    ASSERT_EQ(fp->enrollFP(hDev, nullptr, &e), 0u);
    _COSAPI_FPRecord rec;
    COSAPI_InitFPRecord(&rec);
    // The enrollment target also holds bytes before the poll that completes it.
    ASSERT_EQ(COSAPI_InitFPRecord_Data(&rec, bytes, sizeof(bytes)), 0u);
    ASSERT_EQ(PollEnrollment(&rec).back(), 0u);
    EXPECT_EQ(rec.type, COSAPI_FPDATA_INDEX);
    EXPECT_EQ(rec.index, 9u);
    EXPECT_EQ(rec.length, 0u);
    COSAPI_FreeFPRecord(&rec);
}

TEST_F(SerialMOCTest, ListRefusesAShortTable) {
    // 31 bytes is one short of the 32 a bitmap needs for slots 0 to 255.
    sim.SetHandler(sim::CMD_INDEX_TABLE, [](sim::State&, const Request&) { return sim::Reply::Ok(Bytes(31, 0xFF)); });
    uint64_t count = 0;
    EXPECT_EQ(fp->getFPList(hDev, nullptr, nullptr, &count), COSRet::RECEIVE_DATA_INVALID);
    // The count is left at zero when the table is refused.
    EXPECT_EQ(count, 0u);
}

TEST_F(SerialMOCTest, DeleteOneByOneOrAll) {
    for (int slot : {1, 2, 3, 4}) model->Store(slot, slot);
    _COSAPI_FPRecord two[2] = {IndexRec(2), IndexRec(4)};
    ASSERT_EQ(fp->deleteFP(hDev, nullptr, two, 2), 0u);
    // One delete request per record: the slot as two bytes, followed by 00 01.
    EXPECT_EQ(DataOf(sim::CMD_DELETE), (std::vector<Bytes>{{0x00, 0x02, 0x00, 0x01}, {0x00, 0x04, 0x00, 0x01}}));
    EXPECT_EQ(model->Slots(), (std::map<int, int>{{1, 1}, {3, 3}}));

    // A record that is no index stops the run; the ones before it are gone.
    _COSAPI_FPRecord mixed[3] = {IndexRec(1), IndexRec(3), IndexRec(3)};
    // The second record is made empty, so the run stops there.
    mixed[1].type = COSAPI_FPDATA_EMPTY;
    EXPECT_EQ(fp->deleteFP(hDev, nullptr, mixed, 3), COSRet::ARGUMENTBAD);
    // Slot 1, before the bad record, was deleted; slot 3 after it was not.
    EXPECT_EQ(model->Slots(), (std::map<int, int>{{3, 3}}));

    sim.ClearLog();
    // A count of zero sends nothing, even with a list given.
    EXPECT_EQ(fp->deleteFP(hDev, nullptr, two, 0), 0u);
    EXPECT_EQ(sim.Requests().size(), 0u);
    // A slot wider than 16 bits is refused before sending.
    EXPECT_EQ(fp->deleteCharacter(hDev, nullptr, 0x10003, 1), COSRet::ARGUMENTBAD);
    EXPECT_EQ(sim.Requests().size(), 0u);

    // A null list means delete all: one delete-all request, whatever the count.
    EXPECT_EQ(fp->deleteFP(hDev, nullptr, nullptr, 5), 0u);
    EXPECT_EQ(sim.CountOf(sim::CMD_DELETE_ALL), 1u);
    EXPECT_EQ(sim.Requests().size(), 1u);
    EXPECT_TRUE(model->Slots().empty());

    // A module-side storage failure on a single delete is passed back as DEV_STORAGE_ERROR.
    model->FailNext(sim::CMD_DELETE, sim::ST_STORAGE_ERROR);
    _COSAPI_FPRecord one = IndexRec(1);
    EXPECT_EQ(fp->deleteFP(hDev, nullptr, &one, 1), COSRet::DEV_STORAGE_ERROR);
}

TEST_F(SerialMOCTest, CalibrateAndAbort) {
    EXPECT_EQ(fp->calibrateFP(hDev, nullptr), 0u);
    // The simulated module counts one calibration.
    EXPECT_EQ(model->calibrations(), 1);
    // The failure status 0xF6 comes back from calibrateFP as DEV_STORAGE_ERROR.
    model->FailNext(sim::CMD_CALIBRATE, 0xF6);
    EXPECT_EQ(fp->calibrateFP(hDev, nullptr), COSRet::DEV_STORAGE_ERROR);
    EXPECT_EQ(fp->abortFP(hDev, nullptr), 0u);
    EXPECT_EQ(sim.CountOf(sim::CMD_ABORT), 1u);
}

TEST_F(SerialMOCTest, BusyStatusIsRetriedTenMoreTimes) {
    sim::Faults f;
    // Eleven busy answers outlast the first try and its ten retries, so 11 abort requests are sent
    // and the call gives up with DEV_RESEND_COMMAND.
    f.busy = 11;
    sim.SetFaults(f);
    EXPECT_EQ(fp->abortFP(hDev, nullptr), COSRet::DEV_RESEND_COMMAND);
    EXPECT_EQ(sim.CountOf(sim::CMD_ABORT), 11u);
    // With ten busy answers, the eleventh send succeeds.
    f.busy = 10;
    sim.SetFaults(f);
    EXPECT_EQ(fp->abortFP(hDev, nullptr), 0u);
}

TEST_F(SerialMOCTest, SystemParametersComeFromTheA1Reply) {
    _AutoModuleSysParam p;
    // Each field checked below comes straight from the simulated module's state.
    ASSERT_EQ(fp->readSysPara(hDev, nullptr, &p), 0u);
    sim.WithState([&](sim::State& st) {
        EXPECT_EQ(std::memcmp(p.cosVersion, st.cosVersion.data(), 4), 0);
        EXPECT_EQ(p.capacity, st.capacity);
        EXPECT_EQ(p.startIndex, st.startIndex);
        EXPECT_EQ(std::memcmp(p.serialNumber, st.serial.data(), 32), 0);
        return 0;
    });
    // A null output is refused.
    EXPECT_EQ(fp->readSysPara(hDev, nullptr, nullptr), COSRet::ARGUMENTBAD);
    // A 37-byte reply to command 0xA1 is refused as invalid data.
    sim.SetHandler(0xA1, [](sim::State&, const Request&) { return sim::Reply::Ok(Bytes(37, 1)); });
    EXPECT_EQ(fp->readSysPara(hDev, nullptr, &p), COSRet::RECEIVE_DATA_INVALID);
}

// ---- images ----

TEST_F(SerialMOCTest, WholeImagesByTheTwoCallRule) {
    Bytes image(1000);
    // A non-constant pattern, so a misplaced byte shows in the comparison.
    for (size_t i = 0; i < image.size(); i++) image[i] = static_cast<uint8_t>(i * 7);
    model->SetImage(image);
    for (uint8_t type = 0; type < 3; type++) {
        uint64_t len = 0;
        // A null buffer asks only for the size: 1000 bytes.
        ASSERT_EQ(fp->getSensorImage(hDev, nullptr, type, nullptr, &len), 0u);
        EXPECT_EQ(len, 1000u);
        std::vector<unsigned char> buf(1000);
        len = 999;
        // One byte short is refused, and the length is left at the caller's 999.
        EXPECT_EQ(fp->getSensorImage(hDev, nullptr, type, buf.data(), &len), COSRet::BUFFER_TOO_SMALL);
        EXPECT_EQ(len, 999u);
        len = 1000;
        ASSERT_EQ(fp->getSensorImage(hDev, nullptr, type, buf.data(), &len), 0u);
        EXPECT_EQ(Bytes(buf.begin(), buf.end()), image);
    }
    // Each of the three calls per type sent its own image request, including the size query and
    // the refused call.
    EXPECT_EQ(sim.CountOf(sim::CMD_IMAGE0), 3u);
    EXPECT_EQ(sim.CountOf(sim::CMD_IMAGE1), 3u);
    EXPECT_EQ(sim.CountOf(sim::CMD_IMAGE2), 3u);
    uint64_t len = 10;
    // Types 0 to 2 and 3 have handling in these tests; type 4 answers NOT_SUPPORTED.
    EXPECT_EQ(fp->getSensorImage(hDev, nullptr, 4, nullptr, &len), COSRet::NOT_SUPPORTED);
    // A null length pointer is refused.
    EXPECT_EQ(fp->getSensorImage(hDev, nullptr, 0, nullptr, nullptr), COSRet::ARGUMENTBAD);
}

TEST_F(SerialMOCTest, ChunkedCaptureJoinsTheChunksAndAbortsAfterwards) {
    Bytes a(3400, 0xA1), b(100, 0xB2);
    // The capture runs through three scripted states, then yields one chunk of 3400 bytes and one
    // of 100.
    model->SetChunkCapture({sim::ST_NO_FINGER, sim::ST_CAPTURE_WAIT, sim::ST_WAIT_FINGEROFF}, {a, b});
    std::vector<unsigned char> buf(4000);
    uint64_t len = buf.size();
    ASSERT_EQ(fp->getSensorImage(hDev, nullptr, 3, buf.data(), &len), 0u);
    // The two chunks are joined: 3400 + 100 = 3500 bytes.
    ASSERT_EQ(len, 3500u);
    Bytes got(buf.begin(), buf.begin() + 3500);
    Bytes want = a;
    want.insert(want.end(), b.begin(), b.end());
    EXPECT_EQ(got, want);

    std::vector<Bytes> chunkReqs = DataOf(sim::CMD_CHUNK);
    // Four polls carry 00 00, then one request per chunk carries 01 and the chunk's position, 00
    // then 01.
    EXPECT_EQ(chunkReqs, (std::vector<Bytes>{{0, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 0}, {1, 1}}));
    std::vector<Request> all = sim.Requests();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front().cmd, sim::CMD_CHUNK_START);
    // The capture opens with its start command and always closes with an abort.
    EXPECT_EQ(all.back().cmd, sim::CMD_ABORT);

    // No chunks: an empty image.
    model->SetChunkCapture({}, {});
    len = buf.size();
    EXPECT_EQ(fp->getSensorImage(hDev, nullptr, 3, buf.data(), &len), 0u);
    EXPECT_EQ(len, 0u);
}

TEST_F(SerialMOCTest, ChunkedCaptureFailuresStillAbort) {
    struct Case {
        const char* name;
        std::function<void()> script;
        uint64_t capacity;
        uint32_t code;
    };
    // Every case must still end with an abort and leave the caller's length unchanged.
    const Case cases[] = {
        {"oversized chunk", [&] { model->SetChunkCapture({}, {Bytes(3401, 1)}); }, 5000, COSRet::IN_DATA_INVALID},
        {"start refused", [&] { model->FailNext(sim::CMD_CHUNK_START, 0xF2); }, 5000, COSRet::DEV_FP_COMMON_ERROR},
        {"state fails", [&] { model->FailNext(sim::CMD_CHUNK, 0xE9); }, 5000, COSRet::DEV_STORAGE_ERROR},
        {"buffer too small", [&] { model->SetChunkCapture({}, {Bytes(50, 1)}); }, 49, COSRet::BUFFER_TOO_SMALL},
        {"no chunk count",  // last: replaces the model's handler
         [&] { sim.SetHandler(sim::CMD_CHUNK, [](sim::State&, const Request&) { return sim::Reply::Ok(); }); }, 5000,
         COSRet::IN_DATA_INVALID},
    };
    for (const Case& c : cases) {
        // Each case starts from a plain one-chunk capture, which its script then changes.
        model->SetChunkCapture({}, {Bytes(10, 1)});
        // The script changes the capture after the default is set and before the log is cleared,
        // so only the capture's own requests are checked.
        c.script();
        sim.ClearLog();
        std::vector<unsigned char> buf(5000);
        uint64_t len = c.capacity;
        EXPECT_EQ(fp->getSensorImage(hDev, nullptr, 3, buf.data(), &len), c.code) << c.name;
        // The length is written only on success.
        EXPECT_EQ(len, c.capacity) << c.name;
        ASSERT_FALSE(sim.Requests().empty()) << c.name;
        EXPECT_EQ(sim.Requests().back().cmd, sim::CMD_ABORT) << c.name;
    }
}

TEST_F(SerialMOCTest, ChunkedCapturePollingIsBoundedAndPaused) {
    fp->setChunkPollBound(300);
    // 100000 "capture wait" states keep the module waiting past the 300 ms bound.
    model->SetChunkCapture(std::vector<uint8_t>(100000, sim::ST_CAPTURE_WAIT), {Bytes(10, 1)});
    uint64_t len = 10;
    // Hitting the bound gives DEV_TIMEOUT even though only the size was asked for.
    EXPECT_EQ(fp->getSensorImage(hDev, nullptr, 3, nullptr, &len), COSRet::DEV_TIMEOUT);
    // At least one poll shows that polling began before the bound ran out.
    const size_t polls = sim.CountOf(sim::CMD_CHUNK);
    EXPECT_GE(polls, 1u);
    // With a pause of 20 ms between polls, 300 ms hold at most 16 of them.
    EXPECT_LE(polls, 300u / FPAPI_SerialMOCFPModule::kChunkPollPauseMs + 1);
    // The timed-out capture still ends with an abort.
    EXPECT_EQ(sim.Requests().back().cmd, sim::CMD_ABORT);
}
