/*
 * Runs the threaded smart-key fingerprint calls. A start call stops any earlier worker, sends F1
 * or F2 under the port's mutex and, once the key accepts, hands polling to an SModuleWorkers
 * worker that calls back into SKFWorkerPort::pollState. A state call then takes what the worker
 * stored and finishes under the same mutex, on a copy of the caller's context whose time-out is
 * forced to kStateTimeoutMs. The commands sent from here hold m_lock, so another thread's frame
 * cannot land between a command and its reply. Rows whose key sends its own reports are read
 * without sending anything.
 */
#include "COSAPI/fingerprint/FPAPI_SKFAdv.h"

#include <cstdio>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx.h"

// Checks the sender before the parser, so a port lacking both answers BASEAPI_INVALID.
template <class Row>
uint32_t SKFWorkerPort<Row>::ready() const {
    if (m_sender == nullptr) return COSRet::BASEAPI_INVALID;
    if (m_parser == nullptr) return COSRet::RECV_PARSER_INVALID;
    return COSRet::OK;
}

template <class Row>
uint32_t SKFWorkerPort<Row>::readState(void* hDev, const _cosDeviceContext* ctx, Command* reply, uint32_t* state,
                                       bool* garbled) {
    // Clears the reply's data so the emptiness check below sees only this exchange's bytes.
    uint32_t ret = reply->resetInData();
    if (ret != COSRet::OK) return ret;
    typename Row::Param param;
    // Only SKFUartUKeyFPRow sets kWorkerReadsReports.
    if (Row::kWorkerReadsReports) {
        // Nothing is sent: the key reports each state by itself.
        ret = m_sender->sendInput(hDev, ctx, crypt(), nullptr, &param, reply);
        printf("in command return 0x%x\n", ret);
        fflush(stdout);
        *garbled = ret == COSRet::RECEIVE_DATA_INVALID;
    } else {
        // Other rows ask with F5 P1 0, holding m_lock so the command and its reply stay paired.
        Command cmd;
        ret = cmd.compose(kClass, kState, 0x00, 0x00, 0);
        if (ret != COSRet::OK) return ret;
        std::lock_guard<std::mutex> lock(m_lock);
        ret = m_sender->sendCommand(hDev, ctx, crypt(), nullptr, &param, &cmd, reply);
    }
    if (ret != COSRet::OK) return ret;
    ret = RecvParser_SKF::receiveData2COSRet(reply->m_sw);
    if (ret != COSRet::OK) return ret;
    // An empty reply fails the read instead of becoming a state: stateOf would turn it into
    // RECEIVE_DATA_INVALID, and readState would still return OK.
    if (reply->m_inDataLen == 0) return COSRet::RECEIVE_DATA_INVALID;
    *state = stateOf(*reply);
    return COSRet::OK;
}

template <class Row>
uint32_t SKFWorkerPort<Row>::pollState(void* hDev, const _cosDeviceContext* ctx, bool verify, uint32_t,
                                       SModuleMatch* match) {
    // Cleared first, so every early return leaves the match list empty.
    match->count = 0;
    Command reply;
    uint32_t state = COSRet::UNKOWN;
    bool garbled = false;
    const uint32_t ret = readState(hDev, ctx, &reply, &state, &garbled);
    // An enrolment poll reports DEV_OP_CANCEL. A verification poll reports UNKOWN.
    if (garbled) {
        // A garbled report: the key's operation is ended.
        (void)abort(hDev, ctx);
        (void)abort(hDev, ctx);
        return verify ? uint32_t(COSRet::UNKOWN) : uint32_t(COSRet::DEV_OP_CANCEL);
    }
    // A verification whose state is not known ends as UNKOWN.
    if (ret != COSRet::OK) return verify ? uint32_t(COSRet::UNKOWN) : ret;
    // Only a verification whose state is OK or DEV_FP_VERIFY_OK_WITHOUT_AUTH goes on to fetch its
    // records. Every other state is returned unchanged.
    if (!verify || !matched(state)) return state;
    // The matched records; a failed read leaves the list empty.
    Command cmd;
    // A failed fetch still reports the match state, with count 0.
    if (cmd.compose(kClass, kState, kStateMatches, 0x00, 0) != COSRet::OK) return state;
    std::lock_guard<std::mutex> lock(m_lock);
    if (SKFFPCommands::exchange<Row>(m_sender, hDev, ctx, crypt(), cmd, &reply) != COSRet::OK) return state;
    // A reply longer than SModuleMatch::kMaxSlots would not fit in slots, so it is dropped and the
    // poll reports the state with an empty list.
    if (reply.m_inDataLen > SModuleMatch::kMaxSlots) return state;
    for (uint64_t i = 0; i < reply.m_inDataLen; ++i) match->slots[i] = reply.m_inData[i];
    match->count = reply.m_inDataLen;
    return state;
}

template <class Row>
uint32_t SKFWorkerPort<Row>::writeAbort(void* hDev, const _cosDeviceContext* ctx) {
    Command cmd;
    const uint32_t ret = cmd.compose(kClass, kAbort, 0x00, 0x00, 0);
    if (ret != COSRet::OK) return ret;
    typename Row::Param param;
    std::lock_guard<std::mutex> lock(m_lock);
    // Written with no reply read. The lock keeps it from landing between a poll's command and its
    // reply.
    return m_sender->sendOutputAlone(hDev, ctx, crypt(), nullptr, &param, &cmd);
}

template <class Row>
uint32_t SKFWorkerPort<Row>::abort(void* hDev, const _cosDeviceContext* ctx) {
    _cosDeviceContext local;
    // Works on a copy, so the caller's context keeps its own time-out.
    const uint32_t ret = BaseAPIEx::init_cosctx(ctx, &local);
    if (ret != COSRet::OK) return ret;
    local.timeoutFlag = 1;
    local.timeoutMs = SModuleWorkers::kAbortTimeoutMs;
    return writeAbort(hDev, &local);
}

template <class Base>
uint32_t FPAPI_SKFAdv<Base>::stateContext(void* ctx, _cosDeviceContext* out) {
    const uint32_t ret = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(ctx), out);
    if (ret != COSRet::OK) return ret;
    out->timeoutFlag = 1;
    out->timeoutMs = kStateTimeoutMs;
    return COSRet::OK;
}

template <class Base>
uint32_t FPAPI_SKFAdv<Base>::enrollFP(void* hDev, void* ctx, const _COSAPI_EnrollFPMessage*) {
    uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    // Stops any running enrolment worker before a new F1 is sent.
    m_workers.endEnroll();
    // Runs under the port's mutex, so the snapshot exchanges and F1 cannot interleave with a
    // worker's poll.
    ret = m_port.locked([&] { return this->startEnroll(hDev, ctx, ownCrypt()); });
    // The worker starts only when the key accepted F1.
    return ret != COSRet::OK ? ret : m_workers.runEnroll(hDev, ctx);
}

template <class Base>
uint32_t FPAPI_SKFAdv<Base>::getEnrollFPState(void* hDev, void* ctx, const _COSAPI_GetFPStatusParam*,
                                              _COSAPI_FPRecord* record) {
    uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    // The worker's stored status is returned as is until it reports OK.
    ret = m_workers.takeEnrollStatus();
    if (ret != COSRet::OK) return ret;
    _cosDeviceContext local;
    ret = stateContext(ctx, &local);
    if (ret != COSRet::OK) return ret;
    // Reads the new record under the port's mutex, using the 2000 ms context.
    return m_port.locked([&] { return this->finishEnroll(hDev, &local, record); });
}

template <class Base>
uint32_t FPAPI_SKFAdv<Base>::startVerifyWorker(void* hDev, void* ctx, const uint16_t* index) {
    uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    m_workers.endVerify();
    ret = m_port.locked([&] { return this->startVerify(hDev, ctx, ownCrypt(), index); });
    return ret != COSRet::OK ? ret : m_workers.runVerify(hDev, ctx);
}

template <class Base>
uint32_t FPAPI_SKFAdv<Base>::verifyFP(void* hDev, void* ctx, const _COSAPI_VerifyFPMessage*) {
    return startVerifyWorker(hDev, ctx, nullptr);
}

template <class Base>
uint32_t FPAPI_SKFAdv<Base>::verifyFP(void* hDev, void* ctx, uint16_t index) {
    return startVerifyWorker(hDev, ctx, &index);
}

template <class Base>
uint32_t FPAPI_SKFAdv<Base>::getVerifyFPState(void* hDev, void* ctx, const _COSAPI_GetFPStatusParam*,
                                              _COSAPI_VerifyFPResult* results, uint64_t* count) {
    uint32_t ret = this->checkReady(count);
    if (ret != COSRet::OK) return ret;
    SModuleMatch match;
    // v is the verification worker's last state, and match holds the indexes it fetched.
    const uint32_t v = m_workers.verifyMatches(&match);
    // Unfinished or failed verifications return their state without touching count or results.
    if (!SKFFPCommands::matched(v)) return v;
    _cosDeviceContext local;
    ret = stateContext(ctx, &local);
    if (ret != COSRet::OK) return ret;
    // Hands out the worker's slots by the two-call rule, returning v on success.
    return m_port.locked(
        [&] { return this->handOutMatches(hDev, &local, match.slots, match.count, results, count, v); });
}

template <class Base>
uint32_t FPAPI_SKFAdv<Base>::abortFP(void* hDev, void* ctx) {
    const uint32_t ret = this->checkReady();
    // The workers write the abort themselves, so a running worker then reads the cancel state.
    return ret != COSRet::OK ? ret : m_workers.abort(hDev, ctx);
}

// Threaded ports exist only for the serial, WBF and UART rows.
template class SKFWorkerPort<SKFSerialFPRow>;
template class SKFWorkerPort<SKFUKeyFPRow>;
template class SKFWorkerPort<SKFUartUKeyFPRow>;
template class FPAPI_SKFAdv<FPAPI_SKFSerial>;
template class FPAPI_SKFAdv<FPAPI_SKFUKey>;
template class FPAPI_SKFAdv<FPAPI_SKFUartUKey>;
