// Fingerprint operations of the match-on-chip modules that keep a host-made
// identity per slot in their storage area (UUIDRecord.h): when an
// enrollment completes, the slot's record gets 32 fresh random bytes; where a
// caller asks for data records, a slot is presented as its identity record
// (slot high, slot low, identity bytes). The match-on-chip bodies
// (FPAPI_MOCModule.h) over a Link, an exchange policy (SModuleExchange.h)
// built on MOCDataLink, which adds
//   static constexpr MOCDataTimeouts kTimeouts
//                                      read time-out of each kind of exchange
//   static bool ledStopAfterEnrollPoll(code)
//                                      whether an enrollment poll that answered
//                                      code ends the LED action
// Each family instantiates the bodies (FPAPI_MOCDataModule_impl.h) once.
#pragma once

#include <cstdint>
#include <vector>

#include "COSAPI/fingerprint/ActionManager.h"
#include "COSAPI/fingerprint/FPAPI_MOCModule.h"
#include "COSAPI/fingerprint/SModuleExchange.h"
#include "COSAPI/fingerprint/UUIDRecord.h"

class CmdSet_SModule;

// Read time-outs of a family's exchanges, in milliseconds; 0 sends with the
// caller's own context.
struct MOCDataTimeouts {
    uint64_t command;    // starts, storage, index tables, deletion, system parameters
    uint64_t poll;       // the state polls
    uint64_t calibrate;  // calibration
    uint64_t abort;      // abort
    uint64_t image;      // sensor images

    // The time-out of a step's exchange.
    constexpr uint64_t of(ModuleStep step) const {
        switch (step) {
        case ModuleStep::SysPara:
        case ModuleStep::IndexTable:
        case ModuleStep::Enroll:
        case ModuleStep::Verify:
        case ModuleStep::Delete:
        case ModuleStep::DeleteAll:
        case ModuleStep::Storage: return command;
        case ModuleStep::EnrollState:
        case ModuleStep::VerifyState: return poll;
        case ModuleStep::Calibrate: return calibrate;
        case ModuleStep::Abort: return abort;
        case ModuleStep::Image: return image;
        default: return 0;
        }
    }
};

// Exchange policy of the identity-record families: the sender's one
// exchange under the time-outs of Derived::kTimeouts; the index bitmap of any
// length, both index tables, image types 0 to 2, the comparison of the
// identities on the host.
template <class Derived, class SenderT, class ParamT>
struct MOCDataLink : ModuleExchange<Derived, SenderT, ParamT> {
    static constexpr uint64_t kIndexTableMin = 0;
    static constexpr bool kBiosTable = true;
    static constexpr bool kDeviceCompare = false;
    static constexpr uint8_t kMaxImageType = 2;

    static uint64_t timeoutMs(ModuleStep step) { return Derived::kTimeouts.of(step); }
};

template <class Link>
class FPAPI_MOCDataModule : public FPAPI_MOCModule<Link> {
    using Base = FPAPI_MOCModule<Link>;

public:
    using Sender = typename Link::Sender;

    // ledActions: LED actions run through the ActionManager when enrollments
    // and verifications start and end.
    explicit FPAPI_MOCDataModule(Sender* sender, bool ledActions = false);
    // Drops the object's pending LED actions (waiting for one that runs).
    ~FPAPI_MOCDataModule() override;

    using FPAPI::verifyFP;

    uint32_t enrollFP(void* hDev, void* ctx, const _COSAPI_EnrollFPMessage* message) override;
    uint32_t getEnrollFPState(void* hDev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                              _COSAPI_FPRecord* record) override;
    uint32_t verifyFP(void* hDev, void* ctx, const _COSAPI_VerifyFPMessage* message) override;
    uint32_t getVerifyFPState(void* hDev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                              _COSAPI_VerifyFPResult* results, uint64_t* count) override;
    uint32_t getFPList(void* hDev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) override;
    uint32_t isFPRecordsEqual(void* hDev, void* ctx, const _COSAPI_FPRecord* a, const _COSAPI_FPRecord* b) override;

    // The stored records of slots, in ascending slot order (slots is sorted in
    // place). A module without a storage area gives default records.
    uint32_t readUUIDRecords(void* hDev, void* ctx, std::vector<uint64_t>& slots, std::vector<_UUIDRecord>& records);
    // Writes records into their slots' places, keeping the records of the
    // slots between them (records is sorted in place). On a module without a
    // storage area nothing is written and the records' identities become the
    // default bytes.
    uint32_t writeUUIDRecords(void* hDev, void* ctx, std::vector<_UUIDRecord>& records);

    // LED hooks of the LED actions; these modules need nothing sent.
    uint32_t led_start(void* hDev, void* ctx);
    uint32_t led_stop(void* hDev, void* ctx);

    static constexpr uint8_t kMaxImageType = Link::kMaxImageType;
    static constexpr uint64_t kLedDelayMs = 10;
    static constexpr uint64_t kLedStopAfterVerifyMs = 3000;

protected:
    // Index records and identity records name their slots.
    uint32_t slotOf(const _COSAPI_FPRecord& record, uint64_t* slot) const override;
    // The pending identity of the slot (fresh random bytes); ARGUMENTBAD for a
    // slot without a place in the storage area.
    uint32_t prepareEnroll(uint64_t slot) override;
    void startedEnroll(uint64_t slot) override;
    // Writes the identity of the completed enrollment and makes record (if
    // any) the identity record (kind 2 asked) or the index record of its slot.
    uint32_t completeEnroll(void* hDev, void* ctx, _COSAPI_FPRecord* record) override;
    // The first result (when given) becomes the identity record (kind 2
    // asked) or the index record of slot, with score.
    uint32_t takeMatch(void* hDev, void* ctx, uint16_t slot, uint16_t score, _COSAPI_VerifyFPResult* results,
                       uint64_t* count) override;

    _UUIDRecord m_enrollRecord;   // identity of the last enrollment start the module accepted
    _UUIDRecord m_pendingRecord;  // identity of the start on its way
    bool m_ledActions;

private:
    // The storage read of slots first..last (refused before anything is sent
    // when the range does not fit the request).
    uint32_t readRange(void* hDev, void* ctx, uint64_t first, uint64_t last, CmdSet_SModule* reply);
    uint32_t identityOf(void* hDev, void* ctx, const _COSAPI_FPRecord* given, _COSAPI_FPRecord* identity);
    void ledAction(ActionManager::ActionType type, uint64_t delayMs, void* hDev, void* ctx);
    // LED start after a start the module accepted, LED stop after a failure; answers ret.
    uint32_t ledAfterStart(uint32_t ret, void* hDev, void* ctx);
};
