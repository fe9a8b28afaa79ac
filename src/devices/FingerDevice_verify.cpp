// Verification engine of the device object: matches a pressed finger against
// candidate records, re-arms after bad presses up to a limit, reconnects when
// the line fails (a bounded number of times in a row), restarts after some
// failures (a bounded number of times) and switches the red LED off after a
// cancelled verification.
#include <atomic>
#include <chrono>
#include <system_error>

#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "devices/FingerDevice.h"
#include "devices/FingerDevice_internal.h"
#include "devices/power_state_monitor.h"
#include "tevor_util.h"

namespace {

// Results read per poll.
constexpr uint64_t kVerifyResults = 100;
// Connections tried before a restart, and after a failed poll.
constexpr size_t kReconnectAttempts = 3;

// Read afresh each time the LED worker starts waiting, so a new delay applies to the next
// switch-off.
std::atomic<unsigned long> g_led_off_delay_ms{FingerDevice::kLedOffDelayMs};

const char* RetName(uint32_t code) {
    return Tevor_Util_GetCOSAPIRetString(code);
}

// Failures after which the verification starts again on a new connection.
bool CallsForRestart(uint32_t code) {
    // A failed round with one of these codes, DEV_TIMEOUT or COMMUNICATE_FAIL leads to a restart.
    // A round ended by sleep (RestartCheck) leads to one only with these codes.
    return code == COSRet::UNKOWN || code == COSRet::CRYPTO_FAIL || code == COSRet::DEV_BUSY ||
           code == COSRet::RECEIVE_DATA_INVALID;
}

}  // namespace

// Zero cannot be set as a delay; it selects the default.
void FingerDevice_SetLedOffDelay(unsigned long ms) {
    g_led_off_delay_ms.store(ms != 0 ? ms : FingerDevice::kLedOffDelayMs);
}

// Without a callback nothing runs and ARGUMENTBAD is returned unreported. The start and status
// steps capture the same arguments by reference.
uint32_t FingerDevice::verify(const _COSAPI_FPRecord* records, unsigned long count, unsigned long bad_image_limit,
                              tevor_verify_callback_t callback, void* context) {
    TEVOR_ENTER();
    uint32_t rc = COSRet::ARGUMENTBAD;
    if (callback != nullptr)
        rc = runOperation(
            m_op_verify, [&] { return startVerify(records, count, bad_image_limit, callback, context); },
            [&] { return getVerifyStatus(records, count, bad_image_limit, callback, context); });
    TEVOR_LEAVE(rc);
    return rc;
}

// The records, count and limit are not used here; this step only claims the capture flag.
uint32_t FingerDevice::startVerify(const _COSAPI_FPRecord*, unsigned long, unsigned long,
                                   tevor_verify_callback_t callback, void* context) {
    TEVOR_ENTER();
    uint32_t rc = COSRet::OK;
    if (!m_inited || CommUtil_Mutex_Lock(m_op_mutex) != 0) {
        rc = COSRet::MUTEX_ERROR;
    } else {
        // The flag is tested and set under the operation mutex, so a second verification started
        // during a running one is refused with DEV_STATE_INVALID.
        if (m_capture_started.load()) {
            TEVOR_LOG("capture has already started");
            rc = COSRet::DEV_STATE_INVALID;
        } else {
            m_capture_started.store(true);
        }
        CommUtil_Mutex_Unlock(m_op_mutex);
    }
    // A refusal is reported to the callback with the last flag set to 1.
    if (rc != COSRet::OK) callback(static_cast<int>(rc), 1, nullptr, 0, context);
    TEVOR_LEAVE(rc);
    return rc;
}

// Makes up to kReconnectAttempts connects, checking for an abort request before each one. The
// answer is DEV_OP_CANCEL on abort, OK on the first success and COMMUNICATE_FAIL when all of them
// fail.
uint32_t FingerDevice::reconnectInPlace() {
    for (size_t attempt = 0; attempt < kReconnectAttempts; ++attempt) {
        if (abortRequested()) return COSRet::DEV_OP_CANCEL;
        TEVOR_LOG("communicate failed, reconnectCount = %zd", attempt);
        unsigned char already = 0;
        if (connect(already, 1) == COSRet::OK) return COSRet::OK;
        TEVOR_LOG("communicate failed, reconnectCount = %zd", attempt + 1);
    }
    return COSRet::COMMUNICATE_FAIL;
}

// A restart is counted before it is tried, so failed reconnects use up the budget too. False means
// give up: the budget is spent, an abort turned `code` into DEV_OP_CANCEL, or every connect failed
// and `code` is left unchanged.
bool FingerDevice::reconnectForRestart(uint32_t& code, size_t& restarts) {
    if (restarts >= kMaxVerifyRestarts) {
        TEVOR_LOG("restarted %zd times, give up, %s", restarts, RetName(code));
        return false;
    }
    ++restarts;
    for (size_t attempt = 0; attempt < kReconnectAttempts; ++attempt) {
        if (abortRequested()) {
            TEVOR_LOG("stop requested, no restart");
            code = COSRet::DEV_OP_CANCEL;
            return false;
        }
        TEVOR_LOG("need reconnected, %s, reconnectCount = %zd", RetName(code), attempt);
        unsigned char already = 0;
        if (connect(already, 1) == COSRet::OK) return true;
        TEVOR_LOG("reconnected failed, %s", RetName(code));
    }
    return false;
}

// `request` and `results` are allocated on the first round only and reused by later rounds;
// getVerifyStatus frees them. The round ends as Final on success, on a cancel before the start or
// when the line is given up. It ends as RestartCheck when the system sleeps and as Failure on any
// other error.
FingerDevice::VerifyEnd FingerDevice::verifyRound(_COSAPI_VerifyFPMessage*& request, _COSAPI_VerifyFPResult*& results,
                                                  const _COSAPI_FPRecord* records, unsigned long count,
                                                  unsigned long bad_image_limit, tevor_verify_callback_t callback,
                                                  void* context, uint32_t& code, uint64_t& result_count) {
    const FingerDeviceEngineCalls& calls = FingerDevice_EngineCalls();
    if (request == nullptr) {
        code = COSAPI_NewVerifyFPMessage(1, &request);
        TEVOR_LOG("COSAPI_NewVerifyFPMessage return %s", RetName(code));
        if (code != COSRet::OK) return VerifyEnd::Failure;
    }
    if (results == nullptr) {
        code = COSAPI_NewVerifyFPResult(kVerifyResults, &results);
        TEVOR_LOG("COSAPI_NewVerifyFPResult return %s", RetName(code));
        if (code != COSRet::OK) return VerifyEnd::Failure;
    }
    // The request is filled again on every round, so a restart matches against the same candidate
    // list.
    request->mode = COSAPI_VERIFY_LIST;
    request->list.records = const_cast<_COSAPI_FPRecord*>(records);
    request->list.count = count;

    // Sleep is checked before and after the abort call. It is reported as DEV_BUSY, a code that
    // allows a restart.
    if (g_system_sleeping.load()) {
        code = COSRet::DEV_BUSY;
        return VerifyEnd::RestartCheck;
    }
    // Any capture still running on the module is stopped before a new one is armed.
    calls.abortFP(m_context, nullptr);
    if (g_system_sleeping.load()) {
        code = COSRet::DEV_BUSY;
        return VerifyEnd::RestartCheck;
    }
    if (abortRequested()) {
        TEVOR_LOG("stop requested, verification not started");
        code = COSRet::DEV_OP_CANCEL;
        return VerifyEnd::Final;
    }
    // The matched record comes back in the device's record kind.
    for (uint64_t i = 0; i < kVerifyResults; ++i) COSAPI_FreeVerifyFPResult(&results[i]);
    results[0].record.type = static_cast<_COSAPI_FPDataType>(m_devFeature.m_fpdata_type);
    code = calls.verifyFP(m_context, nullptr, request);
    TEVOR_LOG("COSAPI_VerifyFP return %s", RetName(code));
    if (code != COSRet::OK) return VerifyEnd::Failure;
    // This report, with last flag 0, tells the caller the capture is armed and waiting for a
    // finger.
    callback(static_cast<int>(COSRet::DEV_WAITING), 0, nullptr, 0, context);

    uint64_t bad_images = 0;
    // Starting from UNKOWN means a first poll that answers UNKOWN is not treated as a change. A
    // repeated answer is logged and counted once, so one bad press kept across several polls
    // counts once.
    uint32_t previous = COSRet::UNKOWN;
    size_t line_failures = 0;  // failed polls in a row
    for (;;) {
        bool go = true;
        loop_condition(go);
        if (!go) {
            code = COSRet::DEV_OP_CANCEL;
            return VerifyEnd::Failure;
        }
        uint64_t n = kVerifyResults;
        // A connect request served meanwhile may have found the line dead and
        // closed it: that counts as a failed poll.
        const uint32_t state =
            m_connected.load() ? calls.getVerifyFPState(m_context, nullptr, results, &n) : COSRet::COMMUNICATE_FAIL;
        if (state != previous) {
            TEVOR_LOG("COSAPI_GetVerifyFPState return %s", RetName(state));
            if (FingerDevice_IsBadPress(state)) {
                // The press that finds the count already at the limit is the last one. With a
                // limit of 2 the first two bad presses re-arm the capture and the third ends the
                // round. With a limit of 0 the first bad press ends it.
                const bool last = bad_images >= bad_image_limit;
                callback(static_cast<int>(state), last ? 1 : 0, nullptr, 0, context);
                TEVOR_LOG("badImageCount = %zd / %zd", static_cast<size_t>(bad_images + 1),
                          static_cast<size_t>(bad_image_limit));
                if (last) {
                    TEVOR_LOG("badImageCount is enough, treat as failure");
                    code = COSRet::DEV_FP_COMMON_ERROR;
                    return VerifyEnd::Failure;
                }
                uint32_t again = calls.verifyFP(m_context, nullptr, request);
                TEVOR_LOG("COSAPI_VerifyFP return %s", RetName(again));
                ++bad_images;
            }
        }
        // Every poll in a row that shows line trouble reconnects and re-arms the capture. Once
        // kMaxInPlaceReconnects of them have passed, the next one ends the verification with
        // COMMUNICATE_FAIL. Any other answer resets the run.
        if (!FingerDevice_IsLineTrouble(state)) {
            line_failures = 0;
        } else if (line_failures >= kMaxInPlaceReconnects) {
            TEVOR_LOG("communicate failed %zd times in a row, give up", line_failures + 1);
            if (!g_system_sleeping.load()) calls.abortFP(m_context, nullptr);
            code = COSRet::COMMUNICATE_FAIL;
            return VerifyEnd::Final;
        } else {
            ++line_failures;
            code = reconnectInPlace();
            // A cancel during reconnecting ends the round as Failure. DEV_OP_CANCEL is not a
            // restart code, so the verification then ends.
            if (code == COSRet::DEV_OP_CANCEL) return VerifyEnd::Failure;
            if (code != COSRet::OK) {
                if (!g_system_sleeping.load()) calls.abortFP(m_context, nullptr);
                code = COSRet::COMMUNICATE_FAIL;
                return VerifyEnd::Final;
            }
            // The capture is re-armed on the new connection after aborting whatever the module
            // still held.
            calls.abortFP(m_context, nullptr);
            uint32_t again = calls.verifyFP(m_context, nullptr, request);
            TEVOR_LOG("COSAPI_VerifyFP return %s", RetName(again));
        }
        previous = state;
        // Waiting, finger-off, bad presses and line trouble all lead to another poll after the
        // pause; only other answers end the round.
        if (FingerDevice_VerifyPollGoesOn(state)) {
            CommUtil_Sleep(kPollPauseMs);
            continue;
        }
        if (state == COSRet::OK) {
            TEVOR_LOG("*********** verify success ***********");
            // No more results than the buffer holds are reported, even when the device names more.
            result_count = n < kVerifyResults ? n : kVerifyResults;
            // Index records by index, templates by size only.
            printFPRecords(&results[0].record, 1);
            code = COSRet::OK;
            return VerifyEnd::Final;
        }
        // Any other answer, such as no match, ends the round with that answer as its code.
        code = state;
        return VerifyEnd::Failure;
    }
}

// Runs rounds until one ends without a restart, then makes the final report: results with OK, none
// otherwise. Then it clears the capture flag, frees the request and results, and releases the
// mutexes.
uint32_t FingerDevice::getVerifyStatus(const _COSAPI_FPRecord* records, unsigned long count,
                                       unsigned long bad_image_limit, tevor_verify_callback_t callback, void* context) {
    TEVOR_ENTER();
    const FingerDeviceEngineCalls& calls = FingerDevice_EngineCalls();
    uint32_t code = COSRet::OK;
    bool locked = false;
    _COSAPI_VerifyFPMessage* request = nullptr;
    _COSAPI_VerifyFPResult* results = nullptr;
    uint64_t result_count = 0;

    // Without candidates the module's capture is aborted and the error is reported, with no
    // mutexes taken.
    if (records == nullptr || count == 0) {
        code = COSRet::ARGUMENTBAD;
        if (!g_system_sleeping.load()) calls.abortFP(m_context, nullptr);
    } else {
        code = lockOperationMutexes();
        locked = code == COSRet::OK;
    }
    size_t restarts = 0;
    bool start = locked;
    while (start) {
        start = false;
        VerifyEnd end =
            verifyRound(request, results, records, count, bad_image_limit, callback, context, code, result_count);
        bool restart = false;
        if (end == VerifyEnd::Failure) {
            if (!g_system_sleeping.load()) calls.abortFP(m_context, nullptr);
            // After a failed round the capture is aborted before any restart, unless the system
            // sleeps.
            restart = code == COSRet::DEV_TIMEOUT || code == COSRet::COMMUNICATE_FAIL || CallsForRestart(code);
        } else if (end == VerifyEnd::RestartCheck) {
            restart = CallsForRestart(code);
        }
        // A restart that is refused or fails leaves `code` as the final answer, or DEV_OP_CANCEL
        // when it was stopped.
        if (restart) start = reconnectForRestart(code, restarts);
    }

    // Final report.
    if (code == COSRet::OK) {
        callback(static_cast<int>(code), 1, results, static_cast<unsigned long>(result_count), context);
    } else {
        callback(static_cast<int>(code), 1, nullptr, 0, context);
    }
    // The capture has ended whatever the code, so that later operations are not refused.
    m_capture_started.store(false);
    // Only a cancelled verification on a device with LED control schedules the red LED switch-off.
    // The decision is made here, and the thread starts after the mutexes are released.
    const bool led_off = code == COSRet::DEV_OP_CANCEL && m_devFeature.m_support_led_control;
    // A null request or result list is passed with a count of 0.
    COSAPI_DeleteVerifyFPMessage(request, request != nullptr ? 1 : 0);
    COSAPI_DeleteVerifyFPResult(results, results != nullptr ? kVerifyResults : 0);
    if (locked) unlockOperationMutexes();
    if (led_off) {
        TEVOR_LOG("start turn off red led thread");
        startLedOff();
    }
    TEVOR_LEAVE(code);
    return code;
}

// ---- red LED -------------------------------------------------------------------

void FingerDevice::startLedOff() {
    // Calls to start and stop are serialised by m_led_thread_mutex. An earlier worker is cancelled
    // and joined before the flag is cleared for the new one. When a thread cannot be created, no
    // switch-off happens.
    std::lock_guard<std::mutex> owner(m_led_thread_mutex);
    // A pending switch-off is superseded by this one.
    joinLedOff();
    {
        std::lock_guard<std::mutex> lock(m_led_mutex);
        m_led_cancel = false;
    }
    try {
        m_led_thread = std::thread(&FingerDevice::ledOffWorker, this);
    } catch (const std::system_error&) {
        TEVOR_LOG("cannot start the red led thread");
    }
}

void FingerDevice::stopLedOff() {
    std::lock_guard<std::mutex> owner(m_led_thread_mutex);
    joinLedOff();
}

// The flag is set under m_led_mutex before notifying, so a worker that is just entering its wait
// still sees it through the predicate.
void FingerDevice::joinLedOff() {
    {
        std::lock_guard<std::mutex> lock(m_led_mutex);
        m_led_cancel = true;
    }
    m_led_cv.notify_all();
    if (m_led_thread.joinable()) m_led_thread.join();
}

// The wait ends early when cancelled, and the worker then does nothing. After the full delay it
// switches the LED off only if no capture has started and the device is connected. Both are
// checked again under the connect mutex, since a capture may start while the worker waits for it.
void FingerDevice::ledOffWorker() {
    {
        std::unique_lock<std::mutex> lock(m_led_mutex);
        if (m_led_cv.wait_for(lock, std::chrono::milliseconds(g_led_off_delay_ms.load()),
                              [this] { return m_led_cancel; }))
            return;
    }
    if (m_capture_started.load()) {
        TEVOR_LOG("capture started, no need to turn off red led");
        return;
    }
    TEVOR_LOG("catpure not started, turn off red led");
    // The connection is used under its mutex; a running operation hands it over.
    m_connect_requested.fetch_add(1);
    if (CommUtil_Mutex_Lock(m_connect_mutex) == 0) {
        if (!m_capture_started.load() && m_connected.load()) {
            FingerDevice_EngineCalls().controlLED(m_context, nullptr, 0, 0);
        }
        m_connect_requested.fetch_sub(1);
        CommUtil_Mutex_Unlock(m_connect_mutex);
    } else {
        // The request counter is lowered on the failed-lock path as well, so it stays balanced.
        m_connect_requested.fetch_sub(1);
    }
}
