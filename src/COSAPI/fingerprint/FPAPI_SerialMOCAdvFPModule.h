// Threaded variant of the serial match-on-chip module: an accepted enrollment
// or verification is polled by a worker thread, and the state calls only
// collect what the worker left. Everything else is the match-on-chip family's.
#pragma once

#include "COSAPI/fingerprint/FPAPI_SerialMOCFPModule.h"
#include "COSAPI/fingerprint/SModuleWorkers.h"

class FPAPI_SerialMOCAdvFPModule : public FPAPI_SerialMOCFPModule {
public:
    explicit FPAPI_SerialMOCAdvFPModule(BaseAPIEx_SerialFPModule* sender);
    // Stops and joins both workers before the family's members go.
    ~FPAPI_SerialMOCAdvFPModule() override;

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

    static constexpr uint32_t kPauseBeforeEnrollMs = 500;

private:
    SModuleSerialLink m_link;
    SModuleWorkers m_workers;
};
