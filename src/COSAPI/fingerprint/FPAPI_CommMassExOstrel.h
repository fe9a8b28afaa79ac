// Fingerprint object of the mass-storage Ostrel disk (COS type 250). An abort
// may come from another thread while a state poll runs: a mutex makes the
// abort's exchange and a poll's exchange exclusive, and a poll that finds an
// abort running steps aside (100 ms sleeps) until it has returned.
#pragma once

#include <atomic>
#include <mutex>

#include "COSAPI/commands/BaseAPIEx_CommMassEx.h"
#include "COSAPI/fingerprint/FPAPI_OstrelDisk.h"

class FPAPI_CommMassExOstrel : public FPAPI_OstrelDisk<FPAPI_CommMassExOstrel, BaseAPIEx_CommMassEx> {
public:
    static constexpr int kAbortWaitStepMs = 100;

    explicit FPAPI_CommMassExOstrel(BaseAPIEx_CommMassEx* sender);
    ~FPAPI_CommMassExOstrel() override;

    // 04 00 00 under the mutex; the abort's status is not mapped.
    uint32_t abortFP(void* hDev, void* ctx) override;

    // 06 00 00 and then(mapped) under the mutex, after any running abort.
    template <class Then>
    uint32_t statePoll(void* hDev, void* ctx, CmdSet_OstrelEx& reply, Then then) {
        std::unique_lock<std::mutex> lock(m_pollMutex);
        while (m_aborting.load()) {
            lock.unlock();
            CommUtil_Sleep(kAbortWaitStepMs);
            lock.lock();
        }
        const uint32_t ret = command(hDev, ctx, kCmdState, 0x00, 0x00, nullptr, 0, &reply);
        return then(ret);
    }

private:
    std::mutex m_pollMutex;
    std::atomic<bool> m_aborting{false};
};
