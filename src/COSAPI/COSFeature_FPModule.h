// Feature flags and customer code of a fingerprint module, derived from the
// COS version and version string of its device information.
#pragma once

#include <cstddef>
#include <cstdint>

class COSFeature_FPModule {
public:
    COSFeature_FPModule();
    virtual ~COSFeature_FPModule();

    // cosVersion: the 4-byte COS version (byte 0 low nibble: COS family;
    // bytes 2..3: version number, high byte first). version: the 16-character
    // firmware version string (index 6: model character). Only sets, never clears.
    virtual uint32_t setFeatures(uint32_t cosType, const unsigned char* cosVersion, size_t cosVersionLen,
                                 const unsigned char* version, size_t versionLen);

    // 0 for the serial COS types, else 0x8000000E.
    static uint32_t isSerialCOSType(uint32_t cosType);

    uint32_t setR9Features(const unsigned char* cosVersion, size_t cosVersionLen, const unsigned char* version,
                           size_t versionLen);
    uint32_t setR9Customers(uint32_t cosType, const unsigned char* cosVersion, size_t cosVersionLen,
                            const unsigned char* version, size_t versionLen);
    uint32_t setTulmFeatures(const unsigned char* cosVersion, size_t cosVersionLen, const unsigned char* version,
                             size_t versionLen);
    uint32_t setTulmCustomers(uint32_t cosType, const unsigned char* cosVersion, size_t cosVersionLen,
                              const unsigned char* version, size_t versionLen);
    uint32_t setYLPFeatures(const unsigned char* cosVersion, size_t cosVersionLen, const unsigned char* version,
                            size_t versionLen);

    static constexpr uint32_t kNoCustomer = 0xFFFF;

    bool m_sm2CommKey;  // communication key sent SM2-encrypted
    bool m_listVerify;  // verification against a list of records
    bool m_selfCheck;   // module answers the self-check command
    bool m_capability4;
    bool m_pushState;      // module pushes its states (no rule sets it)
    bool m_customerQuery;  // module answers the customer-code query
    bool m_capability7;
    uint32_t m_customerCode;
    bool m_capability9;
    bool m_capability10;
    bool m_capability11;
    bool m_capability12;

private:
    void setBase3();
    void setBase4();
    void setNewest();
};
