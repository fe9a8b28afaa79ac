// Service operations of the 4202 block device: writing index-file records
// (three packets each, command kind 5) and reading a key-usage counter
// (80 EB, kind 4). Every call draws one transaction id for all its packets.
#pragma once

#include <cstdint>

#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/BaseAPIEx_4202Dravel.h"
#include "COSAPI/commands/RecvParser_SKF.h"
#include "COSAPI/fingerprint/TestAPI.h"

class TestAPI_4202Dravel final : public FamilyAPI<TestAPI, BaseAPIEx_4202Dravel, RecvParser_SKF> {
public:
    // A record and its three packets: block number (2 bytes), part, a
    // two-byte size mark, then the part's bytes.
    static constexpr uint64_t kRecordLen = 8194;
    static constexpr uint64_t kPacketHeadLen = 5;
    static constexpr uint64_t kPartLen[3] = {3072, 3072, 2050};
    static constexpr uint8_t kPartMark[3][2] = {{0x0C, 0x00}, {0x0C, 0x00}, {0x08, 0x00}};
    static constexpr uint8_t kMaxType = 0x7F;
    static constexpr uint64_t kUsageReplyLen = 8;

    explicit TestAPI_4202Dravel(BaseAPIEx_4202Dravel* sender);
    ~TestAPI_4202Dravel() override;

    // data holds count records of kRecordLen bytes; record i goes to block
    // (type x count + i) mod 65536. The first failure ends the call.
    uint32_t writeIndexFile(void* hDev, void* ctx, uint8_t type, uint16_t count, const unsigned char* data) override;
    // Byte 7 of the reply in bits 24-31, then bytes 1, 2 and 3.
    uint32_t getQuantumKeyUsage(void* hDev, void* ctx, uint8_t selector, uint32_t* usage) override;
};
