// Fingerprint operations of the match-on-chip modules that keep a host-made
// identity per slot in their storage area (UUIDRecord.h): when an
// enrollment completes, the slot's record gets 32 fresh random bytes; where a
// caller asks for data records, a slot is presented as its identity record
// (slot high, slot low, identity bytes). Written once over a Link, which binds
// the transport:
//   using Sender                       the sender type
//   static constexpr MOCDataTimeouts kTimeouts
//                                      read time-out of each kind of exchange
//   static uint32_t exchange(sender, hDev, ctx, timeoutMs, command, data,
//                            length, reply)
//                                      one command, its plain exchange (timeoutMs
//                                      0: the caller's context) and its mapped
//                                      status
//   static bool ledStopAfterEnrollPoll(code)
//                                      whether an enrollment poll that answered
//                                      code ends the LED action
// Each family instantiates the bodies (FPAPI_MOCDataModule_impl.h) once.
#pragma once

#include <cstdint>
#include <vector>

#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/RecvParser_SModule.h"
#include "COSAPI/fingerprint/ActionManager.h"
#include "COSAPI/fingerprint/FPAPI.h"
#include "COSAPI/fingerprint/UUIDRecord.h"

class CmdSet_SModule;
struct _AutoModuleSysParam;

// Read time-outs of a family's exchanges, in milliseconds; 0 sends with the
// caller's own context.
struct MOCDataTimeouts {
    uint64_t command;    // starts, storage, index tables, deletion, system parameters
    uint64_t poll;       // the state polls
    uint64_t calibrate;  // calibration
    uint64_t abort;      // abort
    uint64_t image;      // sensor images
};

template <class Link>
class FPAPI_MOCDataModule : public FamilyAPI<FPAPI, typename Link::Sender, RecvParser_SModule> {
    using Family = FamilyAPI<FPAPI, typename Link::Sender, RecvParser_SModule>;

public:
    using Sender = typename Link::Sender;

    // ledActions: LED actions run through the ActionManager when enrollments
    // and verifications start and end.
    FPAPI_MOCDataModule(typename Link::Sender* sender, bool ledActions);
    // Drops the object's pending LED actions (waiting for one that runs).
    ~FPAPI_MOCDataModule() override;

    using FPAPI::verifyFP;

    uint32_t enrollFP(void* hDev, void* ctx, const _COSAPI_EnrollFPMessage* message) override;
    uint32_t getEnrollFPState(void* hDev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                              _COSAPI_FPRecord* record) override;
    uint32_t verifyFP(void* hDev, void* ctx, const _COSAPI_VerifyFPMessage* message) override;
    uint32_t getVerifyFPState(void* hDev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                              _COSAPI_VerifyFPResult* results, uint64_t* count) override;
    uint32_t abortFP(void* hDev, void* ctx) override;
    uint32_t calibrateFP(void* hDev, void* ctx) override;
    uint32_t getFPList(void* hDev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) override;
    uint32_t getFPListBios(void* hDev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) override;
    uint32_t deleteFP(void* hDev, void* ctx, const _COSAPI_FPRecord* records, uint64_t count) override;
    uint32_t getSensorImage(void* hDev, void* ctx, uint8_t type, unsigned char* image, uint64_t* length) override;
    uint32_t isFPRecordsEqual(void* hDev, void* ctx, const _COSAPI_FPRecord* a, const _COSAPI_FPRecord* b) override;

    // The stored records of slots, in ascending slot order (slots is sorted in
    // place). A module without a storage area gives default records.
    uint32_t readUUIDRecords(void* hDev, void* ctx, std::vector<uint64_t>& slots, std::vector<_UUIDRecord>& records);
    // Writes records into their slots' places, keeping the records of the
    // slots between them (records is sorted in place). On a module without a
    // storage area nothing is written and the records' identities become the
    // default bytes.
    uint32_t writeUUIDRecords(void* hDev, void* ctx, std::vector<_UUIDRecord>& records);

    // Slots in use of the index table (selector 0) or the second table.
    uint32_t readIndexTable(void* hDev, void* ctx, uint8_t selector, _COSAPI_FPRecord* records, uint64_t* count);
    uint32_t deleteCharacter(void* hDev, void* ctx, uint64_t slot, uint64_t count);
    uint32_t deleteAllCharacters(void* hDev, void* ctx);
    uint32_t readSysPara(void* hDev, void* ctx, _AutoModuleSysParam* param);

    // LED hooks of the LED actions; these modules need nothing sent.
    uint32_t led_start(void* hDev, void* ctx);
    uint32_t led_stop(void* hDev, void* ctx);

    static constexpr uint8_t kMaxImageType = 2;
    static constexpr uint64_t kLedDelayMs = 10;
    static constexpr uint64_t kLedStopAfterVerifyMs = 3000;

protected:
    // One command and its mapped status; timeoutMs 0 keeps the caller's context.
    uint32_t exchange(void* hDev, void* ctx, uint64_t timeoutMs, uint8_t command, const unsigned char* data,
                      uint64_t length, CmdSet_SModule* reply);
    // A command without data whose reply data is not read.
    uint32_t command(void* hDev, void* ctx, uint64_t timeoutMs, uint8_t code);

    // Request of an enrollment start, and the pending identity of its slot
    // (fresh random bytes). ARGUMENTBAD for a record that is no index record
    // or a slot without a place in the storage area.
    uint32_t composeEnroll(const _COSAPI_EnrollFPMessage* message, unsigned char (&data)[5], _UUIDRecord* identity);
    // Command and data of a verification start against index or identity records.
    uint32_t composeVerify(const _COSAPI_VerifyFPMessage* message, uint8_t* command, std::vector<unsigned char>* data);
    // Records an accepted enrollment start.
    void startedEnroll(const _UUIDRecord& identity);
    // A completed enrollment: writes its identity and makes record (if any)
    // the identity record (kind 2 asked) or the index record of its slot.
    uint32_t storeEnrollIdentity(void* hDev, void* ctx, _COSAPI_FPRecord* record);
    // A match: the first result becomes the identity record (kind 2 asked) or
    // the index record of slot, with score.
    uint32_t fillMatch(void* hDev, void* ctx, uint16_t slot, uint16_t score, _COSAPI_VerifyFPResult* results);

    uint64_t m_enrollIndex;      // slot of the last enrollment start the module accepted
    _UUIDRecord m_enrollRecord;  // its pending identity
    bool m_ledActions;
    bool m_enrollStarted;  // a start has been accepted

private:
    uint32_t startEnroll(void* hDev, void* ctx, const _COSAPI_EnrollFPMessage* message);
    uint32_t startVerify(void* hDev, void* ctx, const _COSAPI_VerifyFPMessage* message);
    uint32_t pollEnroll(void* hDev, void* ctx, _COSAPI_FPRecord* record);
    uint32_t pollVerify(void* hDev, void* ctx, _COSAPI_VerifyFPResult* results, uint64_t* count);
    // The storage read of slots first..last (refused before anything is sent
    // when the range does not fit the request).
    uint32_t readRange(void* hDev, void* ctx, uint64_t first, uint64_t last, CmdSet_SModule* reply);
    uint32_t identityOf(void* hDev, void* ctx, const _COSAPI_FPRecord* given, _COSAPI_FPRecord* identity);
    void ledAction(ActionManager::ActionType type, uint64_t delayMs, void* hDev, void* ctx);
    // LED start after a start the module accepted, LED stop after a failure; answers ret.
    uint32_t ledAfterStart(uint32_t ret, void* hDev, void* ctx);
};
