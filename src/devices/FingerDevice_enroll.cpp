// Enrollment engine of the device object: the first free slot of the driver's
// range, the optional duplicate check, then the module's enrollment polled to
// its end. Every path ends with one final report through the callback.
#include <cstring>

#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "devices/FingerDevice.h"
#include "devices/FingerDevice_internal.h"
#include "devices/FingerStorage.h"
#include "devices/power_state_monitor.h"
#include "tevor_util.h"

namespace {

// Candidate records of one duplicate check, results read per poll.
constexpr uint64_t kVerifyResults = 100;

// Gives the readable name of a return code; this file uses it only in its log lines.
const char* RetName(uint32_t code) {
    return Tevor_Util_GetCOSAPIRetString(code);
}

// These are the only two press states that raise the press count k in pollEnrollState. Every other
// state, a bad image included, leaves the progress where it is.
bool IsGoodPress(uint32_t state) {
    return state == COSRet::DEV_FP_GOOD_FINGER || state == COSRet::DEV_FP_SIMILAR;
}

// Press states of the enrollment that go to the callback.
bool IsReportedEnrollState(uint32_t state) {
    // Only these states reach the callback from pollEnrollState. DEV_WAITING and
    // DEV_FP_WAIT_FINGEROFF are polled through without a report.
    switch (state) {
    case COSRet::DEV_FP_NO_FINGER:
    case COSRet::DEV_FP_NOT_FULL_FINGER:
    case COSRet::DEV_FP_BAD_IMAGE:
    case COSRet::DEV_FP_REDUNDANT:
    case COSRet::DEV_FP_GOOD_FINGER:
    case COSRet::DEV_FP_NOT_FULL_FINGER_ACCEPT:
    case COSRet::DEV_FP_SIMILAR: return true;
    default: return false;
    }
}

// States on which the enrollment goes on.
bool EnrollGoesOn(uint32_t state) {
    // Any state outside this set ends the poll loop and is returned. That includes 0 (a finished
    // enrollment) and every error code.
    return state == COSRet::DEV_WAITING || state == COSRet::DEV_FP_WAIT_FINGEROFF || IsReportedEnrollState(state);
}

}  // namespace

// Without a callback nothing can be reported, so the call answers ARGUMENTBAD and runs no
// operation. Otherwise runOperation registers the operation so that a stop finds it, then runs
// startEnroll. Only when that answers 0 does it set m_op_enroll and poll with getEnrollStatus.
uint32_t FingerDevice::enroll(tevor_enroll_callback_t callback, void* context) {
    TEVOR_ENTER();
    uint32_t rc = COSRet::ARGUMENTBAD;
    if (callback != nullptr)
        rc = runOperation(
            m_op_enroll, [&] { return startEnroll(callback, context); },
            [&] { return getEnrollStatus(callback, context); });
    TEVOR_LEAVE(rc);
    return rc;
}

// Maps k good presses to a percentage, with n enroll times and p phase times. When p >= n the
// scale is linear over n + 1 presses: n 5, p 5, k 3 gives 3 / 6 * 100 = 50. Otherwise the first p
// + 1 presses fill 92 and the rest share 8: n 10, p 4, k 3 gives 55, k 5 gives 92, and k 11 gives
// 92 + floor(6 / 7 * 8) = 98. The top of that second scale stays below 100, which only the final
// report sends.
uint64_t FingerDevice::enrollProgress(uint64_t k) const {
    const double n = m_devInfo.ulEnrollTimes;
    const double p = m_devInfo.ulEnrollPhaseTimes;
    const double presses = static_cast<double>(k);
    double value;
    if (m_devInfo.ulEnrollPhaseTimes >= m_devInfo.ulEnrollTimes) {
        value = presses / (n + 1) * 100;
    } else if (presses <= p + 1) {
        value = presses / (p + 1) * 92;
    } else {
        value = 92 + static_cast<double>(static_cast<uint64_t>((presses - p - 1) / (n + 1 - p) * 8));
    }
    return static_cast<uint64_t>(value);
}

uint32_t FingerDevice::findEnrollIndex(unsigned long* free_index, FingerRecordList* in_range) {
    const uint64_t start = m_devFeature.m_start_enroll_id;
    const uint64_t range = m_devFeature.m_max_total_record_count;
    FingerRecordList listed;
    // Every call lists the device afresh, so the slot reflects records added or deleted since the
    // last enrollment.
    uint32_t rc = FingerDevice_ReadDeviceList(m_context, COSAPI_FPDATA_INDEX, listed);
    TEVOR_LOG("COSAPI_GetFPList return %s, fpCount = %zd", RetName(rc), static_cast<size_t>(listed.count));
    if (rc != COSRet::OK) return rc;
    printFPRecords(listed.records, listed.count);

    unsigned long candidate = 0;
    // The candidate is taken from all listed records from start on; its check against the range
    // follows.
    rc = FingerStorage::findFreeIndex(start, listed.records, listed.count, &candidate);
    TEVOR_LOG("findFreeIndex return %s, freeIndex = %zd", RetName(rc), static_cast<size_t>(candidate));
    if (rc != COSRet::OK) return rc;
    // This is an unsigned difference. A candidate at or past start + range counts as full, and one
    // below start wraps to a huge value and counts as full too. With start 10 and range 5,
    // candidate 15 gives 5 >= 5, so the answer is DEV_STORAGE_FULL.
    if (candidate - start >= range) {
        TEVOR_LOG("no free record slot in [%zd, %zd + %zd)", static_cast<size_t>(start), static_cast<size_t>(start),
                  static_cast<size_t>(range));
        return COSRet::DEV_STORAGE_FULL;
    }
    *free_index = candidate;

    // Two passes over the listing. The first counts the records inside [start, start + range); the
    // second copies their indexes into a list of exactly that size. Start 10, range 5 and listed
    // indexes 3, 10, 12, 15 give a list of 10 and 12. With none in range the list stays as reset
    // left it.
    if (in_range != nullptr) {
        in_range->reset();
        uint64_t n = 0;
        for (uint64_t i = 0; i < listed.count; ++i) {
            const uint64_t index = listed.records[i].index;
            // index >= start is tested first, so the subtraction never wraps.
            if (index >= start && index - start < range) ++n;
        }
        if (n != 0) {
            rc = COSAPI_NewFPRecord(n, &in_range->records);
            if (rc != COSRet::OK) return rc;
            in_range->capacity = n;
            for (uint64_t i = 0; i < listed.count; ++i) {
                const uint64_t index = listed.records[i].index;
                if (index >= start && index - start < range) {
                    COSAPI_InitFPRecord_Index(&in_range->records[in_range->count++], index);
                }
            }
        }
    }
    return COSRet::OK;
}

// Starts the module's enrollment of one index record in slot index, asking for ulEnrollTimes
// presses. Once allocated, the message is freed on every path.
uint32_t FingerDevice::startModuleEnroll(unsigned long index) {
    const FingerDeviceEngineCalls& calls = FingerDevice_EngineCalls();
    _COSAPI_EnrollFPMessage* request = nullptr;
    uint32_t rc = COSAPI_NewEnrollFPMessage(1, &request);
    TEVOR_LOG("COSAPI_NewEnrollFPMessage return %s", RetName(rc));
    if (rc != COSRet::OK) return rc;
    rc = COSAPI_InitFPRecord_Index(&request->record, index);
    TEVOR_LOG("COSAPI_InitFPRecord_Index return %s", RetName(rc));
    if (rc == COSRet::OK) {
        request->pressCount = m_devInfo.ulEnrollTimes;
        request->flag1 = 0;
        request->flag2 = 0;
        request->flag3 = 0;
        // An abort goes to the module before each start. Its answer is ignored; only the enrollFP
        // answer is returned.
        calls.abortFP(m_context, nullptr);
        rc = calls.enrollFP(m_context, nullptr, request);
        TEVOR_LOG("COSAPI_EnrollFP return %s", RetName(rc));
    }
    COSAPI_DeleteEnrollFPMessage(request, 1);
    return rc;
}

// Polls the module until one of three ends: a state outside EnrollGoesOn, a stop, or, with
// first_press_only, the first DEV_FP_GOOD_FINGER. The cap presses (ulEnrollTimes + 1) keeps k from
// passing the top of the progress scale.
uint32_t FingerDevice::pollEnrollState(_COSAPI_FPRecord* record, uint64_t& k, bool first_press_only,
                                       tevor_enroll_callback_t callback, void* context) {
    const FingerDeviceEngineCalls& calls = FingerDevice_EngineCalls();
    const uint64_t presses = static_cast<uint64_t>(m_devInfo.ulEnrollTimes) + 1;
    uint32_t previous = COSRet::UNKOWN;
    for (;;) {
        bool go = true;
        // The answer of loop_condition is ignored; go alone tells of a stop. A stop ends the loop
        // with DEV_OP_CANCEL and no report here, leaving the final report to the caller.
        loop_condition(go);
        if (!go) return COSRet::DEV_OP_CANCEL;
        const uint32_t state = calls.getEnrollFPState(m_context, nullptr, record);
        // Only a change of state is logged, counted and reported. A good press answered on two
        // polls in a row counts once, while the same state after a different one counts again.
        if (state != previous) {
            TEVOR_LOG("COSAPI_GetEnrollFPState return %s", RetName(state));
            if (IsGoodPress(state) && k < presses) {
                ++k;
                m_enroll_progress.store(enrollProgress(k));
            }
            if (IsReportedEnrollState(state))
                callback(static_cast<int>(state), m_enroll_progress.load(), nullptr, context);
        }
        previous = state;
        // DEV_FP_SIMILAR counts as a good press but does not end a first-press-only poll; only
        // DEV_FP_GOOD_FINGER does.
        if (first_press_only && state == COSRet::DEV_FP_GOOD_FINGER) return state;
        if (!EnrollGoesOn(state)) return state;
        CommUtil_Sleep(kPollPauseMs);
    }
}

// First step of enroll, run under the operation mutexes. It refuses a second capture, finds the
// slot, runs the optional duplicate check and starts the module. m_capture_started is set only
// when the module's enrollment has started. A failure is reported here with progress 0, unless the
// check has already reported it.
uint32_t FingerDevice::startEnroll(tevor_enroll_callback_t callback, void* context) {
    TEVOR_ENTER();
    // A lock failure is reported and returned before any state is touched.
    uint32_t rc = lockOperationMutexes();
    if (rc != COSRet::OK) {
        callback(static_cast<int>(rc), 0, nullptr, context);
        TEVOR_LEAVE(rc);
        return rc;
    }
    bool reported = false;
    if (m_capture_started.load()) {
        TEVOR_LOG("capture has already started");
        rc = COSRet::DEV_STATE_INVALID;
    } else {
        m_enroll_progress.store(0);
        unsigned long slot = 0;
        FingerRecordList stored;
        rc = findEnrollIndex(&slot, &stored);
        if (rc == COSRet::OK && m_devFeature.m_verify_before_enroll) {
            rc = verify_before_enroll(stored.records, stored.count, callback, context);
            // The check has reported its own outcome.
            reported = rc != COSRet::OK;
        }
        // A stop that arrived during the listing or the duplicate check is checked once more here,
        // before the module starts.
        if (rc == COSRet::OK && abortRequested()) {
            TEVOR_LOG("stop requested, enrollment not started");
            rc = COSRet::DEV_OP_CANCEL;
        }
        if (rc == COSRet::OK) rc = startModuleEnroll(slot);
        if (rc == COSRet::OK) m_capture_started.store(true);
    }
    if (rc != COSRet::OK && !reported) callback(static_cast<int>(rc), 0, nullptr, context);
    // The mutexes are released between startEnroll and getEnrollStatus, which takes them again.
    unlockOperationMutexes();
    TEVOR_LEAVE(rc);
    return rc;
}

// Duplicate check. With stored records it verifies the first press against them; without any, it
// starts the module's enrollment and stops at its first good press. Either way that press counts
// as press 1. Every path ends with the module aborted (unless the system sleeps), the capture flag
// cleared and m_op_enroll false.
uint32_t FingerDevice::verify_before_enroll(const _COSAPI_FPRecord* records, unsigned long count,
                                            tevor_enroll_callback_t callback, void* context) {
    TEVOR_ENTER();
    const FingerDeviceEngineCalls& calls = FingerDevice_EngineCalls();
    // Marks the enrollment as running for isOPEnroll while the check captures; runOperation
    // cleared the flag before this start step.
    m_op_enroll.store(true);
    uint32_t rc = COSRet::OK;
    bool reported = false;
    _COSAPI_VerifyFPMessage* request = nullptr;
    _COSAPI_VerifyFPResult* results = nullptr;
    _COSAPI_FPRecord* record = nullptr;

    if (records != nullptr && count != 0) {
        // The first press is checked against the fingers stored in the range.
        rc = COSAPI_NewVerifyFPMessage(1, &request);
        TEVOR_LOG("COSAPI_NewVerifyFPMessage return %s", RetName(rc));
        if (rc == COSRet::OK) {
            // Leaves room for kVerifyResults results per poll; n is set back to that capacity
            // before each poll.
            rc = COSAPI_NewVerifyFPResult(kVerifyResults, &results);
            TEVOR_LOG("COSAPI_NewVerifyFPResult return %s", RetName(rc));
        }
        if (rc == COSRet::OK) {
            request->mode = COSAPI_VERIFY_LIST;
            request->list.records = const_cast<_COSAPI_FPRecord*>(records);
            request->list.count = count;
            results[0].record.type = static_cast<_COSAPI_FPDataType>(m_devFeature.m_fpdata_type);
            if (abortRequested()) {
                TEVOR_LOG("stop requested, duplicate check not started");
                rc = COSRet::DEV_OP_CANCEL;
            }
        }
        if (rc == COSRet::OK) {
            calls.abortFP(m_context, nullptr);
            rc = calls.verifyFP(m_context, nullptr, request);
            TEVOR_LOG("COSAPI_VerifyFP return %s", RetName(rc));
        }
        if (rc == COSRet::OK) {
            m_capture_started.store(true);
            // DEV_WAITING is reported once, before the first poll.
            callback(static_cast<int>(COSRet::DEV_WAITING), 0, nullptr, context);
            uint32_t previous = COSRet::UNKOWN;
            size_t line_failures = 0;  // failed polls in a row
            for (;;) {
                bool go = true;
                loop_condition(go);
                if (!go) {
                    rc = COSRet::DEV_OP_CANCEL;
                    break;
                }
                uint64_t n = kVerifyResults;
                const uint32_t state = calls.getVerifyFPState(m_context, nullptr, results, &n);
                // Counts polls in a row that report line trouble; any other state resets the
                // count. The fourth such poll in a row, one more than kMaxInPlaceReconnects, ends
                // the check with that state.
                line_failures = FingerDevice_IsLineTrouble(state) ? line_failures + 1 : 0;
                if (line_failures > kMaxInPlaceReconnects) {
                    // The module no longer answers: the check is not polled for ever.
                    TEVOR_LOG("communicate failed %zd times in a row, give up", line_failures);
                    rc = state;
                    break;
                }
                if (state != previous) {
                    TEVOR_LOG("COSAPI_GetVerifyFPState return %s", RetName(state));
                    // A bad press is reported and the same request is armed again. The answer of
                    // the re-arm is only logged, so the loop keeps polling either way.
                    if (FingerDevice_IsBadPress(state)) {
                        callback(static_cast<int>(state), 0, nullptr, context);
                        uint32_t again = calls.verifyFP(m_context, nullptr, request);
                        TEVOR_LOG("COSAPI_VerifyFP return %s", RetName(again));
                        m_capture_started.store(true);
                    }
                }
                previous = state;
                if (FingerDevice_VerifyPollGoesOn(state)) {
                    CommUtil_Sleep(kPollPauseMs);
                    continue;
                }
                // A match is reported with progress 100 and marked as reported, so neither this
                // function nor startEnroll reports it again.
                if (state == COSRet::OK) {
                    // The finger is stored already.
                    rc = TEVOR_FINGER_ALREADY_ENROLLED;
                    callback(static_cast<int>(rc), 100, nullptr, context);
                    reported = true;
                } else if (state == COSRet::DEV_FP_COMMON_ERROR) {
                    // A new finger: this press counts as the first one.
                    if (m_devInfo.ulEnrollTimes != 0) m_enroll_progress.store(enrollProgress(1));
                    callback(static_cast<int>(COSRet::DEV_FP_GOOD_FINGER), m_enroll_progress.load(), nullptr, context);
                    rc = COSRet::OK;
                } else {
                    rc = state;
                }
                break;
            }
        }
    } else {
        // Nothing stored yet: the module's enrollment takes the first press.
        unsigned long slot = 0;
        // In this branch the slot is looked up again, without the in-range list, because the
        // branch starts the module itself.
        rc = findEnrollIndex(&slot, nullptr);
        if (rc == COSRet::OK && abortRequested()) {
            TEVOR_LOG("stop requested, duplicate check not started");
            rc = COSRet::DEV_OP_CANCEL;
        }
        if (rc == COSRet::OK) rc = startModuleEnroll(slot);
        if (rc == COSRet::OK) {
            m_capture_started.store(true);
            rc = COSAPI_NewFPRecord(1, &record);
            TEVOR_LOG("COSAPI_NewFPRecord return %s", RetName(rc));
        }
        if (rc == COSRet::OK) {
            record->type = static_cast<_COSAPI_FPDataType>(m_devFeature.m_fpdata_type);
            callback(static_cast<int>(COSRet::DEV_WAITING), m_enroll_progress.load(), nullptr, context);
            uint64_t k = 0;
            // The poll returns at the first DEV_FP_GOOD_FINGER. The module's enrollment is then
            // aborted at the end of this function, and startEnroll starts it again through
            // startModuleEnroll.
            const uint32_t state = pollEnrollState(record, k, true, callback, context);
            if (state == COSRet::DEV_FP_GOOD_FINGER) {
                rc = COSRet::OK;
            } else if (state == COSRet::OK) {
                // The module finished a whole enrollment on the check's press.
                TEVOR_LOG("enrollment finished during the duplicate check");
                rc = COSRet::UNKOWN;
            } else {
                rc = state;
            }
        }
    }

    // Failures not yet reported go to the callback with the current progress.
    if (rc != COSRet::OK && !reported) callback(static_cast<int>(rc), m_enroll_progress.load(), nullptr, context);
    if (!g_system_sleeping.load()) calls.abortFP(m_context, nullptr);
    m_capture_started.store(false);
    m_op_enroll.store(false);
    // The Delete calls get a count of 0 for objects that were never allocated.
    COSAPI_DeleteVerifyFPMessage(request, request != nullptr ? 1 : 0);
    COSAPI_DeleteVerifyFPResult(results, results != nullptr ? kVerifyResults : 0);
    COSAPI_DeleteFPRecord(record, record != nullptr ? 1 : 0);
    TEVOR_LEAVE(rc);
    return rc;
}

// Second step of enroll: polls the module's enrollment to its end and sends the final report, with
// the new record only on 0.
uint32_t FingerDevice::getEnrollStatus(tevor_enroll_callback_t callback, void* context) {
    TEVOR_ENTER();
    uint32_t rc = lockOperationMutexes();
    _COSAPI_FPRecord* record = nullptr;
    if (rc != COSRet::OK) {
        // The module's enrollment runs: stop it before giving up.
        if (!g_system_sleeping.load()) FingerDevice_EngineCalls().abortFP(m_context, nullptr);
        m_capture_started.store(false);
        callback(static_cast<int>(rc), m_enroll_progress.load(), nullptr, context);
        TEVOR_LEAVE(rc);
        return rc;
    }
    rc = COSAPI_NewFPRecord(1, &record);
    TEVOR_LOG("COSAPI_NewFPRecord return %s", RetName(rc));
    if (rc == COSRet::OK) {
        record->type = static_cast<_COSAPI_FPDataType>(m_devFeature.m_fpdata_type);
        callback(static_cast<int>(COSRet::DEV_WAITING), m_enroll_progress.load(), nullptr, context);
        // Press 1 is the duplicate check's, whether or not it ran.
        uint64_t k = 1;
        // pollEnrollState answers 0 when the module has finished and DEV_OP_CANCEL on a stop. Any
        // other end state is the module's code.
        rc = pollEnrollState(record, k, false, callback, context);
    }
    // Whatever the end, the capture is over.
    m_capture_started.store(false);
    if (rc == COSRet::OK) {
        // The record filled by the polls reaches the callback only for the length of this call; it
        // is freed right after.
        callback(static_cast<int>(COSRet::OK), 100, record, context);
    } else {
        callback(static_cast<int>(rc), m_enroll_progress.load(), nullptr, context);
    }
    COSAPI_DeleteFPRecord(record, record != nullptr ? 1 : 0);
    unlockOperationMutexes();
    TEVOR_LEAVE(rc);
    return rc;
}
