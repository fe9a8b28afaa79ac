/*
 * Runs match-on-chip enrollment and verification through SModuleWorkers. A start call sends the
 * module's start command over the serial link, then leaves polling to a worker thread. The state
 * calls, which ignore hDev and ctx, only collect what that worker recorded. The timing hands
 * kPauseBeforeEnrollMs as its first field and zero for the other two.
 */
#include "COSAPI/fingerprint/FPAPI_SerialMOCAdvFPModule.h"

#include <vector>

#include "COSAPI/COSCommon.h"

namespace {
constexpr SModuleWorkerTiming kTiming = {FPAPI_SerialMOCAdvFPModule::kPauseBeforeEnrollMs, 0, 0};
}  // namespace

FPAPI_SerialMOCAdvFPModule::FPAPI_SerialMOCAdvFPModule(BaseAPIEx_SerialFPModule* sender)
    : FPAPI_SerialMOCFPModule(sender), m_link(m_sender, m_parser), m_workers(m_link, kTiming) {}

FPAPI_SerialMOCAdvFPModule::~FPAPI_SerialMOCAdvFPModule() {
    // The verification worker is ended before the enrollment worker.
    m_workers.endVerify();
    m_workers.endEnroll();
}

uint32_t FPAPI_SerialMOCAdvFPModule::enrollFP(void* hDev, void* ctx, const _COSAPI_EnrollFPMessage* message) {
    uint32_t ret = checkReady(message);
    if (ret != COSRet::OK) return ret;
    // Any earlier enrollment worker is ended before the new start is composed or sent.
    m_workers.endEnroll();
    uint8_t command = 0;
    std::vector<unsigned char> data;
    ret = composeEnrollStart(message, &command, &data);
    if (ret != COSRet::OK) return ret;
    ret = m_workers.sendEnrollStart(hDev, ctx, command, data.data(), data.size());
    if (ret != COSRet::OK) return ret;
    // The index is stored only after the module accepted the start, so a refused start leaves the
    // previous index for getEnrollFPState.
    m_enrollIndex = message->record.index;
    m_enrollStarted = true;
    return m_workers.runEnroll(hDev, ctx);
}

uint32_t FPAPI_SerialMOCAdvFPModule::getEnrollFPState(void*, void*, const _COSAPI_GetFPStatusParam*,
                                                      _COSAPI_FPRecord* record) {
    uint32_t ret = checkReady();
    if (ret != COSRet::OK) return ret;
    ret = m_workers.takeEnrollStatus();
    if (ret != COSRet::OK) return ret;
    // A null record is allowed; the worker's status is still what the call answers.
    if (record != nullptr) setIndexRecord(record, m_enrollIndex);
    return COSRet::OK;
}

uint32_t FPAPI_SerialMOCAdvFPModule::verifyFP(void* hDev, void* ctx, const _COSAPI_VerifyFPMessage* message) {
    uint32_t ret = checkReady(message);
    if (ret != COSRet::OK) return ret;
    m_workers.endVerify();
    uint8_t command = 0;
    std::vector<unsigned char> data;
    ret = composeVerifyStart(message, &command, &data);
    if (ret != COSRet::OK) return ret;
    // An empty payload goes as a null pointer with length 0.
    ret = m_workers.sendVerifyStart(hDev, ctx, command, data.empty() ? nullptr : data.data(), data.size());
    if (ret != COSRet::OK) return ret;
    return m_workers.runVerify(hDev, ctx);
}

uint32_t FPAPI_SerialMOCAdvFPModule::getVerifyFPState(void*, void*, const _COSAPI_GetFPStatusParam*,
                                                      _COSAPI_VerifyFPResult* results, uint64_t* count) {
    uint32_t ret = checkReady(count);
    if (ret != COSRet::OK) return ret;
    // Room for a result is checked before the worker's result is asked for.
    ret = checkResultRoom(results, count);
    if (ret != COSRet::OK) return ret;
    uint16_t slot = 0;
    uint16_t score = 0;
    ret = m_workers.verifyResult(&slot, &score);
    if (ret != COSRet::OK) return ret;
    putMatch(results, count, slot, score);
    return COSRet::OK;
}

uint32_t FPAPI_SerialMOCAdvFPModule::abortFP(void* hDev, void* ctx) {
    uint32_t ret = checkReady();
    if (ret != COSRet::OK) return ret;
    return m_workers.abort(hDev, ctx);
}
