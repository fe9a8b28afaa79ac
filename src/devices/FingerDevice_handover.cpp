// The hand-over between a running operation and the threads that ask for a
// list, a connection or a stop meanwhile.
#include <chrono>
#include <mutex>

#include "COSAPI/COSCommon.h"
#include "devices/FingerDevice.h"
#include "devices/FingerDevice_internal.h"
#include "devices/power_state_monitor.h"
#include "tevor_util.h"

namespace {

constexpr int kHandOverPollMs = 20;
constexpr int kSleepingPollMs = 50;

}  // namespace

// An abort aimed at an earlier operation is stale once a newer one begins, so it is dropped.
// Example: with target 4, beginning operation 5 clears it. A target of 5, set by stop while
// nothing ran, stays pending for this operation.
void FingerDevice::beginOperation() {
    std::lock_guard<std::mutex> lock(m_op_state_mutex);
    ++m_ops_begun;
    m_op_running = true;
    if (m_abort_target != 0 && m_abort_target < m_ops_begun) {
        m_abort_target = 0;
        m_abort_requested.store(false);
    }
    m_op_state_cv.notify_all();
}

// Marks every begun operation as ended. An abort whose target is now at or below m_ops_ended has
// been served and is cleared. notify_all wakes the waits in stop.
void FingerDevice::endOperation() {
    std::lock_guard<std::mutex> lock(m_op_state_mutex);
    m_ops_ended = m_ops_begun;
    m_op_running = false;
    if (m_abort_target != 0 && m_abort_target <= m_ops_ended) {
        m_abort_target = 0;
        m_abort_requested.store(false);
    }
    m_op_state_cv.notify_all();
}

uint32_t FingerDevice::lockOperationMutexes() {
    if (!m_inited) return COSRet::MUTEX_ERROR;
    // The four mutexes are taken in this fixed order and released in reverse by
    // unlockOperationMutexes. If one lock fails, those already held are released in reverse and
    // none stay locked.
    void* const order[] = {m_op_mutex, m_abort_mutex, m_get_list_mutex, m_connect_mutex};
    for (size_t i = 0; i < 4; ++i) {
        if (CommUtil_Mutex_Lock(order[i]) != 0) {
            while (i > 0) CommUtil_Mutex_Unlock(order[--i]);
            return COSRet::MUTEX_ERROR;
        }
    }
    return COSRet::OK;
}

void FingerDevice::unlockOperationMutexes() {
    CommUtil_Mutex_Unlock(m_connect_mutex);
    CommUtil_Mutex_Unlock(m_get_list_mutex);
    CommUtil_Mutex_Unlock(m_abort_mutex);
    CommUtil_Mutex_Unlock(m_op_mutex);
}

// The caller must hold mutex. It is released so the requesting thread can take it, then polled
// every 20 ms with no timeout until the counter returns to zero, and relocked before returning.
void FingerDevice::waitRequestServed(const std::atomic<uint32_t>& requests, void* mutex, const char* what) {
    TEVOR_LOG("start waiting %s...", what);
    CommUtil_Mutex_Unlock(mutex);
    while (requests.load() != 0) CommUtil_Sleep(kHandOverPollMs);
    CommUtil_Mutex_Lock(mutex);
    TEVOR_LOG("stop wait %s", what);
}

// Checks in priority order: abort, list request, connect request, system sleep. go turns false
// only on abort. After a list or connect request is served, UNKOWN is returned with go still true.
// While the system sleeps the loop polls every 50 ms and rechecks all requests, logging the sleep
// only once.
uint32_t FingerDevice::loop_condition(bool& go) {
    go = true;
    bool sleeping_logged = false;
    for (;;) {
        if (m_abort_requested.load()) {
            TEVOR_LOG("start waiting abort...");
            // Nothing is sent to the module while the machine sleeps.
            if (!g_system_sleeping.load()) {
                uint32_t rc = FingerDevice_EngineCalls().abortFP(m_context, nullptr);
                TEVOR_LOG("abort over, iRtn = 0x%x", rc);
            }
            TEVOR_LOG("stop wait abort");
            go = false;
            return COSRet::DEV_OP_CANCEL;
        }
        if (m_get_list_requested.load() != 0) {
            waitRequestServed(m_get_list_requested, m_get_list_mutex, "get list");
            return COSRet::UNKOWN;
        }
        if (m_connect_requested.load() != 0) {
            waitRequestServed(m_connect_requested, m_connect_mutex, "connect");
            return COSRet::UNKOWN;
        }
        if (g_system_sleeping.load()) {
            if (!sleeping_logged) {
                TEVOR_LOG("system is sleeping, waiting wakeup...");
                sleeping_logged = true;
            }
            CommUtil_Sleep(kSleepingPollMs);
            continue;
        }
        return COSRet::OK;
    }
}

uint32_t FingerDevice::stop(const char* what, unsigned long wait_ms) {
    std::unique_lock<std::mutex> lock(m_op_state_mutex);
    // With no operation running and no connection, there is nothing to stop.
    if (!m_op_running && !m_connected.load()) {
        TEVOR_LOG("device not connected");
        return COSRet::CONNECT_FAIL;
    }
    const auto now = std::chrono::steady_clock::now();
    const auto deadline = now + std::chrono::milliseconds(wait_ms);
    const bool running = m_op_running;
    // The running operation, or the next one when none runs yet.
    const uint64_t target = running ? m_ops_begun : m_ops_begun + 1;
    m_abort_target = target;
    m_abort_requested.store(true);
    TEVOR_LOG("aborting %s...", what);

    if (!running) {
        // When nothing runs, the code waits at most min(wait_ms, kStopGraceMs) for the targeted
        // operation to begin. If it never begins, the abort is withdrawn only if no later stop has
        // retargeted it, and OK is returned.
        const auto grace = now + std::chrono::milliseconds(wait_ms < kStopGraceMs ? wait_ms : kStopGraceMs);
        if (!m_op_state_cv.wait_until(lock, grace, [&] { return m_ops_begun >= target; })) {
            if (m_abort_target == target) {
                m_abort_target = 0;
                m_abort_requested.store(false);
            }
            TEVOR_LOG("device is not in verify or enroll operation");
            return COSRet::OK;
        }
    }
    // The deadline counts from entry, so any grace wait above uses up part of wait_ms. On a
    // timeout the abort stays pending, for endOperation or a later beginOperation to clear.
    if (!m_op_state_cv.wait_until(lock, deadline, [&] { return m_ops_ended >= target; })) {
        TEVOR_LOG("abort %s timed out after %zd ms", what, static_cast<size_t>(wait_ms));
        return COSRet::DEV_TIMEOUT;
    }
    m_capture_started.store(false);
    TEVOR_LOG("abort %s over", what);
    return COSRet::OK;
}

uint32_t FingerDevice::stopEnroll(unsigned long wait_ms) {
    TEVOR_ENTER();
    uint32_t rc = stop("enroll", wait_ms);
    TEVOR_LEAVE(rc);
    return rc;
}

uint32_t FingerDevice::stopVerify(unsigned long wait_ms) {
    TEVOR_ENTER();
    uint32_t rc = stop("verify", wait_ms);
    TEVOR_LEAVE(rc);
    return rc;
}
