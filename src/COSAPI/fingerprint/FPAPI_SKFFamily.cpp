/*
 * Implements the smart-key fingerprint family once for every row. Each call builds a class-80
 * APDU, exchanges it through the row's sender and maps the status word. The state byte of an F5
 * reply becomes a COSRet code. Enrolment runs through the list snapshot so the slot the key chose
 * can be found afterwards. Verification reads F5 P1 0 and, on a finished match, F5 P1 1 for the
 * matched indexes. A record's kind decides what it receives: index records get the index, data
 * records the 32-byte user id, read by 7F at most once per call. Row constants set retry counts,
 * pauses and whether the list fills data records.
 */
#include "COSAPI/fingerprint/FPAPI_SKFFamily.h"

#include <cstring>

#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/commands/BaseAPIEx.h"

template <class Row>
uint32_t FPAPI_SKFFamily<Row>::send(void* hDev, const void* ctx, const CmdCryptParam* crypt, uint8_t ins, uint8_t p1,
                                    Command* reply) {
    Command cmd;
    const uint32_t ret = cmd.compose(kClass, ins, p1, 0x00, 0);
    if (ret != COSRet::OK) return ret;
    // With a null reply, the answer goes into a scratch command and only its status word counts.
    return exchange(hDev, ctx, crypt, cmd, reply);
}

template <class Row>
uint32_t FPAPI_SKFFamily<Row>::readState(void* hDev, void* ctx, int tries, uint32_t pauseMs, Command* reply) {
    Command cmd;
    uint32_t ret = cmd.compose(kClass, kState, 0x00, 0x00, 0);
    if (ret != COSRet::OK) return ret;
    // Retries only failed transfers: a delivered reply with an error status word ends the loop.
    // With 2 tries and 100 ms, two failed transfers cost 200 ms of sleep, since the pause follows
    // each failure, including the last.
    for (int attempt = 0; attempt < tries; ++attempt) {
        // Reset on each attempt so a failed transfer leaves no bytes behind.
        ret = reply->resetInData();
        if (ret != COSRet::OK) return ret;
        typename Row::Param param;
        ret = this->m_sender->sendCommand(hDev, static_cast<const _cosDeviceContext*>(ctx), familyCrypt(), nullptr,
                                          &param, &cmd, reply);
        if (ret == COSRet::OK) break;
        if (pauseMs != 0) CommUtil_Sleep(static_cast<int>(pauseMs));
    }
    if (ret != COSRet::OK) return ret;
    ret = RecvParser_SKF::receiveData2COSRet(reply->m_sw);
    // A progress state comes back as its own code, and an empty reply as RECEIVE_DATA_INVALID.
    return ret != COSRet::OK ? ret : stateOf(*reply);
}

template <class Row>
uint32_t FPAPI_SKFFamily<Row>::startEnroll(void* hDev, void* ctx, const CmdCryptParam* crypt) {
    // The F1 exchange is handed to the snapshot as a callback, carrying the crypt chosen by the
    // caller.
    return m_snapshot.enroll(*this, hDev, ctx, [&] { return send(hDev, ctx, crypt, kEnroll, 0x00, nullptr); });
}

template <class Row>
uint32_t FPAPI_SKFFamily<Row>::startVerify(void* hDev, void* ctx, const CmdCryptParam* crypt, const uint16_t* index) {
    if (index == nullptr) return send(hDev, ctx, crypt, kVerify, 0x00, nullptr);
    // High byte first: index 0x0102 travels as 01 02.
    const unsigned char data[2] = {static_cast<unsigned char>(*index >> 8), static_cast<unsigned char>(*index)};
    Command cmd;
    const uint32_t ret = cmd.compose(kClass, kVerify, 0x00, 0x00, data, sizeof(data));
    return ret != COSRet::OK ? ret : exchange(hDev, ctx, crypt, cmd, nullptr);
}

template <class Row>
uint32_t FPAPI_SKFFamily<Row>::fillRecord(void* hDev, void* ctx, _COSAPI_FPRecord* record, uint64_t index,
                                          unsigned char* id, bool* haveId) {
    // Any kind other than data receives only the index.
    if (record->type != COSAPI_FPDATA_DATA) {
        FPRecords::setIndex(record, index);
        return COSRet::OK;
    }
    // haveId is shared across the caller's loop, so one 7F serves every data record. The index is
    // not sent, so they all receive the same id.
    if (!*haveId) {
        const uint32_t ret = getUserID(hDev, ctx, index, id);
        if (ret != COSRet::OK) return ret;
        *haveId = true;
    }
    return FPRecords::setIdentifier(record, id);
}

template <class Row>
uint32_t FPAPI_SKFFamily<Row>::finishEnroll(void* hDev, void* ctx, _COSAPI_FPRecord* record) {
    _COSAPI_FPRecord found;
    // Zeroed so the free below is valid even when newRecord fails.
    memset(&found, 0, sizeof(found));
    uint32_t ret = m_snapshot.newRecord(*this, hDev, ctx, &found);
    // A null record only checks that the snapshot found a new record.
    if (ret == COSRet::OK && record != nullptr) {
        if (record->type == COSAPI_FPDATA_DATA) {
            unsigned char id[kUserIdLength];
            ret = getUserID(hDev, ctx, 0, id);
            if (ret == COSRet::OK) ret = FPRecords::setIdentifier(record, id);
        } else {
            // An enrolment without a new record leaves found empty: ARGUMENTBAD.
            ret = COSAPI_CopyFPRecord(record, &found);
        }
    }
    // Freed on every path, after any copy has been made.
    COSAPI_FreeFPRecord(&found);
    return ret;
}

template <class Row>
uint32_t FPAPI_SKFFamily<Row>::enrollFP(void* hDev, void* ctx, const _COSAPI_EnrollFPMessage*) {
    const uint32_t ret = this->checkReady();
    return ret != COSRet::OK ? ret : startEnroll(hDev, ctx, familyCrypt());
}

template <class Row>
uint32_t FPAPI_SKFFamily<Row>::getEnrollFPState(void* hDev, void* ctx, const _COSAPI_GetFPStatusParam*,
                                                _COSAPI_FPRecord* record) {
    uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    Command reply;
    // Enrolment state: the row's tries, with no pause between them.
    ret = readState(hDev, ctx, Row::kEnrollStateTries, 0, &reply);
    // Only an OK state leads to finishEnroll; a progress code is returned to the caller.
    return ret != COSRet::OK ? ret : finishEnroll(hDev, ctx, record);
}

template <class Row>
uint32_t FPAPI_SKFFamily<Row>::verifyFP(void* hDev, void* ctx, const _COSAPI_VerifyFPMessage*) {
    const uint32_t ret = this->checkReady();
    return ret != COSRet::OK ? ret : startVerify(hDev, ctx, familyCrypt(), nullptr);
}

template <class Row>
uint32_t FPAPI_SKFFamily<Row>::verifyFP(void* hDev, void* ctx, uint16_t index) {
    const uint32_t ret = this->checkReady();
    return ret != COSRet::OK ? ret : startVerify(hDev, ctx, familyCrypt(), &index);
}

template <class Row>
uint32_t FPAPI_SKFFamily<Row>::getVerifyFPState(void* hDev, void* ctx, const _COSAPI_GetFPStatusParam*,
                                                _COSAPI_VerifyFPResult* results, uint64_t* count) {
    uint32_t ret = this->checkReady(count);
    if (ret != COSRet::OK) return ret;
    Command reply;
    const uint32_t e = readState(hDev, ctx, Row::kVerifyStateTries, Row::kVerifyRetryPauseMs, &reply);
    // Only OK or DEV_FP_VERIFY_OK_WITHOUT_AUTH continues, and that code is what a success returns.
    if (!matched(e)) return e;
    ret = send(hDev, ctx, familyCrypt(), kState, kStateMatches, &reply);
    if (ret != COSRet::OK) return ret;
    // Each reply byte is one matched record index.
    return handOutMatches(hDev, ctx, reply.m_inData, reply.m_inDataLen, results, count, e);
}

template <class Row>
uint32_t FPAPI_SKFFamily<Row>::abortFP(void* hDev, void* ctx) {
    uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    _cosDeviceContext local;
    ret = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(ctx), &local);
    if (ret != COSRet::OK) return ret;
    local.timeoutFlag = 1;
    // The caller's time-out is replaced by 1000 ms on a copy.
    local.timeoutMs = kAbortTimeoutMs;
    return send(hDev, &local, familyCrypt(), kAbort, 0x00, nullptr);
}

template <class Row>
uint32_t FPAPI_SKFFamily<Row>::calibrateFP(void*, void*) {
    const uint32_t ret = this->checkReady();
    // checkReady runs first, so a family that is not ready reports that rather than NOT_SUPPORTED.
    return ret != COSRet::OK ? ret : uint32_t(COSRet::NOT_SUPPORTED);
}

template <class Row>
uint32_t FPAPI_SKFFamily<Row>::getFPList(void* hDev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) {
    uint32_t ret = this->checkReady(count);
    if (ret != COSRet::OK) return ret;
    Command reply;
    ret = send(hDev, ctx, familyCrypt(), kList, kListAll, &reply);
    if (ret != COSRet::OK) return ret;
    const uint64_t n = reply.m_inDataLen;
    // Two-call rule: a null list only reports how many records exist.
    if (records == nullptr) {
        *count = n;
        return COSRet::OK;
    }
    // With 3 records and *count 2, *count becomes 3, BUFFER_TOO_SMALL is returned and no record is
    // written.
    if (*count < n) {
        *count = n;
        return COSRet::BUFFER_TOO_SMALL;
    }
    unsigned char id[kUserIdLength];
    bool haveId = false;
    for (uint64_t i = 0; i < n; ++i) {
        // On the HID and mass-storage rows, data-kind records get the user id. Other rows write
        // the index whatever the kind.
        if (Row::kListGivesData) {
            ret = fillRecord(hDev, ctx, &records[i], reply.m_inData[i], id, &haveId);
            if (ret != COSRet::OK) return ret;
        } else {
            FPRecords::setIndex(&records[i], reply.m_inData[i]);
        }
    }
    *count = n;
    return COSRet::OK;
}

template <class Row>
uint32_t FPAPI_SKFFamily<Row>::deleteFP(void* hDev, void* ctx, const _COSAPI_FPRecord* records, uint64_t count) {
    const uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    // A null list sends F3 with P1 0, deleting every record, and count is ignored.
    if (records == nullptr) return send(hDev, ctx, familyCrypt(), kDelete, 0x00, nullptr);
    if (count != 1) return COSRet::NOT_SUPPORTED;
    // Index 255 would travel as 0, the delete-all value.
    if (records[0].type != COSAPI_FPDATA_INDEX || records[0].index > kMaxIndex) return COSRet::ARGUMENTBAD;
    Command cmd;
    // Index 4 goes as P1 5, and the largest index, 254, as 255.
    const uint32_t made = cmd.compose(kClass, kDelete, static_cast<uint8_t>(records[0].index + 1), 0x00, nullptr, 0);
    return made != COSRet::OK ? made : exchange(hDev, ctx, familyCrypt(), cmd, nullptr);
}

template <class Row>
uint32_t FPAPI_SKFFamily<Row>::getUserID(void* hDev, void* ctx, uint64_t, unsigned char* out) {
    uint32_t ret = this->checkReady(out);
    if (ret != COSRet::OK) return ret;
    Command reply;
    ret = send(hDev, ctx, familyCrypt(), kUserId, 0x00, &reply);
    if (ret != COSRet::OK) return ret;
    // The id must be exactly 32 bytes. Shorter is invalid, longer is BUFFER_TOO_SMALL, and out is
    // untouched in both cases.
    if (reply.m_inDataLen < kUserIdLength) return COSRet::RECEIVE_DATA_INVALID;
    if (reply.m_inDataLen > kUserIdLength) return COSRet::BUFFER_TOO_SMALL;
    memcpy(out, reply.m_inData, kUserIdLength);
    return COSRet::OK;
}

// Unlike the family's abort, this one keeps the caller's time-out and uses the sender's crypt
// parameter.
uint32_t FPAPI_HIDMOSSKFModule::abortFP(void* hDev, void* ctx) {
    const uint32_t ret = checkReady();
    if (ret != COSRet::OK) return ret;
    CmdSet_UKeyEx cmd;
    const uint32_t made = cmd.compose(SKFFPCommands::kClass, SKFFPCommands::kAbort, 0x00, 0x00, 0);
    if (made != COSRet::OK) return made;
    return SKFFPCommands::exchange<SKFKeyFPRow>(m_sender, hDev, ctx, m_sender->m_pCurCryptParam, cmd, nullptr);
}

// One instance per row.
template class FPAPI_SKFFamily<SKFSerialFPRow>;
template class FPAPI_SKFFamily<SKFKeyFPRow>;
template class FPAPI_SKFFamily<SKFSPIKeyFPRow>;
template class FPAPI_SKFFamily<SKFUKeyFPRow>;
template class FPAPI_SKFFamily<SKFUartUKeyFPRow>;
template class FPAPI_SKFFamily<SKFCommMassExFPRow>;
