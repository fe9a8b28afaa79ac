// Fingerprint operations of the match-on-chip modules: the module keeps the
// templates in numbered slots, captures and matches on the chip and reports
// the state of a running enrollment or verification when polled. The bodies
// are shared by every sender kind; the exchange policy (SModuleExchange.h)
// gives the sender, its time-outs and retry rule, and what a family offers
// beyond them; the identity-record families (FPAPI_MOCDataModule.h) build on
// the same bodies through the protected hooks. Each family is one instance:
//   class FPAPI_X : public FPAPI_MOCModule<XModuleExchange> { ... };
// with the bodies instantiated once in the family's source
// (FPAPI_MOCModule_impl.h).
#pragma once

#include <cstdint>
#include <vector>

#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/RecvParser_SModule.h"
#include "COSAPI/fingerprint/FPAPI.h"
#include "COSAPI/fingerprint/SModuleExchange.h"

class CmdSet_SModule;

// The module's system parameters as the 0xA1 reply carries them.
struct _AutoModuleSysParam {
    unsigned char cosVersion[4];
    unsigned char capacity;    // number of record slots
    unsigned char startIndex;  // first record slot
    unsigned char serialNumber[32];
};
static_assert(sizeof(_AutoModuleSysParam) == 38, "system parameter record is 38 bytes");

template <class Exchange>
class FPAPI_MOCModule : public FamilyAPI<FPAPI, typename Exchange::Sender, RecvParser_SModule> {
    using Family = FamilyAPI<FPAPI, typename Exchange::Sender, RecvParser_SModule>;

public:
    using Sender = typename Exchange::Sender;

    explicit FPAPI_MOCModule(Sender* sender);
    ~FPAPI_MOCModule() override;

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
    // The BIOS index table, where the policy has one.
    uint32_t getFPListBios(void* hDev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) override;
    uint32_t deleteFP(void* hDev, void* ctx, const _COSAPI_FPRecord* records, uint64_t count) override;
    uint32_t getSensorImage(void* hDev, void* ctx, uint8_t type, unsigned char* image, uint64_t* length) override;
    // Asks the module where the policy says so; else the record comparison.
    uint32_t isFPRecordsEqual(void* hDev, void* ctx, const _COSAPI_FPRecord* a, const _COSAPI_FPRecord* b) override;

    // Module operations outside the interface.
    uint32_t readSysPara(void* hDev, void* ctx, _AutoModuleSysParam* param);
    uint32_t deleteCharacter(void* hDev, void* ctx, uint64_t start, uint64_t count);
    uint32_t deleteAllCharacters(void* hDev, void* ctx);
    // The index table (selector 0) or, where the policy has one, the BIOS one.
    uint32_t readIndexTable(void* hDev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count);
    uint32_t readIndexTable(void* hDev, void* ctx, uint8_t selector, _COSAPI_FPRecord* records, uint64_t* count);

    // Chunked capture: bound of the state polling and pause between polls.
    static constexpr uint64_t kChunkPollBoundMs = 60000;
    static constexpr int kChunkPollPauseMs = 20;
    static constexpr uint64_t kChunkSize = 3400;

protected:
    // Makes a caller's record an index record of slot. Template bytes that it
    // held are released first; the length word of other records is left alone.
    static void setIndexRecord(_COSAPI_FPRecord* record, uint64_t slot);

    // Command byte and data that start an enrollment or a verification, after
    // the request's checks.
    uint32_t composeEnrollStart(const _COSAPI_EnrollFPMessage* message, uint8_t* command,
                                std::vector<unsigned char>* data);
    uint32_t composeVerifyStart(const _COSAPI_VerifyFPMessage* message, uint8_t* command,
                                std::vector<unsigned char>* data) const;

    // Hooks of the record kinds a family takes and hands out.
    // The slot a caller's record names: index records only (ARGUMENTBAD else).
    virtual uint32_t slotOf(const _COSAPI_FPRecord& record, uint64_t* slot) const;
    // Readies an enrollment start of slot, after the request's checks
    // (nothing to do here).
    virtual uint32_t prepareEnroll(uint64_t slot);
    // Records an enrollment start the module accepted.
    virtual void startedEnroll(uint64_t slot);
    // A completed enrollment: record (if any) becomes the index record of its
    // slot; DEV_STATE_INVALID without an accepted start.
    virtual uint32_t completeEnroll(void* hDev, void* ctx, _COSAPI_FPRecord* record);
    // A match fills the first verification result (when given) and the count.
    virtual uint32_t takeMatch(void* hDev, void* ctx, uint16_t slot, uint16_t score, _COSAPI_VerifyFPResult* results,
                               uint64_t* count);

    // Sends one module command for step and maps the reply's status.
    uint32_t exchange(void* hDev, void* ctx, ModuleStep step, uint8_t command, const unsigned char* data,
                      uint64_t length, CmdSet_SModule* reply);
    // The state poll of a running enrollment (EnrollState) or verification (VerifyState).
    uint32_t pollState(void* hDev, void* ctx, ModuleStep step, CmdSet_SModule* reply);
    uint32_t captureChunked(void* hDev, void* ctx, unsigned char* out, uint64_t* length);

    uint64_t m_enrollIndex;  // slot of the last accepted enrollment start
    bool m_enrollStarted;    // an enrollment start has been accepted
    uint64_t m_chunkPollBoundMs;
};
