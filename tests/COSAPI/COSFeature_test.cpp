/*
 * Checks how COSFeature_FPModule::setFeatures turns a COS type, a four-byte COS version and an
 * optional 16-byte version string into capability flags and a customer code, and how the base
 * COSFeature and COSFeature_USBMultiCard answer. One table-driven test builds each case's inputs
 * and compares three things: the return code, the flags folded by Flags into one bitmask, and
 * m_customerCode. Other tests cover the constructor defaults, that a later call never clears flags
 * set by an earlier one, and which COS types isSerialCOSType accepts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "COSAPI/COSCommon.h"
#include "COSAPI/COSFeature.h"
#include "COSAPI/COSFeature_FPModule.h"
#include "COSAPI/COSFeature_USBMultiCard.h"

namespace {

// One bit per capability flag, so a whole flag set is compared in a single EXPECT_EQ; THREE, FOUR
// and NEWEST are the combinations the cases expect.
enum : uint32_t {
    SM2 = 1u << 0,
    LIST = 1u << 1,
    SELF = 1u << 2,
    CAP4 = 1u << 3,
    PUSH = 1u << 4,
    CQ = 1u << 5,
    CAP7 = 1u << 6,
    CAP9 = 1u << 7,
    CAP10 = 1u << 8,
    CAP11 = 1u << 9,
    CAP12 = 1u << 10,
    THREE = SM2 | LIST | SELF,
    FOUR = THREE | CAP4,
    NEWEST = CAP7 | CAP9 | CAP10 | CAP11 | CAP12,
};

// Folds the eleven boolean members into the bitmask above, one bit each; a member left out here
// could change without any test noticing.
uint32_t Flags(const COSFeature_FPModule& f) {
    uint32_t v = 0;
    if (f.m_sm2CommKey) v |= SM2;
    if (f.m_listVerify) v |= LIST;
    if (f.m_selfCheck) v |= SELF;
    if (f.m_capability4) v |= CAP4;
    if (f.m_pushState) v |= PUSH;
    if (f.m_customerQuery) v |= CQ;
    if (f.m_capability7) v |= CAP7;
    if (f.m_capability9) v |= CAP9;
    if (f.m_capability10) v |= CAP10;
    if (f.m_capability11) v |= CAP11;
    if (f.m_capability12) v |= CAP12;
    return v;
}

// Customer code expected when none is assigned, which is also the value right after construction.
constexpr uint32_t NONE_CUSTOMER = 0xFFFF;

// One row of kCases: the inputs handed to setFeatures and the expected return code, flag mask and
// customer code.
struct Case {
    const char* what;
    uint32_t cosType;
    uint8_t byte0;  // low nibble: COS family
    uint8_t byte1;
    // Written big-endian into bytes 2 and 3 of the COS version, so 14 becomes 0x00, 0x0E.
    uint16_t version;
    char model;  // version string character 6; 0: no version string
    // Length passed with the four-byte COS version; 3 and 0 check the rejection of short input.
    size_t cosLen;
    // Length passed with the version string; 15 checks one byte short of 16.
    size_t verLen;
    uint32_t ret;
    uint32_t flags;
    uint32_t customer;
};

// Family 1 needs the version string, while families 2 to 5 pass none (model 0, length 0); families
// 0, 6 and 15 return 0 with nothing set, even for a 3-byte COS version that families 1 to 5
// reject.
const Case kCases[] = {
    // COS family 1
    {"f1 M0 V12: first four and query, no customer", 20, 0x01, 0, 12, '0', 4, 16, 0, FOUR | CQ, NONE_CUSTOMER},
    {"f1 M0 V13: no newest yet", 20, 0x01, 0, 13, '0', 4, 16, 0, FOUR | CQ, NONE_CUSTOMER},
    {"f1 M0 V14: newest", 20, 0x01, 0, 14, '0', 4, 16, 0, FOUR | CQ | NEWEST, NONE_CUSTOMER},
    {"f1 M0 V1: nothing, customer 0", 20, 0x01, 0, 1, '0', 4, 16, 0, 0, 0},
    {"f1 M1 V2 serial type", 20, 0x01, 0, 2, '1', 4, 16, 0, THREE, 1},
    {"f1 M1 V2 type 51", 51, 0x01, 0, 2, '1', 4, 16, 0, THREE, 14},
    {"f1 M1 V2 other type", 99, 0x01, 0, 2, '1', 4, 16, 0, THREE, NONE_CUSTOMER},
    {"f1 M2 V7: three only", 20, 0x01, 0, 7, '2', 4, 16, 0, THREE, 3},
    {"f1 M3 V8: four", 20, 0x01, 0, 8, '3', 4, 16, 0, FOUR, 2},
    {"f1 M4 V1: nothing", 20, 0x01, 0, 1, '4', 4, 16, 0, 0, 4},
    {"f1 M4 V5: three", 20, 0x01, 0, 5, '4', 4, 16, 0, THREE, 4},
    {"f1 M4 V9: four, ends", 20, 0x01, 0, 9, '4', 4, 16, 0, FOUR, 4},
    {"f1 M4 V10: query", 20, 0x01, 0, 10, '4', 4, 16, 0, FOUR | CQ, NONE_CUSTOMER},
    {"f1 M4 V14: newest", 20, 0x01, 0, 14, '4', 4, 16, 0, FOUR | CQ | NEWEST, NONE_CUSTOMER},
    {"f1 M9 V0: four whatever V", 20, 0x01, 0, 0, '9', 4, 16, 0, FOUR, NONE_CUSTOMER},
    {"f1 M9 V12: query", 20, 0x01, 0, 12, '9', 4, 16, 0, FOUR | CQ, NONE_CUSTOMER},
    {"f1 high nibble ignored", 20, 0xF1, 0, 2, '1', 4, 16, 0, THREE, 1},
    {"f1 version string too short", 20, 0x01, 0, 12, '0', 4, 15, COSRet::ARGUMENTBAD, 0, NONE_CUSTOMER},
    {"f1 no version string", 20, 0x01, 0, 12, 0, 4, 16, COSRet::ARGUMENTBAD, 0, NONE_CUSTOMER},
    {"f1 COS version of 3 bytes", 20, 0x01, 0, 12, '0', 3, 16, COSRet::ARGUMENTBAD, 0, NONE_CUSTOMER},
    // COS families 2 to 4
    {"f3 serial V10: four, customer 5", 20, 0x03, 0, 10, 0, 4, 0, 0, FOUR, 5},
    {"f3 serial V11: query, no customer", 20, 0x03, 0, 11, 0, 4, 0, 0, FOUR | CQ, NONE_CUSTOMER},
    {"f4 serial V6: three, customer 6", 18, 0x04, 0, 6, 0, 4, 0, 0, THREE, 6},
    {"f2 serial byte1 0", 32, 0x02, 0, 2, 0, 4, 0, 0, THREE, 13},
    {"f2 serial byte1 1", 20, 0x02, 1, 2, 0, 4, 0, 0, THREE, NONE_CUSTOMER},
    {"f2 serial byte1 2", 34, 0x02, 2, 2, 0, 4, 0, 0, THREE, 13},
    {"f2 serial byte1 3", 52, 0x02, 3, 7, 0, 4, 0, 0, FOUR, 4},
    {"f2 V1 type 33", 33, 0x02, 0, 1, 0, 4, 0, 0, 0, 12},
    {"f3 type 24", 24, 0x03, 0, 2, 0, 4, 0, 0, THREE, 5},
    {"f3 type 53", 53, 0x03, 0, 2, 0, 4, 0, 0, THREE, 4},
    {"f3 type 61", 61, 0x03, 0, 2, 0, 4, 0, 0, THREE, 4},
    {"f3 type 63", 63, 0x03, 0, 2, 0, 4, 0, 0, THREE, 4},
    {"f3 type 66", 66, 0x03, 0, 2, 0, 4, 0, 0, THREE, 16},
    {"f3 type 150", 150, 0x03, 0, 2, 0, 4, 0, 0, THREE, 16},
    {"f3 type 151", 151, 0x03, 0, 2, 0, 4, 0, 0, THREE, 16},
    {"f3 type 75", 75, 0x03, 0, 2, 0, 4, 0, 0, THREE, 32},
    {"f3 other type", 99, 0x03, 0, 2, 0, 4, 0, 0, THREE, NONE_CUSTOMER},
    {"f2 COS version of 3 bytes", 20, 0x02, 0, 2, 0, 3, 0, COSRet::ARGUMENTBAD, 0, NONE_CUSTOMER},
    // COS family 5
    {"f5: four and query", 20, 0x05, 0, 0, 0, 4, 0, 0, FOUR | CQ, NONE_CUSTOMER},
    {"f5 COS version of 3 bytes", 20, 0x05, 0, 0, 0, 3, 0, COSRet::ARGUMENTBAD, 0, NONE_CUSTOMER},
    // other families
    {"f0: nothing", 20, 0x00, 0, 14, '0', 4, 16, 0, 0, NONE_CUSTOMER},
    {"f6: nothing", 20, 0x06, 0, 14, '0', 4, 16, 0, 0, NONE_CUSTOMER},
    {"f15: nothing", 20, 0x0F, 0, 14, '0', 4, 16, 0, 0, NONE_CUSTOMER},
    {"f0 COS version of 3 bytes", 20, 0x00, 0, 14, 0, 3, 0, 0, 0, NONE_CUSTOMER},
    {"f6 COS version of 3 bytes", 20, 0x06, 0, 14, 0, 3, 0, 0, 0, NONE_CUSTOMER},
    {"f15 COS version of 3 bytes", 20, 0x0F, 0, 14, 0, 3, 0, 0, 0, NONE_CUSTOMER},
    {"COS version of 0 bytes", 20, 0x01, 0, 2, '1', 0, 16, COSRet::ARGUMENTBAD, 0, NONE_CUSTOMER},
};

// A fresh object per case, because setFeatures only ever sets flags and would otherwise carry one
// case's flags into the next.
TEST(COSFeatureFPModuleTest, RulesByFamilyVersionModelAndCOSType) {
    for (const Case& c : kCases) {
        COSFeature_FPModule f;
        // For example, family 0x01 with version 14 gives {0x01, 0x00, 0x00, 0x0E}.
        const unsigned char cosVersion[4] = {c.byte0, c.byte1, static_cast<unsigned char>(c.version >> 8),
                                             static_cast<unsigned char>(c.version & 0xFF)};
        // "FPM000" fills indexes 0 to 5, so the model lands at index 6; with model 0 the string
        // holds a NUL there but still has 16 characters.
        std::string version = "FPM000" + std::string(1, c.model) + "-12345678";  // 16 characters
        ASSERT_EQ(16u, version.size());
        // Model 0 means no version string: nullptr is passed with the case's verLen, so "f1 no
        // version string" sends nullptr with 16 and must get ARGUMENTBAD.
        const unsigned char* ver = c.model != 0 ? reinterpret_cast<const unsigned char*>(version.data()) : nullptr;
        EXPECT_EQ(c.ret, f.setFeatures(c.cosType, cosVersion, c.cosLen, ver, c.verLen)) << c.what;
        EXPECT_EQ(c.flags, Flags(f)) << c.what;
        EXPECT_EQ(c.customer, f.m_customerCode) << c.what;
        // No case sets the push-state flag, so it must stay false whatever the inputs.
        EXPECT_FALSE(f.m_pushState) << c.what;
    }
}

// A null COS version with a valid length is rejected and leaves the default state untouched.
TEST(COSFeatureFPModuleTest, ConstructorDefaultsAndNullCOSVersion) {
    COSFeature_FPModule f;
    EXPECT_EQ(0u, Flags(f));
    EXPECT_EQ(NONE_CUSTOMER, f.m_customerCode);
    const unsigned char ver[16] = {};
    EXPECT_EQ(COSRet::ARGUMENTBAD, f.setFeatures(20, nullptr, 4, ver, 16));
    EXPECT_EQ(0u, Flags(f));
}

// A second call with an older version (1 after 14) still returns 0 but clears none of the flags
// the first call set.
TEST(COSFeatureFPModuleTest, FlagsAreOnlyEverSet) {
    COSFeature_FPModule f;
    const char* version = "FPM0000-12345678";
    const auto* ver = reinterpret_cast<const unsigned char*>(version);
    const unsigned char newest[4] = {0x01, 0, 0, 14};
    const unsigned char oldest[4] = {0x01, 0, 0, 1};
    ASSERT_EQ(0u, f.setFeatures(20, newest, 4, ver, 16));
    ASSERT_EQ(FOUR | CQ | NEWEST, Flags(f));
    ASSERT_EQ(0u, f.setFeatures(20, oldest, 4, ver, 16));
    EXPECT_EQ(FOUR | CQ | NEWEST, Flags(f));
}

// Only types 18, 20, 32, 34 and 52 count as serial, the same types the f2 to f4 serial rows of
// kCases use; neighbours such as 19 and 51 get IN_DATA_INVALID.
TEST(COSFeatureFPModuleTest, SerialCOSTypes) {
    const struct {
        uint32_t cosType;
        uint32_t ret;
    } cases[] = {
        {18, 0},
        {20, 0},
        {32, 0},
        {34, 0},
        {52, 0},
        {0, COSRet::IN_DATA_INVALID},
        {19, COSRet::IN_DATA_INVALID},
        {51, COSRet::IN_DATA_INVALID},
        {252, COSRet::IN_DATA_INVALID},
    };
    for (const auto& c : cases) EXPECT_EQ(c.ret, COSFeature_FPModule::isSerialCOSType(c.cosType)) << c.cosType;
}

// The base class answers NOT_SUPPORTED to both overloads, even with well-formed data.
TEST(COSFeatureTest, BaseAnswersNotSupported) {
    std::unique_ptr<COSFeature> f(new COSFeature());
    const unsigned char data[4] = {1, 2, 3, 4};
    EXPECT_EQ(COSRet::NOT_SUPPORTED, f->setFeatures(data, 4, data, 4));
    EXPECT_EQ(COSRet::NOT_SUPPORTED, f->setFeatures(20, data, 4, data, 4));
}

// The four-argument form must accept device information of at least 4 bytes, whatever the version
// argument, and reject 3 bytes, 0 bytes or a null pointer.
TEST(COSFeatureTest, USBMultiCard) {
    COSFeature_USBMultiCard f;
    EXPECT_EQ(1, f.m_littleEndian);
    EXPECT_EQ(0, f.m_reserved);
    const unsigned char data[5] = {1, 2, 3, 4, 5};
    // The form without a COS type checks the device information only.
    const struct {
        const unsigned char* info;
        size_t infoLen;
        const unsigned char* version;
        size_t versionLen;
        uint32_t ret;
    } cases[] = {
        {data, 4, nullptr, 0, COSRet::OK},
        {data, 5, data, 5, COSRet::OK},
        {data, 3, data, 4, COSRet::ARGUMENTBAD},
        {nullptr, 4, data, 4, COSRet::ARGUMENTBAD},
        {data, 0, nullptr, 0, COSRet::ARGUMENTBAD},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.ret, f.setFeatures(c.info, c.infoLen, c.version, c.versionLen)) << c.infoLen;
        // No call, accepted or rejected, changes the two fields from their constructor values.
        EXPECT_EQ(1, f.m_littleEndian);
        EXPECT_EQ(0, f.m_reserved);
    }
    // The form with the COS type is the base's.
    EXPECT_EQ(COSRet::NOT_SUPPORTED, f.setFeatures(7, data, 4, data, 4));
    // Even null pointers with zero lengths give NOT_SUPPORTED, not ARGUMENTBAD, because the
    // COS-type overload is the base's.
    EXPECT_EQ(COSRet::NOT_SUPPORTED, f.setFeatures(7, nullptr, 0, nullptr, 0));
}

}  // namespace
