// Fingerprint functions of the smart keys: extended APDUs of class 80 with
// the instructions F1..F6 and 7F, written once over a row (sender, framing
// record, crypt rule, command kind and the few rules a family changes). The
// key chooses the slot of a new finger and answers every question about an
// enrolment or a verification with a state byte; the new record is found by
// the list snapshot (FPEnrollSnapshot). A caller's record of kind 2 asks for
// a data record: the key's 32-byte user id (APDU 7F).
//
// Row:
//   Sender, Param, Command   sender, framing record built per exchange, APDU kind
//   crypt(Sender&)           crypt parameter of the family's exchanges
//   kListGivesData           the list fills records of kind 2 with the user id
//   kEnrollStateTries        attempts of the enrolment state exchange (at once)
//   kVerifyStateTries        attempts of the verification state exchange,
//   kVerifyRetryPauseMs      with this pause after each failed one
//   kWorkerReadsReports      threaded variant: the workers read the reports
//                            the key sends by itself instead of asking
#pragma once

#include <cstdint>

#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/BaseAPIEx_CommMassEx.h"
#include "COSAPI/commands/BaseAPIEx_HIDKey.h"
#include "COSAPI/commands/BaseAPIEx_SPIKey.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/commands/BaseAPIEx_WBFKey.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/ProtocalParam_CommMassEx.h"
#include "COSAPI/commands/ProtocalParam_HIDKey.h"
#include "COSAPI/commands/ProtocalParam_SPIKey.h"
#include "COSAPI/commands/ProtocalParam_SerialFPModule.h"
#include "COSAPI/commands/ProtocalParam_WBFKey.h"
#include "COSAPI/commands/RecvParser_SKF.h"
#include "COSAPI/fingerprint/FPAPI.h"
#include "COSAPI/fingerprint/FPEnrollSnapshot.h"

struct SKFFPRowDefaults {
    using Command = CmdSet_UKeyEx;
    // Frames go plain.
    template <class Sender>
    static const CmdCryptParam* crypt(const Sender&) {
        return nullptr;
    }
    static constexpr bool kListGivesData = false;
    static constexpr int kEnrollStateTries = 1;
    static constexpr int kVerifyStateTries = 1;
    static constexpr uint32_t kVerifyRetryPauseMs = 0;
    static constexpr bool kWorkerReadsReports = false;
};

// Serial modules: the sender's key block in force, when the connection installed one.
struct SKFSerialFPRow : SKFFPRowDefaults {
    using Sender = BaseAPIEx_SerialFPModule;
    using Param = ProtocalParam_SerialFPModule;
    static const CmdCryptParam* crypt(const Sender& sender) { return sender.m_pCurCryptParam; }
};

// HID keys: reports tagged D0; the list hands out data records too.
struct SKFKeyFPRow : SKFFPRowDefaults {
    using Sender = BaseAPIEx_HIDKey;
    using Param = ProtocalParam_HIDSKFKey;
    static constexpr bool kListGivesData = true;
};

struct SKFSPIKeyFPRow : SKFFPRowDefaults {
    using Sender = BaseAPIEx_SPIKey;
    using Param = ProtocalParam_SPIKey;
};

struct SKFUKeyFPRow : SKFFPRowDefaults {
    using Sender = BaseAPIEx_WBFKey;
    using Param = ProtocalParam_WBFKey;
};

// Packet keys behind a UART: the UART APDU kind and retried state exchanges.
struct SKFUartUKeyFPRow : SKFUKeyFPRow {
    using Command = CmdSet_UartUKeyEx;
    static constexpr int kEnrollStateTries = 2;
    static constexpr int kVerifyStateTries = 2;
    static constexpr uint32_t kVerifyRetryPauseMs = 100;
    static constexpr bool kWorkerReadsReports = true;
};

// Mass-storage command channel; the list hands out data records too.
struct SKFCommMassExFPRow : SKFFPRowDefaults {
    using Sender = BaseAPIEx_CommMassEx;
    using Param = ProtocalParam_CommMassEx;
    static constexpr bool kListGivesData = true;
};

// The APDUs of the family.
struct SKFFPCommands {
    static constexpr uint8_t kClass = 0x80;
    static constexpr uint8_t kEnroll = 0xF1;
    static constexpr uint8_t kVerify = 0xF2;
    static constexpr uint8_t kDelete = 0xF3;
    static constexpr uint8_t kAbort = 0xF4;
    static constexpr uint8_t kState = 0xF5;
    static constexpr uint8_t kList = 0xF6;
    static constexpr uint8_t kUserId = 0x7F;
    static constexpr uint8_t kStateMatches = 0x01;  // P1 of F5: the matched records
    static constexpr uint8_t kListAll = 0x80;       // P1 of F6
    // The record travels as index + 1 in one byte, 0 meaning every record.
    static constexpr uint64_t kMaxIndex = 254;
    static constexpr uint32_t kAbortTimeoutMs = 1000;
    static constexpr uint64_t kUserIdLength = 32;

    // One exchange of a row's command: the sender's failure, else the mapped
    // status word. The reply, when given, is prepared for data first.
    template <class Row>
    [[nodiscard]] static uint32_t exchange(typename Row::Sender* sender, void* hDev, const void* ctx,
                                           const CmdCryptParam* crypt, const typename Row::Command& cmd,
                                           typename Row::Command* reply) {
        typename Row::Command unread;
        typename Row::Command* answer = reply != nullptr ? reply : &unread;
        if (reply != nullptr) {
            const uint32_t ret = reply->resetInData();
            if (ret != COSRet::OK) return ret;
        }
        typename Row::Param param;
        const uint32_t ret =
            sender->sendCommand(hDev, static_cast<const _cosDeviceContext*>(ctx), crypt, nullptr, &param, &cmd, answer);
        if (ret != COSRet::OK) return ret;
        return RecvParser_SKF::receiveData2COSRet(answer->m_sw);
    }

    // The state byte of an F5 reply mapped; an empty reply is RECEIVE_DATA_INVALID.
    static uint32_t stateOf(const CmdSet& reply) {
        if (reply.m_inDataLen == 0 || reply.m_inData == nullptr) return COSRet::RECEIVE_DATA_INVALID;
        return RecvParser_SKF::fpState2COSRet(reply.m_inData[0]);
    }
    // A finished match (0, or a match without authentication) carries its records.
    static bool matched(uint32_t code) { return code == COSRet::OK || code == COSRet::DEV_FP_VERIFY_OK_WITHOUT_AUTH; }
};

template <class Row>
class FPAPI_SKFFamily : public FamilyAPI<FPAPI, typename Row::Sender, RecvParser_SKF>, protected SKFFPCommands {
public:
    using RowType = Row;
    using Sender = typename Row::Sender;
    using Command = typename Row::Command;

    explicit FPAPI_SKFFamily(Sender* sender) : FamilyAPI<FPAPI, Sender, RecvParser_SKF>(sender) {}
    ~FPAPI_SKFFamily() override = default;

    // The list snapshot, then F1; the message is not read.
    uint32_t enrollFP(void* hDev, void* ctx, const _COSAPI_EnrollFPMessage* message) override;
    // F5: the state code until the enrolment is done, then the new record.
    uint32_t getEnrollFPState(void* hDev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                              _COSAPI_FPRecord* record) override;
    // F2 without data; the message is not read.
    uint32_t verifyFP(void* hDev, void* ctx, const _COSAPI_VerifyFPMessage* message) override;
    // F2 with the index, high byte first.
    uint32_t verifyFP(void* hDev, void* ctx, uint16_t index) override;
    // F5: the state code; a finished match with its records (F5 P1 1).
    uint32_t getVerifyFPState(void* hDev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                              _COSAPI_VerifyFPResult* results, uint64_t* count) override;
    // F4 with a 1000 ms time-out whatever the caller's context says.
    uint32_t abortFP(void* hDev, void* ctx) override;
    // NOT_SUPPORTED, nothing sent.
    uint32_t calibrateFP(void* hDev, void* ctx) override;
    // F6 80: one index byte per enrolled record.
    uint32_t getFPList(void* hDev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) override;
    // F3: every record (null list) or one index record up to kMaxIndex.
    uint32_t deleteFP(void* hDev, void* ctx, const _COSAPI_FPRecord* records, uint64_t count) override;

    // 7F: the key's 32-byte user id into out; the index is not sent.
    [[nodiscard]] uint32_t getUserID(void* hDev, void* ctx, uint64_t index, unsigned char* out);

protected:
    // The family's crypt parameter (the row's rule).
    const CmdCryptParam* familyCrypt() const { return Row::crypt(*this->m_sender); }
    [[nodiscard]] uint32_t exchange(void* hDev, const void* ctx, const CmdCryptParam* crypt, const Command& cmd,
                                    Command* reply) {
        return SKFFPCommands::exchange<Row>(this->m_sender, hDev, ctx, crypt, cmd, reply);
    }
    // A case-2 command (Le 0) of ins and p1, its reply read into reply when given.
    [[nodiscard]] uint32_t send(void* hDev, const void* ctx, const CmdCryptParam* crypt, uint8_t ins, uint8_t p1,
                                Command* reply);
    // F1 after the list snapshot.
    [[nodiscard]] uint32_t startEnroll(void* hDev, void* ctx, const CmdCryptParam* crypt);
    // F2, with the index when given.
    [[nodiscard]] uint32_t startVerify(void* hDev, void* ctx, const CmdCryptParam* crypt, const uint16_t* index);
    // The snapshot's new record into the caller's record (null only checks):
    // kind 2 receives the user id, any other a copy of the new record.
    [[nodiscard]] uint32_t finishEnroll(void* hDev, void* ctx, _COSAPI_FPRecord* record);
    // The matched record indexes of a finished match (state code e) handed
    // out by the two-call rule; kind-2 results receive the user id.
    template <class Index>
    [[nodiscard]] uint32_t handOutMatches(void* hDev, void* ctx, const Index* indexes, uint64_t n,
                                          _COSAPI_VerifyFPResult* results, uint64_t* count, uint32_t e) {
        if (results == nullptr) {
            *count = n;
            return e;
        }
        if (*count < n) {
            *count = n;
            return COSRet::BUFFER_TOO_SMALL;
        }
        unsigned char id[kUserIdLength];
        bool haveId = false;
        for (uint64_t i = 0; i < n; ++i) {
            const uint32_t ret = fillRecord(hDev, ctx, &results[i].record, indexes[i], id, &haveId);
            if (ret != COSRet::OK) return ret;
        }
        *count = n;
        return e;
    }

    FPEnrollSnapshot m_snapshot;

    // Fills one caller record: kind 2 the user id (read once per call into
    // id), any other the index.
    [[nodiscard]] uint32_t fillRecord(void* hDev, void* ctx, _COSAPI_FPRecord* record, uint64_t index,
                                      unsigned char* id, bool* haveId);

private:
    // F5 P1 0, tried as often as given, pausing after each failed transfer.
    [[nodiscard]] uint32_t readState(void* hDev, void* ctx, int tries, uint32_t pauseMs, Command* reply);
};

class FPAPI_SKFSerial : public FPAPI_SKFFamily<SKFSerialFPRow> {
public:
    using FPAPI_SKFFamily::FPAPI_SKFFamily;
};
class FPAPI_SKFKey final : public FPAPI_SKFFamily<SKFKeyFPRow> {
public:
    using FPAPI_SKFFamily::FPAPI_SKFFamily;
};
class FPAPI_SKFSPIKey final : public FPAPI_SKFFamily<SKFSPIKeyFPRow> {
public:
    using FPAPI_SKFFamily::FPAPI_SKFFamily;
};
class FPAPI_SKFUKey : public FPAPI_SKFFamily<SKFUKeyFPRow> {
public:
    using FPAPI_SKFFamily::FPAPI_SKFFamily;
};
class FPAPI_SKFUartUKey : public FPAPI_SKFFamily<SKFUartUKeyFPRow> {
public:
    using FPAPI_SKFFamily::FPAPI_SKFFamily;
};
class FPAPI_CommMassExSKF final : public FPAPI_SKFFamily<SKFCommMassExFPRow> {
public:
    using FPAPI_SKFFamily::FPAPI_SKFFamily;
};

// The HID module that offers only the abort: F4 on the caller's context,
// with the sender's key block in force.
class FPAPI_HIDMOSSKFModule final : public FamilyAPI<FPAPI, BaseAPIEx_HIDKey, RecvParser_SKF> {
public:
    explicit FPAPI_HIDMOSSKFModule(BaseAPIEx_HIDKey* sender) : FamilyAPI(sender) {}
    uint32_t abortFP(void* hDev, void* ctx) override;
};

extern template class FPAPI_SKFFamily<SKFSerialFPRow>;
extern template class FPAPI_SKFFamily<SKFKeyFPRow>;
extern template class FPAPI_SKFFamily<SKFSPIKeyFPRow>;
extern template class FPAPI_SKFFamily<SKFUKeyFPRow>;
extern template class FPAPI_SKFFamily<SKFUartUKeyFPRow>;
extern template class FPAPI_SKFFamily<SKFCommMassExFPRow>;
