// Fingerprint objects of the disks that speak the extended Ostrel command set
// and match on the device: one body over the sender (the mass-storage CDB
// sender of COS type 250, the magic-header sender of 251). The families
// differ only in how a state poll and an abort share the channel, which the
// derived class (Family) gives:
//   template <class Then> uint32_t statePoll(void* hDev, void* ctx, CmdSet_OstrelEx& reply, Then then);
//     exchanges 06 00 00 into reply and answers then(mapped status);
//   uint32_t abortFP(void* hDev, void* ctx) override;
// The disk chooses or is told the slot of a new finger; the new record is
// found by comparing the lists before and after (FPEnrollSnapshot). A slot
// travels in one byte: indexes above 255 are ARGUMENTBAD.
#pragma once

#include <cstdint>

#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/CmdSet_OstrelEx.h"
#include "COSAPI/commands/OstrelExExchange.h"
#include "COSAPI/commands/RecvParser_OstrelEx.h"
#include "COSAPI/fingerprint/FPAPI.h"
#include "COSAPI/fingerprint/FPEnrollSnapshot.h"

template <class Family, class Sender>
class FPAPI_OstrelDisk : public FamilyAPI<FPAPI, Sender, RecvParser_OstrelEx> {
public:
    static constexpr uint8_t kCmdEnroll = 0x01;
    static constexpr uint8_t kCmdVerify = 0x02;
    static constexpr uint8_t kCmdDelete = 0x03;
    static constexpr uint8_t kCmdAbort = 0x04;
    static constexpr uint8_t kCmdList = 0x05;
    static constexpr uint8_t kCmdState = 0x06;
    static constexpr uint8_t kCmdWriteName = 0x0B;
    static constexpr uint8_t kCmdReadName = 0x0C;
    static constexpr uint64_t kMaxSlot = 0xFF;
    // A name block: the name, its terminating zero, zero padding.
    static constexpr uint64_t kNameBlockLen = 32;

    ~FPAPI_OstrelDisk() override = default;

    // Snapshot of the list, then 01 01 i (the message's index record) or
    // 01 00 00 (no message: the disk chooses).
    uint32_t enrollFP(void* hDev, void* ctx, const _COSAPI_EnrollFPMessage* message) override;
    // One state poll; at the disk's 0 the record new since enrollFP.
    uint32_t getEnrollFPState(void* hDev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                              _COSAPI_FPRecord* record) override;
    // 02 00 00; the message is not read.
    uint32_t verifyFP(void* hDev, void* ctx, const _COSAPI_VerifyFPMessage* message) override;
    using FPAPI::verifyFP;
    // One state poll; at 0 one index record per matched slot byte.
    uint32_t getVerifyFPState(void* hDev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                              _COSAPI_VerifyFPResult* results, uint64_t* count) override;
    // Nothing to do on these disks.
    uint32_t calibrateFP(void* hDev, void* ctx) override;
    // With records 05 00 01 (one slot per byte); without, 05 00 00 (the count).
    uint32_t getFPList(void* hDev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) override;
    // Without records 03 00 00 (all); else 03 01 i for each in turn.
    uint32_t deleteFP(void* hDev, void* ctx, const _COSAPI_FPRecord* records, uint64_t count) override;
    // 0B 00 i with the 32-byte name block; names of 32 characters or more are ARGUMENTBAD.
    uint32_t writeFPName(void* hDev, void* ctx, const _COSAPI_FPRecord* record, const char* name) override;
    // 0C 00 i; the name up to its first zero, by the two-call rule.
    uint32_t readFPName(void* hDev, void* ctx, const _COSAPI_FPRecord* record, char* name, uint64_t* length) override;

protected:
    explicit FPAPI_OstrelDisk(Sender* sender) : FamilyAPI<FPAPI, Sender, RecvParser_OstrelEx>(sender) {}

    // A whole exchange of c1 c2 c3 and data, mapped.
    [[nodiscard]] uint32_t command(void* hDev, void* ctx, uint8_t c1, uint8_t c2, uint8_t c3, const unsigned char* data,
                                   uint64_t length, CmdSet_OstrelEx* reply) {
        return OstrelEx_Command(this->m_sender, hDev, ctx, c1, c2, c3, data, length, reply);
    }
    // The slot byte of an index record; ARGUMENTBAD for another kind or an
    // index beyond one byte.
    [[nodiscard]] static uint32_t slotOf(const _COSAPI_FPRecord& record, uint8_t* slot);

    FPEnrollSnapshot m_snapshot;
};
