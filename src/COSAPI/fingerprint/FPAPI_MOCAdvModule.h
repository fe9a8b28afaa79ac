// Threaded variant of a match-on-chip module family: an accepted enrollment
// or verification is polled by the worker component (SModuleWorkers.h), and
// the state calls only collect what the worker left; the family's hooks make
// the records (an identity-record family writes the slot's identity once, on
// the poll that takes the completion). Everything else is the family's (Base,
// an FPAPI_MOCModule or FPAPI_MOCDataModule instance, the latter with LED
// actions off); Link binds the workers to the family's sender. Each family
// instantiates the bodies (FPAPI_MOCAdvModule_impl.h) once.
#pragma once

#include <cstdint>

#include "COSAPI/fingerprint/FPAPI.h"
#include "COSAPI/fingerprint/SModuleWorkers.h"

template <class Base, class Link>
class FPAPI_MOCAdvModule : public Base {
public:
    FPAPI_MOCAdvModule(typename Base::Sender* sender, const SModuleWorkerTiming& timing)
        : Base(sender), m_link(this->m_sender, this->m_parser), m_workers(m_link, timing) {}
    // Stops and joins both workers before the family's members go.
    ~FPAPI_MOCAdvModule() override;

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
    Link m_link;
    SModuleWorkers m_workers;
};
