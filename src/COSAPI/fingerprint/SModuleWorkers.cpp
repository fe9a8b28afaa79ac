/*
 * Runs enrollment and verification polls of the match-on-chip modules on background threads.
 * sendStart exchanges the start command on the caller's thread, and run then starts a worker that
 * polls the state through the link until a code that is not in progress or a stop. Each answer is
 * published under m_stateLock for takeEnrollStatus, verifyResult and verifyMatches. abort writes
 * the abort command alone, and while any abort is being written, the pollers wait in
 * letAbortsGoFirst. The WBF link serializes its exchanges and lone writes with a mutex, and the
 * serial link does not.
 */
#include "COSAPI/fingerprint/SModuleWorkers.h"

#include <atomic>
#include <system_error>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/commands/BaseAPIEx.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/commands/BaseAPIEx_WBFKey.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/RecvParser_SModule.h"
#include "COSAPI/fingerprint/SModuleExchange.h"

namespace {

constexpr uint8_t kCmdState = 0xF1;
constexpr uint8_t kCmdAbort = 0xF2;

// Codes meaning the operation is still running; any other code, OK included, ends a worker's loop.
const uint32_t kInProgress[] = {
    COSRet::DEV_WAITING,
    COSRet::DEV_FP_NO_FINGER,
    COSRet::DEV_FP_NOT_FULL_FINGER,
    COSRet::DEV_FP_BAD_IMAGE,
    COSRet::DEV_FP_REDUNDANT,
    COSRet::DEV_FP_GOOD_FINGER,
    COSRet::DEV_FP_WAIT_FINGEROFF,
    COSRet::DEV_FP_NOT_FULL_FINGER_ACCEPT,
    COSRet::DEV_FP_SIMILAR,
    COSRet::DEV_FP_MULTI_FINGER,
};

// Counts one abort on its way for as long as it lives, however its write ends.
class AbortOnItsWay {
public:
    // The count rises on construction and falls on destruction, so it also drops when writeAbort
    // returns early.
    explicit AbortOnItsWay(std::atomic<int>& count) : m_count(count) { ++m_count; }
    ~AbortOnItsWay() { --m_count; }
    AbortOnItsWay(const AbortOnItsWay&) = delete;
    AbortOnItsWay& operator=(const AbortOnItsWay&) = delete;

private:
    std::atomic<int>& m_count;
};

}  // namespace

// Each worker loop checks this before its first poll and delivers the failure as its status.
uint32_t SModuleSerialLink::ready() const {
    if (m_sender == nullptr) return COSRet::BASEAPI_INVALID;
    if (m_parser == nullptr) return COSRet::RECV_PARSER_INVALID;
    return COSRet::OK;
}

uint32_t SModuleSerialLink::exchange(void* hDev, const _cosDeviceContext* ctx, const CmdSet_SModule& command,
                                     CmdSet_SModule* reply, uint32_t) {
    ProtocalParam_SerialFPModule param;
    return m_sender->sendCommand(hDev, ctx, m_sender->m_pCurCryptParam, nullptr, &param, &command, reply);
}

uint32_t SModuleSerialLink::writeAlone(void* hDev, const _cosDeviceContext* ctx, const CmdSet_SModule& command) {
    ProtocalParam_SerialFPModule param;
    return m_sender->sendOutputAlone(hDev, ctx, m_sender->m_pCurCryptParam, nullptr, &param, &command);
}

uint32_t SModuleWBFLink::ready() const {
    if (m_sender == nullptr) return COSRet::BASEAPI_INVALID;
    if (m_parser == nullptr) return COSRet::RECV_PARSER_INVALID;
    return COSRet::OK;
}

uint32_t SModuleWBFLink::exchange(void* hDev, const _cosDeviceContext* ctx, const CmdSet_SModule& command,
                                  CmdSet_SModule* reply, uint32_t writeDelayMs) {
    // The same lock guards writeAlone, so a poll and an abort on this link never overlap on the
    // sender.
    std::lock_guard<std::mutex> lock(m_lock);
    ProtocalParam_WBFKey param;
    // Only the combined exchange forwards the write delay; the lone write keeps the block's
    // default.
    param.m_writeDelayMs = writeDelayMs;
    return m_sender->sendCommand(hDev, ctx, m_sender->m_pCurCryptParam, nullptr, &param, &command, reply);
}

uint32_t SModuleWBFLink::writeAlone(void* hDev, const _cosDeviceContext* ctx, const CmdSet_SModule& command) {
    std::lock_guard<std::mutex> lock(m_lock);
    ProtocalParam_WBFKey param;
    return m_sender->sendOutputAlone(hDev, ctx, m_sender->m_pCurCryptParam, nullptr, &param, &command);
}

uint32_t SModuleWorkerLink::pollState(void* hDev, const _cosDeviceContext* ctx, bool verify, uint32_t writeDelayMs,
                                      SModuleMatch* match) {
    // The count is reset first, so it is 1 only after a verification poll that answered OK with at
    // least 4 bytes of data.
    match->count = 0;
    CmdSet_SModule request;
    uint32_t ret = request.compose(kCmdState, nullptr, 0);
    if (ret != COSRet::OK) return ret;
    CmdSet_SModule reply;
    // The reply is prepared so that its data is kept for the match read.
    ret = reply.resetInData();
    if (ret != COSRet::OK) return ret;
    ret = exchange(hDev, ctx, request, &reply, writeDelayMs);
    if (ret != COSRet::OK) return ret;
    ret = RecvParser_SModule::receiveData2COSRet(reply.m_status);
    // Enrollment polls and non-OK answers return the mapped status without reading any data.
    if (!verify || ret != COSRet::OK) return ret;
    ret = SModule_ReadMatch(reply.m_inData, reply.m_inDataLen, &match->slots[0], &match->score);
    if (ret == COSRet::OK) match->count = 1;
    return ret;
}

uint32_t SModuleWorkerLink::writeAbort(void* hDev, const _cosDeviceContext* ctx) {
    CmdSet_SModule abort;
    const uint32_t ret = abort.compose(kCmdAbort, nullptr, 0);
    return ret != COSRet::OK ? ret : writeAlone(hDev, ctx, abort);
}

uint32_t SModuleWorkerPort::workerContext(const _cosDeviceContext* ctx, _cosDeviceContext* out) const {
    uint32_t ret = BaseAPIEx::init_cosctx(ctx, out);
    if (ret != COSRet::OK) return ret;
    // Clearing the explicit time-out means the worker's polls do not use the caller's time-out.
    out->timeoutFlag = 0;
    out->timeoutMs = 0;
    return COSRet::OK;
}

SModuleWorkers::SModuleWorkers(SModuleWorkerPort& port, const SModuleWorkerTiming& timing)
    : m_link(port), m_timing(timing), m_enrollStatus(COSRet::DEV_WAITING), m_verifyStatus(COSRet::DEV_WAITING) {}

// Only this constructor sets m_moduleLink; workers built on a bare port answer NOT_SUPPORTED from
// sendStart.
SModuleWorkers::SModuleWorkers(SModuleWorkerLink& link, const SModuleWorkerTiming& timing)
    : SModuleWorkers(static_cast<SModuleWorkerPort&>(link), timing) {
    m_moduleLink = &link;
}

SModuleWorkers::~SModuleWorkers() {
    // Both workers are ended, with an abort for any still running, before the members they use are
    // destroyed.
    end(m_verify);
    end(m_enroll);
}

bool SModuleWorkers::inProgress(uint32_t code) {
    for (uint32_t c : kInProgress)
        if (c == code) return true;
    return false;
}

void SModuleWorkers::endEnroll() {
    end(m_enroll);
}

void SModuleWorkers::endVerify() {
    end(m_verify);
}

void SModuleWorkers::end(Worker& w) {
    // A worker never started or already joined needs nothing. A running one is stopped and the
    // module told to abort, using the worker's own copied context; one already finished is only
    // joined. stop is cleared afterwards so the next run starts clean.
    if (!w.thread.joinable()) return;
    if (w.running.load()) {
        // Endless in-progress answers would keep it polling: stop it between
        // two polls and end the module's operation.
        w.stop.store(true);
        (void)abort(w.hDev, &w.ctx);
    }
    w.thread.join();
    w.stop.store(false);
}

uint32_t SModuleWorkers::sendEnrollStart(void* hDev, void* ctx, uint8_t command, const unsigned char* data,
                                         uint64_t length) {
    if (m_timing.pauseBeforeEnrollMs != 0) CommUtil_Sleep(static_cast<int>(m_timing.pauseBeforeEnrollMs));
    return sendStart(hDev, ctx, command, data, length);
}

uint32_t SModuleWorkers::sendVerifyStart(void* hDev, void* ctx, uint8_t command, const unsigned char* data,
                                         uint64_t length) {
    return sendStart(hDev, ctx, command, data, length);
}

// The start command is exchanged on the caller's thread with write delay 0, before any worker
// polls.
uint32_t SModuleWorkers::sendStart(void* hDev, void* ctx, uint8_t command, const unsigned char* data, uint64_t length) {
    SModuleWorkerLink* link = m_moduleLink;
    if (link == nullptr) return COSRet::NOT_SUPPORTED;
    CmdSet_SModule request;
    uint32_t ret = request.compose(command, data, length);
    if (ret != COSRet::OK) return ret;
    CmdSet_SModule reply;
    ret = link->exchange(hDev, static_cast<const _cosDeviceContext*>(ctx), request, &reply, 0);
    if (ret != COSRet::OK) return ret;
    return RecvParser_SModule::receiveData2COSRet(reply.m_status);
}

uint32_t SModuleWorkers::runEnroll(void* hDev, void* ctx) {
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        // Clearing m_newState keeps a status left from an earlier enrollment from being taken as
        // new.
        m_newState = false;
        m_enrollStatus = COSRet::DEV_WAITING;
    }
    return run(m_enroll, hDev, ctx, &SModuleWorkers::enrollLoop);
}

uint32_t SModuleWorkers::runVerify(void* hDev, void* ctx) {
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        m_verifyStatus = COSRet::DEV_WAITING;
        m_match.count = 0;
    }
    return run(m_verify, hDev, ctx, &SModuleWorkers::verifyLoop);
}

// Ending the previous worker of the same kind first keeps at most one thread per kind. The context
// is copied into the worker, so the thread never reads the caller's context after run returns.
// running is set before the thread starts, so an end() right after run sees it running.
uint32_t SModuleWorkers::run(Worker& w, void* hDev, void* ctx, void (SModuleWorkers::*body)(Worker&)) {
    end(w);
    uint32_t ret = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(ctx), &w.ctx);
    if (ret != COSRet::OK) return ret;
    w.hDev = hDev;
    w.running.store(true);
    try {
        w.thread = std::thread(body, this, std::ref(w));
    } catch (const std::system_error&) {
        // When the thread cannot be created, the module has already started the operation, so it
        // is aborted and HOST_MEMORY returned.
        w.running.store(false);
        // Nobody will poll the operation the device started: end it.
        (void)m_link.writeAbort(hDev, static_cast<const _cosDeviceContext*>(ctx));
        return COSRet::HOST_MEMORY;
    }
    return COSRet::OK;
}

void SModuleWorkers::deliverEnroll(uint32_t code) {
    // A newer status replaces one not collected yet, a failure included.
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_enrollStatus = code;
    m_newState = true;
}

void SModuleWorkers::deliverVerify(uint32_t code, const SModuleMatch& match) {
    // The matches are in place before the status that announces them.
    std::lock_guard<std::mutex> lock(m_stateLock);
    // A non-OK answer without a match keeps the matches held so far, so verifyResult still shows
    // the last match.
    if (match.count != 0 || code == COSRet::OK) m_match = match;
    m_verifyStatus = code;
}

void SModuleWorkers::enrollLoop(Worker& w) {
    _cosDeviceContext ctx;
    uint32_t ret = m_link.ready();
    if (ret == COSRet::OK) ret = m_link.workerContext(&w.ctx, &ctx);
    if (ret != COSRet::OK) {
        deliverEnroll(ret);
        w.running.store(false);
        return;
    }
    SModuleMatch none;
    while (!w.stop.load()) {
        // stop is checked again after the wait, since the abort that was let through may have been
        // the one ending this worker.
        letAbortsGoFirst();
        if (w.stop.load()) break;
        uint32_t code = m_link.pollState(w.hDev, &ctx, false, m_timing.writeDelayMs, &none);
        // After a stop, an in-progress answer is dropped so it does not replace the status, but a
        // final answer is still delivered.
        if (w.stop.load() && inProgress(code)) break;
        deliverEnroll(code);
        if (!inProgress(code)) break;
        if (m_timing.pauseBetweenPollsMs != 0) CommUtil_Sleep(static_cast<int>(m_timing.pauseBetweenPollsMs));
    }
    w.running.store(false);
}

void SModuleWorkers::verifyLoop(Worker& w) {
    _cosDeviceContext ctx;
    uint32_t ret = m_link.ready();
    if (ret == COSRet::OK) ret = m_link.workerContext(&w.ctx, &ctx);
    if (ret != COSRet::OK) {
        deliverVerify(ret, SModuleMatch());
        w.running.store(false);
        return;
    }
    SModuleMatch match;
    while (!w.stop.load()) {
        letAbortsGoFirst();
        if (w.stop.load()) break;
        uint32_t code = m_link.pollState(w.hDev, &ctx, true, m_timing.writeDelayMs, &match);
        if (w.stop.load() && inProgress(code)) break;
        // The latest answer is what a state call sees, as with one poll per call.
        deliverVerify(code, match);
        if (!inProgress(code)) break;
        if (m_timing.pauseBetweenPollsMs != 0) CommUtil_Sleep(static_cast<int>(m_timing.pauseBetweenPollsMs));
    }
    w.running.store(false);
}

uint32_t SModuleWorkers::takeEnrollStatus() {
    std::lock_guard<std::mutex> lock(m_stateLock);
    // Each enrollment status is taken once; asking again before the next poll answer gets
    // DEV_WAITING.
    if (!m_newState) return COSRet::DEV_WAITING;
    m_newState = false;
    return m_enrollStatus;
}

uint32_t SModuleWorkers::verifyResult(uint16_t* slot, uint16_t* score) {
    std::lock_guard<std::mutex> lock(m_stateLock);
    *slot = m_match.slots[0];
    *score = m_match.score;
    return m_verifyStatus;
}

uint32_t SModuleWorkers::verifyMatches(SModuleMatch* match) {
    std::lock_guard<std::mutex> lock(m_stateLock);
    *match = m_match;
    return m_verifyStatus;
}

// The abort uses its own copy of the context with kAbortTimeoutMs, whatever time-out the caller
// set, and is counted while it is written so that the pollers hold back.
uint32_t SModuleWorkers::abort(void* hDev, void* ctx) {
    _cosDeviceContext local;
    uint32_t ret = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(ctx), &local);
    if (ret != COSRet::OK) return ret;
    local.timeoutFlag = 1;
    local.timeoutMs = kAbortTimeoutMs;
    const AbortOnItsWay onItsWay(m_abortsOnTheirWay);
    return m_link.writeAbort(hDev, &local);
}

// Waits in kAbortTurnPollMs steps until no abort is being written, so a poll does not go out while
// an abort is being written.
void SModuleWorkers::letAbortsGoFirst() const {
    while (m_abortsOnTheirWay.load() != 0) CommUtil_Sleep(kAbortTurnPollMs);
}
