/*
 * Runs the Tulm disk's enrolment for the MVRQ disk, with a slot that the caller chooses. enrollFP
 * sends the slot with the enrol command and stores it, and getEnrollFPState reports that stored
 * slot once the disk's state read succeeds.
 */
#include "COSAPI/fingerprint/FPAPI_FPDiskMVRQ.h"

#include "COSAPI/COSCommon.h"

FPAPI_FPDiskMVRQ::FPAPI_FPDiskMVRQ(BaseAPIEx_TulmQX* sender) : FPAPI_TulmDisk(sender) {}

FPAPI_FPDiskMVRQ::~FPAPI_FPDiskMVRQ() = default;

uint32_t FPAPI_FPDiskMVRQ::enrollFP(void* hDev, void* ctx, const _COSAPI_EnrollFPMessage* message) {
    const uint32_t ret = checkReady(message);
    if (ret != COSRet::OK) return ret;
    // The slot travels in one byte.
    if (message->record.type != COSAPI_FPDATA_INDEX || message->record.index > kMaxSlot) return COSRet::ARGUMENTBAD;
    // The slot is stored before the command is sent, so it replaces the previous one even when the
    // post fails.
    m_enrollIndex = message->record.index;
    const unsigned char slot = static_cast<unsigned char>(m_enrollIndex);
    return post(hDev, ctx, kCmdEnroll, &slot, 1);
}

uint32_t FPAPI_FPDiskMVRQ::getEnrollFPState(void* hDev, void* ctx, const _COSAPI_GetFPStatusParam*,
                                            _COSAPI_FPRecord* record) {
    uint32_t ret = checkReady();
    if (ret != COSRet::OK) return ret;
    CmdSet_Ostrel reply;
    ret = readState(hDev, ctx, &reply);
    // The state reply's data is not read; the record comes only from the stored slot, and a null
    // record is allowed.
    if (ret == COSRet::OK && record != nullptr) FPRecords::setIndex(record, m_enrollIndex);
    return ret;
}
