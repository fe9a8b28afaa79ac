// Fingerprint objects of the disks that speak Ostrel commands in the sector
// sender's request sectors: the fingerprint disks of COS types 177, 22, 29
// and 30 (FPAPI_FPDiskBase and its types), the Tulm disks (FPAPI_TulmDisk)
// and, through FPAPI_TulmDisk, the MVRQ disk. One implementation; the
// families differ in the key block they hand to every exchange, fixed at
// construction: the sender's own, or none (plain).
// The disk chooses the slot of a new finger: enrollFP snapshots the list and
// getEnrollFPState hands out the new record (FPEnrollSnapshot). Enrolment,
// verification and abort are written alone and leave their reply pending in
// the disk; each state read fetches it once, a busy disk answering
// DEV_WAITING. Every other command is a whole exchange read again while the
// disk is busy.
// Slots travel in one byte, a finger's verify-state selector in the high
// nibble of one byte, a name entry at offset slot x 33 in 16 bits: slots,
// selectors and offsets that do not fit are refused with ARGUMENTBAD.
#pragma once

#include <cstdint>

#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/BaseAPIEx_Tulm.h"
#include "COSAPI/commands/CmdSet_Ostrel.h"
#include "COSAPI/commands/RecvParser_Ostrel.h"
#include "COSAPI/commands/SectorExchange.h"
#include "COSAPI/fingerprint/FPAPI.h"
#include "COSAPI/fingerprint/FPEnrollSnapshot.h"

class FPAPI_SectorDisk : public FamilyAPI<FPAPI, BaseAPIEx_Tulm, RecvParser_Ostrel> {
public:
    static constexpr uint8_t kCmdEnroll = 0x01;
    static constexpr uint8_t kCmdVerify = 0x02;
    static constexpr uint8_t kCmdDelete = 0x03;
    static constexpr uint8_t kCmdAbort = 0x04;
    static constexpr uint8_t kCmdList = 0x05;
    static constexpr uint8_t kCmdCalibrate = 0x07;
    static constexpr uint8_t kCmdVerifyState = 0x51;
    static constexpr uint8_t kCmdReadName = 0x56;
    static constexpr uint8_t kCmdWriteName = 0x57;
    // A name entry: its length byte, then 32 name bytes.
    static constexpr uint64_t kNameEntryLen = 33;
    static constexpr uint64_t kMaxNameLen = kNameEntryLen - 1;
    static constexpr uint64_t kMaxSlot = 0xFF;
    static constexpr uint64_t kMaxSelector = 0x0F;

    ~FPAPI_SectorDisk() override;

    // Snapshot of the list, then the enrol command written alone; the
    // message is not read.
    uint32_t enrollFP(void* hDev, void* ctx, const _COSAPI_EnrollFPMessage* message) override;
    // The pending reply; at the disk's 0 the record new since enrollFP.
    uint32_t getEnrollFPState(void* hDev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                              _COSAPI_FPRecord* record) override;
    uint32_t verifyFP(void* hDev, void* ctx, const _COSAPI_VerifyFPMessage* message) override;
    using FPAPI::verifyFP;
    // The pending reply: one matched slot per reply byte, as index records;
    // *count is the number of slots in every case that reaches the reply.
    uint32_t getVerifyFPState(void* hDev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                              _COSAPI_VerifyFPResult* results, uint64_t* count) override;
    uint32_t abortFP(void* hDev, void* ctx) override;
    uint32_t calibrateFP(void* hDev, void* ctx) override;
    // One index record per slot byte of the reply; a null list only counts.
    uint32_t getFPList(void* hDev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) override;
    // A null list deletes every slot; otherwise each index record in turn.
    uint32_t deleteFP(void* hDev, void* ctx, const _COSAPI_FPRecord* records, uint64_t count) override;
    uint32_t writeFPName(void* hDev, void* ctx, const _COSAPI_FPRecord* record, const char* name) override;
    uint32_t readFPName(void* hDev, void* ctx, const _COSAPI_FPRecord* record, char* name, uint64_t* length) override;
    // *state 1 when the finger in the record's slot is verified, 0 when the
    // disk says it is not (answered with success).
    uint32_t getFPVerifyState(void* hDev, void* ctx, const _COSAPI_FPRecord* record, uint8_t* state) override;

    // A name entry as the disk answers it: the name and its terminating zero
    // into name (*length is its capacity on entry and the bytes written on
    // return). RECEIVE_DATA_INVALID for an entry under 33 bytes or a length
    // byte above 32; BUFFER_TOO_SMALL when the name does not fit.
    [[nodiscard]] static uint32_t readNameEntry(const unsigned char* entry, uint64_t entryLen, char* name,
                                                uint64_t* length);

protected:
    FPAPI_SectorDisk(BaseAPIEx_Tulm* sender, const CmdCryptParam* key);

    // Exchanges under the object's key block: a whole command (read again
    // while busy), a command written alone, the pending reply read once
    // (a busy disk: DEV_WAITING). Each answers the mapped status.
    [[nodiscard]] uint32_t command(void* hDev, void* ctx, uint8_t cmd, const unsigned char* data, uint64_t length,
                                   CmdSet_Ostrel* reply);
    [[nodiscard]] uint32_t post(void* hDev, void* ctx, uint8_t cmd, const unsigned char* data, uint64_t length);
    [[nodiscard]] uint32_t readState(void* hDev, void* ctx, CmdSet_Ostrel* reply);

    const CmdCryptParam* const m_key;
    FPEnrollSnapshot m_snapshot;
};

// Tulm disks (COS types 13, 14, 15): under the sender's key block.
class FPAPI_TulmDisk : public FPAPI_SectorDisk {
public:
    explicit FPAPI_TulmDisk(BaseAPIEx_Tulm* sender) : FPAPI_SectorDisk(sender, Sector_OwnKey(sender)) {}
};

// Fingerprint disks (COS types 177, 22, 29, 30): under the sender's key block
// when built with true, plain with false.
class FPAPI_FPDiskBase : public FPAPI_SectorDisk {
public:
    FPAPI_FPDiskBase(BaseAPIEx_TulmQX* sender, bool encrypted)
        : FPAPI_SectorDisk(sender, encrypted ? Sector_OwnKey(sender) : nullptr) {}
};

class FPAPI_FPDiskType1 : public FPAPI_FPDiskBase {
public:
    using FPAPI_FPDiskBase::FPAPI_FPDiskBase;
};

class FPAPI_FPDiskType2 : public FPAPI_FPDiskBase {
public:
    using FPAPI_FPDiskBase::FPAPI_FPDiskBase;
};

class FPAPI_FPDiskType3 : public FPAPI_FPDiskBase {
public:
    using FPAPI_FPDiskBase::FPAPI_FPDiskBase;
};
