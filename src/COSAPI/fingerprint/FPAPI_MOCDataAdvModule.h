// Threaded variant of an identity-record module family: an accepted
// enrollment or verification is polled by the worker component
// (SModuleWorkers.h), and the state calls collect what the worker left. On
// the completion the poll that takes it writes the slot's identity once; on a
// match, a data result gets the matched slot's identity. Everything else is
// the family's (Base, an FPAPI_MOCDataModule built with LED actions off);
// WorkerLink binds the workers to the family's sender. Each family
// instantiates the bodies (FPAPI_MOCDataAdvModule_impl.h) once.
#pragma once

#include <cstdint>

#include "COSAPI/fingerprint/FPAPI.h"
#include "COSAPI/fingerprint/SModuleWorkers.h"

template <class Base, class WorkerLink>
class FPAPI_MOCDataAdvModule : public Base {
public:
    FPAPI_MOCDataAdvModule(typename Base::Sender* sender, const SModuleWorkerTiming& timing);
    // Stops and joins both workers before the family's members go.
    ~FPAPI_MOCDataAdvModule() override;

    using FPAPI::verifyFP;

    uint32_t enrollFP(void* hDev, void* ctx, const _COSAPI_EnrollFPMessage* message) override;
    uint32_t getEnrollFPState(void* hDev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                              _COSAPI_FPRecord* record) override;
    uint32_t verifyFP(void* hDev, void* ctx, const _COSAPI_VerifyFPMessage* message) override;
    uint32_t getVerifyFPState(void* hDev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                              _COSAPI_VerifyFPResult* results, uint64_t* count) override;
    uint32_t abortFP(void* hDev, void* ctx) override;

    // Whether a worker still polls the module.
    bool enrollWorkerRunning() const { return m_workers.enrollRunning(); }
    bool verifyWorkerRunning() const { return m_workers.verifyRunning(); }

private:
    WorkerLink m_link;
    SModuleWorkers m_workers;
};
