/*
 * Instantiates the Ostrel disk bodies for the magic-header sender and matches each reply to its
 * command by the class byte. writeAndAwait writes a command and then calls get_received_response
 * until a reply of that class turns up. A reply of another class goes into the shared queue under
 * m_queueMutex, where the other waiter's next call finds it.
 */
#include "COSAPI/fingerprint/FPAPI_DiskQX206Ostrel.h"

#include <new>

#include "COSAPI/fingerprint/FPAPI_OstrelDisk_impl.h"

template class FPAPI_OstrelDisk<FPAPI_DiskQX206Ostrel, BaseAPIEx_DiskQX206>;

FPAPI_DiskQX206Ostrel::FPAPI_DiskQX206Ostrel(BaseAPIEx_DiskQX206* sender) : FPAPI_OstrelDisk(sender) {}

FPAPI_DiskQX206Ostrel::~FPAPI_DiskQX206Ostrel() = default;

size_t FPAPI_DiskQX206Ostrel::queued() const {
    std::lock_guard<std::recursive_mutex> lock(m_queueMutex);
    return m_queue.size();
}

uint32_t FPAPI_DiskQX206Ostrel::get_received_response(void* hDev, void* ctx, unsigned char tag,
                                                      CmdSet_OstrelEx& reply) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_queueMutex);
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
            // The first queued reply of this class is taken, so two queued replies of one class
            // are handed out oldest first.
            if ((*it)->m_class != tag) continue;
            reply = **it;
            m_queue.erase(it);
            return COSRet::OK;
        }
    }
    std::unique_ptr<CmdSet_OstrelEx> got(new (std::nothrow) CmdSet_OstrelEx);
    if (!got) return COSRet::HOST_MEMORY;
    uint32_t ret = got->resetInData();
    if (ret != COSRet::OK) return ret;
    ProtocalParam_DiskQX206 param;
    // The device is read outside the queue lock, so another thread can take queued replies while
    // this one waits on the device.
    ret = m_sender->sendInput(hDev, static_cast<const _cosDeviceContext*>(ctx), nullptr, nullptr, &param, got.get());
    if (ret != COSRet::OK) return ret;
    if (got->m_class == tag) {
        reply = *got;
        return COSRet::OK;
    }
    std::lock_guard<std::recursive_mutex> lock(m_queueMutex);
    // A device that keeps answering other tags cannot grow the queue without bound.
    if (m_queue.size() >= kMaxQueued) m_queue.pop_front();
    ret = COSAPI_TryAlloc([&] { m_queue.push_back(std::move(got)); });
    // A failure to queue is returned as it is; otherwise the caller is told to read again, and the
    // foreign reply stays queued.
    return ret != COSRet::OK ? ret : uint32_t(COSRet::DEV_BUSY_READ_AGAIN);
}

uint32_t FPAPI_DiskQX206Ostrel::writeAndAwait(void* hDev, void* ctx, uint8_t c, CmdSet_OstrelEx& reply) {
    CmdSet_OstrelEx cmd;
    uint32_t ret = cmd.compose(c, 0x00, 0x00, nullptr, 0);
    if (ret != COSRet::OK) return ret;
    ProtocalParam_DiskQX206 param;
    ret = m_sender->sendOutput(hDev, static_cast<const _cosDeviceContext*>(ctx), nullptr, nullptr, &param, &cmd);
    if (ret != COSRet::OK) return ret;
    const uint64_t start = m_sender->nowMs();
    for (;;) {
        ret = get_received_response(hDev, ctx, c, reply);
        if (ret != COSRet::DEV_BUSY_READ_AGAIN) return ret;
        // The budget covers the whole wait, not each read: with a budget of 3000 ms, a wait begun
        // at 10000 ends with DEV_TIMEOUT at the first check after 13000, however many foreign
        // replies came in between.
        if (m_sender->nowMs() - start > m_sender->waitBoundMs()) return COSRet::DEV_TIMEOUT;
        CommUtil_Sleep(kForeignPauseMs);
    }
}

uint32_t FPAPI_DiskQX206Ostrel::abortFP(void* hDev, void* ctx) {
    const uint32_t ret = checkReady();
    if (ret != COSRet::OK) return ret;
    CmdSet_OstrelEx reply;
    return writeAndAwait(hDev, ctx, kCmdAbort, reply);
}
