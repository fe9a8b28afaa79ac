// Threaded smart-key fingerprint families: an accepted enrolment or
// verification is polled by the worker component (SModuleWorkers.h) and the
// state calls collect what the workers left. The family's own exchanges go
// with the sender's key block in force; list, delete and the user id keep the
// base family's rule. The workers either ask for the state (F5) or, on the
// UART keys, read the reports the key sends by itself.
#pragma once

#include <cstdint>
#include <mutex>

#include "COSAPI/fingerprint/FPAPI_SKFFamily.h"
#include "COSAPI/fingerprint/SModuleWorkers.h"

// How the workers of a smart-key family reach the key.
template <class Row>
class SKFWorkerPort final : public SModuleWorkerPort, private SKFFPCommands {
public:
    using Sender = typename Row::Sender;
    using Command = typename Row::Command;

    SKFWorkerPort(Sender* sender, const RecvParser_SKF* parser) : m_sender(sender), m_parser(parser) {}

    uint32_t ready() const override;
    // F5 P1 0 (or one report the key sent); a finished match also F5 P1 1.
    uint32_t pollState(void* hDev, const _cosDeviceContext* ctx, bool verify, uint32_t writeDelayMs,
                       SModuleMatch* match) override;
    // F4 written alone.
    uint32_t writeAbort(void* hDev, const _cosDeviceContext* ctx) override;
    // Exchanges of the caller's thread, paired like the workers'.
    template <class Exchanges>
    uint32_t locked(Exchanges&& exchanges) {
        std::lock_guard<std::mutex> lock(m_lock);
        return exchanges();
    }

private:
    const CmdCryptParam* crypt() const { return m_sender->m_pCurCryptParam; }
    // One state reply: the transfer's failure, the status word's or an
    // empty reply's; else the state byte's code in state. garbled: a report
    // read answered RECEIVE_DATA_INVALID.
    uint32_t readState(void* hDev, const _cosDeviceContext* ctx, Command* reply, uint32_t* state, bool* garbled);
    // The family's abortFP: F4 alone on a copy of ctx with 1000 ms.
    uint32_t abort(void* hDev, const _cosDeviceContext* ctx);

    Sender* m_sender;
    const RecvParser_SKF* m_parser;
    // Pairs each write with its read: the packet sender locks them apart.
    std::mutex m_lock;
};

template <class Base>
class FPAPI_SKFAdv : public Base {
public:
    using Row = typename Base::RowType;
    // Pause of a worker between two polls.
    static constexpr SModuleWorkerTiming kTiming = {0, 20, 0};
    static constexpr uint32_t kStateTimeoutMs = 2000;

    explicit FPAPI_SKFAdv(typename Base::Sender* sender)
        : Base(sender), m_port(sender, this->m_parser), m_workers(m_port, kTiming) {}
    // The workers are stopped and joined before the family's members go.
    ~FPAPI_SKFAdv() override = default;

    uint32_t enrollFP(void* hDev, void* ctx, const _COSAPI_EnrollFPMessage* message) override;
    uint32_t getEnrollFPState(void* hDev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                              _COSAPI_FPRecord* record) override;
    uint32_t verifyFP(void* hDev, void* ctx, const _COSAPI_VerifyFPMessage* message) override;
    uint32_t verifyFP(void* hDev, void* ctx, uint16_t index) override;
    uint32_t getVerifyFPState(void* hDev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                              _COSAPI_VerifyFPResult* results, uint64_t* count) override;
    // F4 written alone with 1000 ms; a running worker reads the cancel state.
    uint32_t abortFP(void* hDev, void* ctx) override;

    bool enrollWorkerRunning() const { return m_workers.enrollRunning(); }
    bool verifyWorkerRunning() const { return m_workers.verifyRunning(); }

private:
    const CmdCryptParam* ownCrypt() const { return this->m_sender->m_pCurCryptParam; }
    uint32_t startVerifyWorker(void* hDev, void* ctx, const uint16_t* index);
    // The caller's context with an explicit time-out for the state calls' own exchanges.
    static uint32_t stateContext(void* ctx, _cosDeviceContext* out);

    SKFWorkerPort<Row> m_port;
    SModuleWorkers m_workers;
};

class FPAPI_SKFAdvSerial final : public FPAPI_SKFAdv<FPAPI_SKFSerial> {
public:
    using FPAPI_SKFAdv::FPAPI_SKFAdv;
};
class FPAPI_SKFAdvUKey final : public FPAPI_SKFAdv<FPAPI_SKFUKey> {
public:
    using FPAPI_SKFAdv::FPAPI_SKFAdv;
};
class FPAPI_SKFAdvUartUKey final : public FPAPI_SKFAdv<FPAPI_SKFUartUKey> {
public:
    using FPAPI_SKFAdv::FPAPI_SKFAdv;
};

extern template class FPAPI_SKFAdv<FPAPI_SKFSerial>;
extern template class FPAPI_SKFAdv<FPAPI_SKFUKey>;
extern template class FPAPI_SKFAdv<FPAPI_SKFUartUKey>;
