/*
 * Derives the fingerprint module's feature flags and customer code from the COS version, the
 * version string and the COS type. setFeatures takes the family from the low nibble of
 * cosVersion[0] and dispatches: family 1 to the R9 rules, 2 to 4 to the Tulm rules, 5 to the YLP
 * rules; any other family returns OK and changes nothing. For families 1 to 4 the feature step
 * runs first, and the customer step runs only when it succeeded and left m_customerQuery false. No
 * rule sets a flag back to false, so repeated calls accumulate flags.
 */
#include "COSAPI/COSFeature_FPModule.h"

#include "COSAPI/COSCommon.h"

namespace {

// Bytes read from cosVersion: the family nibble in byte 0, byte 1 for the Tulm customer rules, and
// the version number in bytes 2 and 3.
constexpr size_t kCOSVersionLen = 4;
// The version string must be at least this long, though only the model character is read.
constexpr size_t kVersionStringLen = 16;
constexpr size_t kModelCharIndex = 6;

// Big-endian version number from bytes 2 and 3; bytes 0x00 0x0C give 12. Callers check for 4 bytes
// first.
uint16_t VersionNumber(const unsigned char* cosVersion) {
    return static_cast<uint16_t>((cosVersion[2] << 8) | cosVersion[3]);
}

}  // namespace

// Every flag starts false and the customer code at kNoCustomer, so a family the dispatcher ignores
// reports no feature and no customer.
COSFeature_FPModule::COSFeature_FPModule()
    : m_sm2CommKey(false), m_listVerify(false), m_selfCheck(false), m_capability4(false), m_pushState(false),
      m_customerQuery(false), m_capability7(false), m_customerCode(kNoCustomer), m_capability9(false),
      m_capability10(false), m_capability11(false), m_capability12(false) {}

COSFeature_FPModule::~COSFeature_FPModule() = default;

void COSFeature_FPModule::setBase3() {
    m_sm2CommKey = true;
    m_listVerify = true;
    m_selfCheck = true;
}

void COSFeature_FPModule::setBase4() {
    setBase3();
    m_capability4 = true;
}

// Reached only from the R9 rules at version 14 or above.
void COSFeature_FPModule::setNewest() {
    m_capability7 = true;
    m_capability9 = true;
    m_capability10 = true;
    m_capability11 = true;
    m_capability12 = true;
}

// Used as a yes/no test by both customer rules: OK for the five listed types, IN_DATA_INVALID for
// any other.
uint32_t COSFeature_FPModule::isSerialCOSType(uint32_t cosType) {
    switch (cosType) {
    case 18:
    case 20:
    case 32:
    case 34:
    case 52: return COSRet::OK;
    default: return COSRet::IN_DATA_INVALID;
    }
}

uint32_t COSFeature_FPModule::setFeatures(uint32_t cosType, const unsigned char* cosVersion, size_t cosVersionLen,
                                          const unsigned char* version, size_t versionLen) {
    // Only byte 0 is read here; each family rule checks the full 4-byte length itself.
    if (cosVersion == nullptr || cosVersionLen == 0) return COSRet::ARGUMENTBAD;
    uint32_t ret;
    // A cosVersion[0] of 0x23 gives family 3 and takes the Tulm path.
    switch (cosVersion[0] & 0x0F) {
    case 1:
        ret = setR9Features(cosVersion, cosVersionLen, version, versionLen);
        // A failed feature step returns its error; a module that answers the customer query keeps
        // m_customerCode as it was.
        if (ret != COSRet::OK || m_customerQuery) return ret;
        return setR9Customers(cosType, cosVersion, cosVersionLen, version, versionLen);
    case 2:
    case 3:
    case 4:
        ret = setTulmFeatures(cosVersion, cosVersionLen, version, versionLen);
        if (ret != COSRet::OK || m_customerQuery) return ret;
        return setTulmCustomers(cosType, cosVersion, cosVersionLen, version, versionLen);
    // YLP always sets m_customerQuery, so it has no customer step.
    case 5: return setYLPFeatures(cosVersion, cosVersionLen, version, versionLen);
    default: return COSRet::OK;
    }
}

uint32_t COSFeature_FPModule::setR9Features(const unsigned char* cosVersion, size_t cosVersionLen,
                                            const unsigned char* version, size_t versionLen) {
    if (cosVersion == nullptr || cosVersionLen < kCOSVersionLen || version == nullptr || versionLen < kVersionStringLen)
        return COSRet::ARGUMENTBAD;
    const uint16_t v = VersionNumber(cosVersion);
    const unsigned char model = version[kModelCharIndex];

    // Models '0' to '3' and '4' climb by version thresholds; any other model character gets the
    // base-4 set at any version. Model '4' at version 9 gets base-3 plus m_capability4 and returns
    // before m_customerQuery.
    if (model >= '0' && model <= '3') {
        if (v < 2) return COSRet::OK;
        setBase3();
        if (v < 8) return COSRet::OK;
        m_capability4 = true;
    } else if (model == '4') {
        if (v < 2) return COSRet::OK;
        setBase3();
        if (v < 8) return COSRet::OK;
        m_capability4 = true;
        if (v < 10) return COSRet::OK;
        m_customerQuery = true;
    } else {
        setBase4();
    }
    // Common tail.
    if (v >= 12) m_customerQuery = true;
    if (v >= 14) setNewest();
    return COSRet::OK;
}

uint32_t COSFeature_FPModule::setR9Customers(uint32_t cosType, const unsigned char*, size_t,
                                             const unsigned char* version, size_t versionLen) {
    if (version == nullptr || versionLen < kVersionStringLen) return COSRet::ARGUMENTBAD;
    // Only model '1' looks at the COS type: a serial type gives 1, type 51 gives 14, any other
    // type none.
    switch (version[kModelCharIndex]) {
    case '0': m_customerCode = 0; break;
    case '1':
        if (isSerialCOSType(cosType) == COSRet::OK) m_customerCode = 1;
        else if (cosType == 51) m_customerCode = 14;
        else m_customerCode = kNoCustomer;
        break;
    case '2': m_customerCode = 3; break;
    case '3': m_customerCode = 2; break;
    case '4': m_customerCode = 4; break;
    default: m_customerCode = kNoCustomer; break;
    }
    return COSRet::OK;
}

uint32_t COSFeature_FPModule::setTulmFeatures(const unsigned char* cosVersion, size_t cosVersionLen,
                                              const unsigned char*, size_t) {
    if (cosVersion == nullptr || cosVersionLen < kCOSVersionLen) return COSRet::ARGUMENTBAD;
    const uint16_t v = VersionNumber(cosVersion);
    // Version thresholds only; version 7 gives base-3 plus m_capability4, and the version string
    // is not read.
    if (v >= 2) setBase3();
    if (v >= 7) m_capability4 = true;
    if (v >= 11) m_customerQuery = true;
    return COSRet::OK;
}

uint32_t COSFeature_FPModule::setTulmCustomers(uint32_t cosType, const unsigned char* cosVersion, size_t cosVersionLen,
                                               const unsigned char*, size_t) {
    if (cosVersion == nullptr || cosVersionLen < kCOSVersionLen) return COSRet::ARGUMENTBAD;
    // These COS types have a fixed customer code in every Tulm family.
    switch (cosType) {
    case 33: m_customerCode = 12; return COSRet::OK;
    case 24: m_customerCode = 5; return COSRet::OK;
    case 53:
    case 61:
    case 63: m_customerCode = 4; return COSRet::OK;
    case 66:
    case 150:
    case 151: m_customerCode = 16; return COSRet::OK;
    case 75: m_customerCode = 32; return COSRet::OK;
    default: break;
    }
    // A type with no fixed code that is not serial gets no customer.
    if (isSerialCOSType(cosType) != COSRet::OK) {
        m_customerCode = kNoCustomer;
        return COSRet::OK;
    }
    // Serial types are decided by family, and family 2 also by byte 1: type 18 with cosVersion
    // 0x02 0x03 ... gives 4.
    switch (cosVersion[0] & 0x0F) {
    case 3: m_customerCode = 5; break;
    case 4: m_customerCode = 6; break;
    case 2:
        switch (cosVersion[1]) {
        case 0:
        case 2: m_customerCode = 13; break;
        case 3: m_customerCode = 4; break;
        default: m_customerCode = kNoCustomer; break;
        }
        break;
    default: m_customerCode = kNoCustomer; break;
    }
    return COSRet::OK;
}

uint32_t COSFeature_FPModule::setYLPFeatures(const unsigned char* cosVersion, size_t cosVersionLen,
                                             const unsigned char*, size_t) {
    if (cosVersion == nullptr || cosVersionLen < kCOSVersionLen) return COSRet::ARGUMENTBAD;
    // The version number is not read: every YLP module that passes the length check gets base-4
    // plus the customer query.
    setBase4();
    m_customerQuery = true;
    return COSRet::OK;
}
