// Base of the fingerprint keys and key modules whose fingerprint functions
// are extended APDUs of class FE over the HID key sender. Every exchange
// goes with a fresh HID key report block (ProtocalParam_HIDKey defaults), no
// control block and, unless an operation says otherwise, no key block; the
// status word is mapped by RecvParser_SKF, a state byte by fpState2COSRet.
// The device chooses the slot of a new finger: enrolFP snapshots the list and
// the end of an enrolment hands out the new record (FPEnrollSnapshot). A
// family gives its table of the commands that differ (enrol, verify, abort)
// and the operations of its own.
#pragma once

#include <cstdint>

#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/BaseAPIEx_HIDKey.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/RecvParser_SKF.h"
#include "COSAPI/fingerprint/FPAPI.h"
#include "COSAPI/fingerprint/FPEnrollSnapshot.h"

class FPAPI_FEKey : public FamilyAPI<FPAPI, BaseAPIEx_HIDKey, RecvParser_SKF> {
public:
    static constexpr uint8_t kClass = 0xFE;
    static constexpr uint8_t kState = 0x75;
    static constexpr uint8_t kList = 0x76;
    static constexpr uint8_t kListAll = 0x80;  // P1 of the list
    static constexpr uint8_t kDelete = 0x73;
    // The slot travels as slot + 1 in one byte, 0 meaning every finger.
    static constexpr uint64_t kMaxSlot = 254;

    // One command of a family's table: case 1 (no text, no Le), case 2 (Le),
    // case 3 (its text, sent without the terminating zero).
    struct Command {
        uint8_t ins;
        const char* text;
        bool hasLe;
        uint64_t le;
    };
    struct Commands {
        Command enroll;
        Command verify;
        Command abort;
    };

    ~FPAPI_FEKey() override;

    // The snapshot of the list, then the family's enrol command; the message is not read.
    uint32_t enrollFP(void* hDev, void* ctx, const _COSAPI_EnrollFPMessage* message) override;
    // FE 75 (Le 1): the state code until the enrolment is done, then the new record.
    uint32_t getEnrollFPState(void* hDev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                              _COSAPI_FPRecord* record) override;
    // The family's verify command; the message is not read.
    uint32_t verifyFP(void* hDev, void* ctx, const _COSAPI_VerifyFPMessage* message) override;
    using FPAPI::verifyFP;
    uint32_t abortFP(void* hDev, void* ctx) override;
    // NOT_SUPPORTED, nothing sent.
    uint32_t calibrateFP(void* hDev, void* ctx) override;

protected:
    FPAPI_FEKey(BaseAPIEx_HIDKey* sender, const Commands& commands);

    // One exchange of cmd: the sender's failure, else the mapped status word.
    // The reply, when given, is prepared for data first.
    [[nodiscard]] uint32_t exchange(void* hDev, void* ctx, const CmdSet_UKeyEx& cmd, CmdSet_UKeyEx* reply,
                                    const CmdCryptParam* crypt = nullptr);
    // A command of the family's table.
    [[nodiscard]] uint32_t send(void* hDev, void* ctx, const Command& command);
    // FE 75 p1 00 with Le: the state byte mapped (an empty reply is
    // RECEIVE_DATA_INVALID).
    [[nodiscard]] uint32_t pollState(void* hDev, void* ctx, uint64_t le);
    // FE 76 80 00 (Le 0): the list reply's data in reply.
    [[nodiscard]] uint32_t readList(void* hDev, void* ctx, CmdSet_UKeyEx* reply);
    // A caller's slot for the delete command: above kMaxSlot it would name
    // another finger or every finger, ARGUMENTBAD.
    static uint32_t checkSlot(const _COSAPI_FPRecord& record);

private:
    const Commands& m_commands;
    FPEnrollSnapshot m_snapshot;
};
