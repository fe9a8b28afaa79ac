/*
 * Instantiates the Ostrel disk bodies for the mass-storage sender and sends its abort under the
 * poll mutex. The abort flag is raised before the mutex is taken, so a state poll not yet holding
 * the mutex yields, while a poll mid-exchange finishes first.
 */
#include "COSAPI/fingerprint/FPAPI_CommMassExOstrel.h"

#include "COSAPI/fingerprint/FPAPI_OstrelDisk_impl.h"

template class FPAPI_OstrelDisk<FPAPI_CommMassExOstrel, BaseAPIEx_CommMassEx>;

FPAPI_CommMassExOstrel::FPAPI_CommMassExOstrel(BaseAPIEx_CommMassEx* sender) : FPAPI_OstrelDisk(sender) {}

FPAPI_CommMassExOstrel::~FPAPI_CommMassExOstrel() = default;

uint32_t FPAPI_CommMassExOstrel::abortFP(void* hDev, void* ctx) {
    const uint32_t ret = checkReady();
    if (ret != COSRet::OK) return ret;
    // Cleared again on every path, once the abort's exchange is over.
    struct Flag {
        std::atomic<bool>& flag;
        explicit Flag(std::atomic<bool>& f) : flag(f) { flag.store(true); }
        ~Flag() { flag.store(false); }
    } raised(m_aborting);
    // The guard is declared before the lock, so the mutex is released first and a poll that takes
    // it meanwhile still sees the flag and sleeps again.
    std::lock_guard<std::mutex> lock(m_pollMutex);
    CmdSet_OstrelEx reply;
    return OstrelEx_Command(m_sender, hDev, ctx, kCmdAbort, 0x00, 0x00, nullptr, 0, &reply, false);
}
