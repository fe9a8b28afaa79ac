// The fingerprint interface's defaults and its record helpers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/fingerprint/FPAPI.h"

namespace {

// Builds an index-kind record for slot i.
_COSAPI_FPRecord idx(uint64_t i) {
    _COSAPI_FPRecord r;
    COSAPI_InitFPRecord(&r);
    COSAPI_InitFPRecord_Index(&r, i);
    return r;
}

// Owns a data record for the length of a test.
struct HeldDataRec {
    _COSAPI_FPRecord r;
    // b lives only for the constructor while r is used for the whole test, and the destructor
    // releases r through COSAPI_FreeFPRecord.
    HeldDataRec(std::vector<unsigned char> b) {
        COSAPI_InitFPRecord(&r);
        COSAPI_InitFPRecord_Data(&r, b.data(), b.size());
    }
    ~HeldDataRec() { COSAPI_FreeFPRecord(&r); }
};

}  // namespace

// The base FPAPI answers NOT_SUPPORTED for every operation listed here; isFPRecordsEqual is the
// one that really compares.
TEST(FPAPIDefaults, EveryOperationButTheComparisonIsNotSupported) {
    FPAPI api;
    _COSAPI_FPRecord rec = idx(1);
    // n = 1, a null blob and rec's index 1 are checked after the calls, to show that no default
    // operation writes its outputs.
    uint64_t n = 1, a = 0, b = 0, c = 0;
    unsigned char buf[4];
    char text[4];
    uint8_t state = 0;
    _COSAPI_FPSensorParam sp{};
    _COSAPI_DATA_BLOB* blob = nullptr;
    const std::vector<std::function<uint32_t()>> ops = {
        [&] { return api.enrollFP(nullptr, nullptr, nullptr); },
        [&] { return api.getEnrollFPState(nullptr, nullptr, nullptr, &rec); },
        [&] { return api.verifyFP(nullptr, nullptr, static_cast<const _COSAPI_VerifyFPMessage*>(nullptr)); },
        [&] { return api.verifyFP(nullptr, nullptr, static_cast<uint16_t>(3)); },
        [&] { return api.getVerifyFPState(nullptr, nullptr, nullptr, nullptr, &n); },
        [&] { return api.abortFP(nullptr, nullptr); },
        [&] { return api.calibrateFP(nullptr, nullptr); },
        [&] { return api.getFPList(nullptr, nullptr, nullptr, &n); },
        [&] { return api.getFPListBios(nullptr, nullptr, nullptr, &n); },
        [&] { return api.deleteFP(nullptr, nullptr, nullptr, 0); },
        [&] { return api.getEnrollFPData(nullptr, nullptr, buf, &n); },
        [&] { return api.getEnrollFPModule(nullptr, nullptr, buf, &n); },
        [&] { return api.importFPData(nullptr, nullptr, buf, 4); },
        [&] { return api.importFPModule(nullptr, nullptr, buf, 4); },
        [&] { return api.enrollImage(nullptr, nullptr); },
        [&] { return api.getSensorImage(nullptr, nullptr, 0, buf, &n); },
        [&] { return api.writeFPName(nullptr, nullptr, &rec, "x"); },
        [&] { return api.readFPName(nullptr, nullptr, &rec, text, &n); },
        [&] { return api.getFPVerifyState(nullptr, nullptr, &rec, &state); },
        [&] { return api.setFPSensorParam(nullptr, nullptr, &sp); },
        [&] { return api.getFPSensorParam(nullptr, nullptr, &sp); },
        [&] { return api.get_cert_sizes(nullptr, nullptr, &a, &b, &c); },
        [&] { return api.connect_secure(nullptr, nullptr, nullptr, nullptr); },
        [&] { return api.reconnect_secure(nullptr, nullptr, nullptr, nullptr); },
        [&] { return api.enroll_begin(nullptr, nullptr, &blob); },
        [&] { return api.enroll_commit(nullptr, nullptr, nullptr); },
        [&] { return api.enroll_discard(nullptr, nullptr); },
        [&] { return api.identify_confirm(nullptr, nullptr, nullptr, &blob, &blob); },
        [&] { return api.get_secure_fp_list(nullptr, nullptr, COSAPI_SDCP_FINGER_BOTH, &rec, &n); },
        [&] { return api.set_cert_protect(nullptr, nullptr, true); },
    };
    // The position in the message names the lambda that failed.
    for (size_t i = 0; i < ops.size(); ++i) EXPECT_EQ(ops[i](), COSRet::NOT_SUPPORTED) << "operation " << i;
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(blob, nullptr);
    EXPECT_EQ(rec.index, 1u);
    _COSAPI_FPRecord same = idx(1);
    // Two index records of slot 1 compare equal, so the answer is 0.
    EXPECT_EQ(api.isFPRecordsEqual(nullptr, nullptr, &rec, &same), 0u);
}

TEST(FPAPIRecords, IdentityTable) {
    // d4 is d1 with one extra trailing zero byte, so a length difference alone must count as a
    // mismatch.
    HeldDataRec d1({1, 2, 3}), d2({1, 2, 3}), d3({1, 2, 4}), d4({1, 2, 3, 0});
    _COSAPI_FPRecord i5 = idx(5), i5b = idx(5), i6 = idx(6);
    _COSAPI_FPRecord empty1, empty2, odd = idx(5);
    COSAPI_InitFPRecord(&empty1);
    COSAPI_InitFPRecord(&empty2);
    // Type 7 is neither index, data nor empty; odd2 is an exact copy of odd.
    odd.type = 7;
    _COSAPI_FPRecord odd2 = odd;
    struct Case {
        const char* name;
        const _COSAPI_FPRecord* a;
        const _COSAPI_FPRecord* b;
        uint32_t code;
    };
    // The answer is 0 for a match and DEV_FP_COMMON_ERROR for the same kind with other content. It
    // is ARGUMENTBAD for different kinds, for two empty records, for two records of an unknown
    // kind, and when a record is null.
    const Case cases[] = {
        {"same index", &i5, &i5b, 0},
        {"other index", &i5, &i6, COSRet::DEV_FP_COMMON_ERROR},
        {"same bytes", &d1.r, &d2.r, 0},
        {"other bytes", &d1.r, &d3.r, COSRet::DEV_FP_COMMON_ERROR},
        {"equal prefix, other length", &d1.r, &d4.r, COSRet::DEV_FP_COMMON_ERROR},
        {"index vs data", &i5, &d1.r, COSRet::ARGUMENTBAD},
        {"both empty", &empty1, &empty2, COSRet::ARGUMENTBAD},
        {"both unknown kind", &odd, &odd2, COSRet::ARGUMENTBAD},
        {"null", &i5, nullptr, COSRet::ARGUMENTBAD},
    };
    FPAPI api;
    for (const Case& c : cases) {
        // The static helper and the member give the same code in every case.
        EXPECT_EQ(FPAPI::isFPRecordsIdentical(c.a, c.b), c.code) << c.name;
        EXPECT_EQ(api.isFPRecordsEqual(nullptr, nullptr, c.a, c.b), c.code) << c.name;
    }
}

TEST(FPAPIRecords, FindDiffTable) {
    // Of 1, 2, 3 and 9, only 1 and 9 are missing from the old list.
    const _COSAPI_FPRecord newList[] = {idx(1), idx(2), idx(3), idx(9)};
    const _COSAPI_FPRecord oldList[] = {idx(2), idx(3)};
    struct Case {
        std::string name;
        const _COSAPI_FPRecord* newL;
        uint64_t newN;
        const _COSAPI_FPRecord* oldL;
        uint64_t oldN;
        bool withOut;
        uint64_t capacity;
        uint32_t code;
        uint64_t count;
        std::vector<uint64_t> copied;
    };
    // With capacity one the call returns BUFFER_TOO_SMALL but still reports all 2 new records, and
    // it copies only slot 1. A null output only counts. Swapping the two lists finds nothing new.
    // A null new list, or an old count without an old list, is refused.
    const std::vector<Case> cases = {
        {"two added", newList, 4, oldList, 2, true, 4, 0, 2, {1, 9}},
        {"capacity one", newList, 4, oldList, 2, true, 1, COSRet::BUFFER_TOO_SMALL, 2, {1}},
        {"count only", newList, 4, oldList, 2, false, 0, 0, 2, {}},
        {"empty old list", newList, 2, nullptr, 0, true, 4, 0, 2, {1, 2}},
        {"empty new list", newList, 0, nullptr, 0, true, 4, 0, 0, {}},
        {"nothing added", oldList, 2, newList, 4, true, 4, 0, 0, {}},
        {"old count without list", newList, 2, nullptr, 1, true, 4, COSRet::ARGUMENTBAD, 77, {}},
        {"no new list", nullptr, 2, oldList, 2, true, 4, COSRet::ARGUMENTBAD, 77, {}},
    };
    for (const Case& c : cases) {
        _COSAPI_FPRecord* out = nullptr;
        // Each case gets a fresh four-entry output, so entries past the copied ones must still be
        // empty, which shows findDiff writes no more than it reports.
        ASSERT_EQ(COSAPI_NewFPRecord(4, &out), 0u);
        uint64_t count = c.capacity;
        // Refused cases start the count at 77, to prove a refusal leaves it untouched.
        if (c.code == COSRet::ARGUMENTBAD) count = 77;
        EXPECT_EQ(FPAPI::findDiff(c.newL, c.newN, c.oldL, c.oldN, c.withOut ? out : nullptr, &count), c.code) << c.name;
        EXPECT_EQ(count, c.count) << c.name;
        for (size_t i = 0; i < 4; ++i) {
            if (i < c.copied.size()) {
                EXPECT_EQ(out[i].type, COSAPI_FPDATA_INDEX) << c.name;
                EXPECT_EQ(out[i].index, c.copied[i]) << c.name;
            } else {
                EXPECT_EQ(out[i].type, COSAPI_FPDATA_EMPTY) << c.name << " entry " << i;
            }
        }
        COSAPI_DeleteFPRecord(out, 4);
    }
    uint64_t count = 1;
    // A null count pointer is refused even when no output is asked for.
    EXPECT_EQ(FPAPI::findDiff(newList, 1, oldList, 1, nullptr, nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(count, 1u);
}

TEST(FPAPIRecords, FindDiffCopiesDataRecordsAndFailsOnAnEmptyOne) {
    HeldDataRec fresh({4, 5, 6}), known({1});
    _COSAPI_FPRecord newList[] = {known.r, fresh.r};
    _COSAPI_FPRecord oldList[] = {known.r};
    _COSAPI_FPRecord out;
    COSAPI_InitFPRecord(&out);
    uint64_t count = 1;
    // known is in both lists and fresh only in the new one, so exactly one record is reported.
    ASSERT_EQ(FPAPI::findDiff(newList, 2, oldList, 1, &out, &count), 0u);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(out.type, COSAPI_FPDATA_DATA);
    // The output holds its own buffer rather than sharing fresh's, yet its bytes compare
    // identical.
    EXPECT_NE(out.data, fresh.r.data);
    EXPECT_EQ(FPAPI::isFPRecordsIdentical(&out, &fresh.r), 0u);
    COSAPI_FreeFPRecord(&out);

    // A record of kind 0 never matches and its copy fails; the count stays.
    _COSAPI_FPRecord empty;
    COSAPI_InitFPRecord(&empty);
    _COSAPI_FPRecord withEmpty[] = {empty};
    count = 1;
    // An empty record matches nothing, so it counts as new, but copying it out fails and the count
    // stays 1.
    EXPECT_EQ(FPAPI::findDiff(withEmpty, 1, withEmpty, 1, &out, &count), COSRet::ARGUMENTBAD);
    EXPECT_EQ(count, 1u);
    uint64_t counted = 0;
    // With no output to fill, counting alone succeeds and reports the one unmatched empty record.
    EXPECT_EQ(FPAPI::findDiff(withEmpty, 1, withEmpty, 1, nullptr, &counted), 0u);
    EXPECT_EQ(counted, 1u);
}
