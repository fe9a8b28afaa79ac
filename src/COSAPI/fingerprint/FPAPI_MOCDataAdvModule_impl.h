// Bodies of FPAPI_MOCDataAdvModule; included by the source of each family,
// which instantiates them once:
//   template class FPAPI_MOCDataAdvModule<FPAPI_XDataFPModule, XWorkerLink>;
#pragma once

#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/fingerprint/FPAPI_MOCDataAdvModule.h"
#include "COSAPI/fingerprint/SModuleCommands.h"

// Base gets false for its LED actions. m_link is made from the family's sender and parser, and
// m_workers is then made from m_link. The declaration order, m_link before m_workers, is what
// makes the link exist by the time the workers get it.
template <class Base, class WorkerLink>
FPAPI_MOCDataAdvModule<Base, WorkerLink>::FPAPI_MOCDataAdvModule(typename Base::Sender* sender,
                                                                 const SModuleWorkerTiming& timing)
    : Base(sender, false), m_link(this->m_sender, this->m_parser), m_workers(m_link, timing) {}

template <class Base, class WorkerLink>
FPAPI_MOCDataAdvModule<Base, WorkerLink>::~FPAPI_MOCDataAdvModule() {
    // Both workers are ended in the destructor body, while m_link and the family's sender and
    // parser that they use are still alive.
    m_workers.endVerify();
    m_workers.endEnroll();
}

template <class Base, class WorkerLink>
uint32_t FPAPI_MOCDataAdvModule<Base, WorkerLink>::enrollFP(void* hDev, void* ctx,
                                                            const _COSAPI_EnrollFPMessage* message) {
    uint32_t ret = this->checkReady(message);
    if (ret != COSRet::OK) return ret;
    // Any enrollment worker left from an earlier start is ended before a new start goes out.
    m_workers.endEnroll();
    unsigned char data[5];
    _UUIDRecord identity;
    // composeEnroll fills the five start bytes and the slot's identity. When it refuses, nothing
    // has been sent.
    ret = this->composeEnroll(message, data, &identity);
    if (ret != COSRet::OK) return ret;
    ret = m_workers.sendEnrollStart(hDev, ctx, SModuleCmd::CMD_ENROLL, data, sizeof(data));
    if (ret != COSRet::OK) return ret;
    // The identity is recorded only after the module accepted the start. A refused start leaves
    // the previous identity in place, and no worker is started for it.
    this->startedEnroll(identity);
    return m_workers.runEnroll(hDev, ctx);
}

template <class Base, class WorkerLink>
uint32_t FPAPI_MOCDataAdvModule<Base, WorkerLink>::getEnrollFPState(void* hDev, void* ctx,
                                                                    const _COSAPI_GetFPStatusParam*,
                                                                    _COSAPI_FPRecord* record) {
    uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    // Taking the completion empties the mailbox: the identity is written once.
    ret = m_workers.takeEnrollStatus();
    // Any other status from the mailbox is returned as is, and no identity is written for it.
    if (ret != COSRet::OK) return ret;
    return this->storeEnrollIdentity(hDev, ctx, record);
}

template <class Base, class WorkerLink>
uint32_t FPAPI_MOCDataAdvModule<Base, WorkerLink>::verifyFP(void* hDev, void* ctx,
                                                            const _COSAPI_VerifyFPMessage* message) {
    uint32_t ret = this->checkReady(message);
    if (ret != COSRet::OK) return ret;
    // Any verification worker left from an earlier start is ended before the new start is sent.
    m_workers.endVerify();
    uint8_t command = 0;
    std::vector<unsigned char> data;
    ret = this->composeVerify(message, &command, &data);
    if (ret != COSRet::OK) return ret;
    // When composeVerify leaves no data, a null pointer with length 0 is sent.
    ret = m_workers.sendVerifyStart(hDev, ctx, command, data.empty() ? nullptr : data.data(), data.size());
    if (ret != COSRet::OK) return ret;
    return m_workers.runVerify(hDev, ctx);
}

template <class Base, class WorkerLink>
uint32_t FPAPI_MOCDataAdvModule<Base, WorkerLink>::getVerifyFPState(void* hDev, void* ctx,
                                                                    const _COSAPI_GetFPStatusParam*,
                                                                    _COSAPI_VerifyFPResult* results, uint64_t* count) {
    uint32_t ret = this->checkReady(count);
    if (ret != COSRet::OK) return ret;
    // This check runs before verifyResult, so a call that has no room for a result returns before
    // the worker's result is asked for.
    ret = FPAPI::checkResultRoom(results, count);
    if (ret != COSRet::OK) return ret;
    uint16_t slot = 0;
    uint16_t score = 0;
    ret = m_workers.verifyResult(&slot, &score);
    if (ret != COSRet::OK) return ret;
    // With results null, only the count is set. It still becomes 1, so the caller learns that a
    // match is there.
    if (results != nullptr) {
        ret = this->fillMatch(hDev, ctx, slot, score, results);
        if (ret != COSRet::OK) return ret;
    }
    *count = 1;
    return COSRet::OK;
}

template <class Base, class WorkerLink>
uint32_t FPAPI_MOCDataAdvModule<Base, WorkerLink>::abortFP(void* hDev, void* ctx) {
    uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    return m_workers.abort(hDev, ctx);
}
