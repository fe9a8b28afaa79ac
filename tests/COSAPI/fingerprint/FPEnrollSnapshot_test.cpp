// The enrolment snapshot over a scripted fingerprint object: the list is read
// through the object's own getFPList, the one new record handed out, and a
// failed read leaves an empty list behind.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/fingerprint/FPAPI.h"
#include "COSAPI/fingerprint/FPEnrollSnapshot.h"

namespace {

// Answers each list call with the next scripted list: index records, or data
// records of one byte each when data is set.
struct ScriptedList : FPAPI {
    struct Answer {
        std::vector<uint64_t> slots;
        uint32_t code = COSRet::OK;
    };
    uint32_t getFPList(void*, void*, _COSAPI_FPRecord* records, uint64_t* count) override {
        calls++;
        const Answer a = answers.front();
        answers.pop_front();
        if (a.code != COSRet::OK) return a.code;
        if (records != nullptr && *count < a.slots.size()) {
            *count = a.slots.size();
            return COSRet::BUFFER_TOO_SMALL;
        }
        for (size_t i = 0; records != nullptr && i < a.slots.size(); i++) {
            if (data) {
                const unsigned char b = static_cast<unsigned char>(a.slots[i]);
                EXPECT_EQ(COSAPI_InitFPRecord_Data(&records[i], &b, 1), COSRet::OK);
            } else {
                EXPECT_EQ(COSAPI_InitFPRecord_Index(&records[i], a.slots[i]), COSRet::OK);
            }
        }
        *count = a.slots.size();
        return COSRet::OK;
    }
    std::deque<Answer> answers;
    bool data = false;
    int calls = 0;
};

std::vector<uint64_t> Range(uint64_t n) {
    std::vector<uint64_t> v(n);
    for (uint64_t i = 0; i < n; i++) v[i] = i;
    return v;
}

TEST(FPEnrollSnapshot, HandsOutTheOneNewRecord) {
    ScriptedList fp;
    FPEnrollSnapshot snapshot;
    fp.answers = {{{1, 4}}, {{1, 3, 4}}};
    int enrolSteps = 0;
    ASSERT_EQ(snapshot.enroll(fp, nullptr, nullptr, [&] { return ++enrolSteps, uint32_t(COSRet::OK); }), COSRet::OK);
    EXPECT_EQ(enrolSteps, 1);
    EXPECT_EQ(snapshot.beforeCount(), 2u);
    _COSAPI_FPRecord record = {};
    ASSERT_EQ(snapshot.newRecord(fp, nullptr, nullptr, &record), COSRet::OK);
    EXPECT_EQ(record.type, COSAPI_FPDATA_INDEX);
    EXPECT_EQ(record.index, 3u);
    EXPECT_EQ(fp.calls, 2);
}

TEST(FPEnrollSnapshot, NothingOrMoreThanOneNew) {
    ScriptedList fp;
    FPEnrollSnapshot snapshot;
    fp.answers = {{{1}}, {{1}}, {{1, 2, 3}}};
    ASSERT_EQ(snapshot.snapshot(fp, nullptr, nullptr), COSRet::OK);
    _COSAPI_FPRecord record = {};
    record.type = COSAPI_FPDATA_INDEX;
    record.index = 42;
    ASSERT_EQ(snapshot.newRecord(fp, nullptr, nullptr, &record), COSRet::OK);
    EXPECT_EQ(record.index, 42u) << "no new record: the caller's stays";
    EXPECT_EQ(snapshot.newRecord(fp, nullptr, nullptr, &record), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(record.index, 2u) << "the first new one";
}

// A failed snapshot stops the enrolment step and leaves an empty list, so that a
// count above the 128 records is never compared; template bytes it held go.
TEST(FPEnrollSnapshot, FailedReadLeavesAnEmptyList) {
    ScriptedList fp;
    fp.data = true;
    FPEnrollSnapshot snapshot;
    fp.answers = {{{7, 8}}, {Range(130)}, {{7}}, {{}, COSRet::COMMUNICATE_FAIL}};
    ASSERT_EQ(snapshot.snapshot(fp, nullptr, nullptr), COSRet::OK);
    EXPECT_EQ(snapshot.beforeCount(), 2u);
    int enrolSteps = 0;
    EXPECT_EQ(snapshot.enroll(fp, nullptr, nullptr, [&] { return ++enrolSteps, uint32_t(COSRet::OK); }),
              COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(enrolSteps, 0);
    EXPECT_EQ(snapshot.beforeCount(), 0u);
    _COSAPI_FPRecord record = {};
    ASSERT_EQ(snapshot.newRecord(fp, nullptr, nullptr, &record), COSRet::OK);
    ASSERT_EQ(record.type, COSAPI_FPDATA_DATA);
    ASSERT_EQ(record.length, 1u);
    EXPECT_EQ(record.data[0], 7);
    COSAPI_FreeFPRecord(&record);
    EXPECT_EQ(snapshot.newRecord(fp, nullptr, nullptr, &record), COSRet::COMMUNICATE_FAIL);
}

// The list is read through the object's own, overridden getFPList.
TEST(FPEnrollSnapshot, ReadsThroughTheObjectsOwnList) {
    struct Derived : ScriptedList {
        uint32_t getFPList(void* h, void* c, _COSAPI_FPRecord* r, uint64_t* n) override {
            derivedCalls++;
            return ScriptedList::getFPList(h, c, r, n);
        }
        int derivedCalls = 0;
    } fp;
    FPEnrollSnapshot snapshot;
    fp.answers = {{{}}};
    ASSERT_EQ(snapshot.snapshot(fp, nullptr, nullptr), COSRet::OK);
    EXPECT_EQ(fp.derivedCalls, 1);
}

}  // namespace
