// Fingerprint object of the magic-header Ostrel disk (COS type 251). A state
// poll and an abort each write their command alone and wait for the reply
// whose class byte is their command's; a reply that belongs to the other
// waiter is queued for it. The whole wait is bounded by the sender's budget
// (DEV_TIMEOUT), with a pause after each foreign reply, and the queue holds
// at most kMaxQueued replies (the oldest is dropped first).
#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "COSAPI/commands/BaseAPIEx_DiskQX206.h"
#include "COSAPI/fingerprint/FPAPI_OstrelDisk.h"

class FPAPI_DiskQX206Ostrel : public FPAPI_OstrelDisk<FPAPI_DiskQX206Ostrel, BaseAPIEx_DiskQX206> {
public:
    static constexpr size_t kMaxQueued = 16;
    static constexpr int kForeignPauseMs = 1;

    explicit FPAPI_DiskQX206Ostrel(BaseAPIEx_DiskQX206* sender);
    ~FPAPI_DiskQX206Ostrel() override;

    // 04 00 00 written alone, then its reply; the abort's status is not mapped.
    uint32_t abortFP(void* hDev, void* ctx) override;

    // The reply whose class byte is tag: from the queue when one waits there,
    // else one read from the device. 0 when delivered into reply;
    // DEV_BUSY_READ_AGAIN when the reply read belonged to another tag (it is
    // queued); or the sender's failure.
    uint32_t get_received_response(void* hDev, void* ctx, unsigned char tag, CmdSet_OstrelEx& reply);

    // 06 00 00 written alone, its reply awaited, then then(mapped).
    template <class Then>
    uint32_t statePoll(void* hDev, void* ctx, CmdSet_OstrelEx& reply, Then then) {
        const uint32_t ret = writeAndAwait(hDev, ctx, kCmdState, reply);
        return then(ret != COSRet::OK ? ret : OstrelEx_Map(reply));
    }

    size_t queued() const;

private:
    // Writes c 00 00 alone and waits for the reply of class c.
    uint32_t writeAndAwait(void* hDev, void* ctx, uint8_t c, CmdSet_OstrelEx& reply);

    mutable std::recursive_mutex m_queueMutex;
    std::deque<std::unique_ptr<CmdSet_OstrelEx>> m_queue;
};
