// Bodies of FPAPI_MOCAdvModule; included by the source that instantiates
// them once per family:
//   template class FPAPI_MOCAdvModule<FPAPI_XMOCFPModule, XLink>;
#pragma once

#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/fingerprint/FPAPI_MOCAdvModule.h"

template <class Base, class Link>
FPAPI_MOCAdvModule<Base, Link>::~FPAPI_MOCAdvModule() {
    // The verification worker is ended first, then the enrolment worker, both before the family's
    // members are destroyed.
    m_workers.endVerify();
    m_workers.endEnroll();
}

template <class Base, class Link>
uint32_t FPAPI_MOCAdvModule<Base, Link>::enrollFP(void* hDev, void* ctx, const _COSAPI_EnrollFPMessage* message) {
    uint32_t ret = this->checkReady(message);
    if (ret != COSRet::OK) return ret;
    // A running enrolment worker is ended before a new start is composed and sent.
    m_workers.endEnroll();
    uint8_t command = 0;
    std::vector<unsigned char> data;
    ret = this->composeEnrollStart(message, &command, &data);
    if (ret != COSRet::OK) return ret;
    ret = m_workers.sendEnrollStart(hDev, ctx, command, data.data(), data.size());
    if (ret != COSRet::OK) return ret;
    // The slot is recorded only after the module accepted the start, and before the worker begins
    // polling.
    this->startedEnroll(message->record.index);
    return m_workers.runEnroll(hDev, ctx);
}

template <class Base, class Link>
uint32_t FPAPI_MOCAdvModule<Base, Link>::getEnrollFPState(void* hDev, void* ctx, const _COSAPI_GetFPStatusParam*,
                                                          _COSAPI_FPRecord* record) {
    uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    // Taking the completion empties the mailbox: the family completes once.
    ret = m_workers.takeEnrollStatus();
    if (ret != COSRet::OK) return ret;
    // The family makes the record only when the worker has left a completion; until then, the
    // worker's status is returned.
    return this->completeEnroll(hDev, ctx, record);
}

template <class Base, class Link>
uint32_t FPAPI_MOCAdvModule<Base, Link>::verifyFP(void* hDev, void* ctx, const _COSAPI_VerifyFPMessage* message) {
    uint32_t ret = this->checkReady(message);
    if (ret != COSRet::OK) return ret;
    // Any earlier verification worker is ended before the new start goes out.
    m_workers.endVerify();
    uint8_t command = 0;
    std::vector<unsigned char> data;
    ret = this->composeVerifyStart(message, &command, &data);
    if (ret != COSRet::OK) return ret;
    // An empty start body is passed as a null pointer with a size of zero.
    ret = m_workers.sendVerifyStart(hDev, ctx, command, data.empty() ? nullptr : data.data(), data.size());
    if (ret != COSRet::OK) return ret;
    return m_workers.runVerify(hDev, ctx);
}

template <class Base, class Link>
uint32_t FPAPI_MOCAdvModule<Base, Link>::getVerifyFPState(void* hDev, void* ctx, const _COSAPI_GetFPStatusParam*,
                                                          _COSAPI_VerifyFPResult* results, uint64_t* count) {
    uint32_t ret = this->checkReady(count);
    if (ret != COSRet::OK) return ret;
    // The caller's room is checked before the worker's result is read.
    ret = this->checkResultRoom(results, count);
    if (ret != COSRet::OK) return ret;
    uint16_t slot = 0;
    uint16_t score = 0;
    ret = m_workers.verifyResult(&slot, &score);
    if (ret != COSRet::OK) return ret;
    // The family turns the slot and score the worker left into the caller's results and count.
    return this->takeMatch(hDev, ctx, slot, score, results, count);
}

template <class Base, class Link>
uint32_t FPAPI_MOCAdvModule<Base, Link>::abortFP(void* hDev, void* ctx) {
    uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    // The abort goes through the workers, which own the exchanges with the module while they poll.
    return m_workers.abort(hDev, ctx);
}
