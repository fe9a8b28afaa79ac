// Fingerprint-operation interface of the device library. Every operation takes
// the device handle and the caller's device context (a _cosDeviceContext, or
// null) first and answers a COS return code; the defaults answer
// NOT_SUPPORTED, except the record comparison.
#pragma once

#include <cstdint>

#include "COSAPI/COSAPI_Types.h"

class FPAPI {
public:
    FPAPI() = default;
    virtual ~FPAPI();

    FPAPI(const FPAPI&) = delete;
    FPAPI& operator=(const FPAPI&) = delete;

    virtual uint32_t enrollFP(void* hDev, void* ctx, const _COSAPI_EnrollFPMessage* message);
    virtual uint32_t getEnrollFPState(void* hDev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                                      _COSAPI_FPRecord* record);
    virtual uint32_t verifyFP(void* hDev, void* ctx, const _COSAPI_VerifyFPMessage* message);
    virtual uint32_t verifyFP(void* hDev, void* ctx, uint16_t index);
    virtual uint32_t getVerifyFPState(void* hDev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                                      _COSAPI_VerifyFPResult* results, uint64_t* count);
    virtual uint32_t abortFP(void* hDev, void* ctx);
    virtual uint32_t calibrateFP(void* hDev, void* ctx);
    virtual uint32_t getFPList(void* hDev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count);
    virtual uint32_t getFPListBios(void* hDev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count);
    virtual uint32_t deleteFP(void* hDev, void* ctx, const _COSAPI_FPRecord* records, uint64_t count);
    virtual uint32_t getEnrollFPData(void* hDev, void* ctx, unsigned char* data, uint64_t* length);
    virtual uint32_t getEnrollFPModule(void* hDev, void* ctx, unsigned char* data, uint64_t* length);
    virtual uint32_t importFPData(void* hDev, void* ctx, const unsigned char* data, uint64_t length);
    virtual uint32_t importFPModule(void* hDev, void* ctx, const unsigned char* data, uint64_t length);
    virtual uint32_t enrollImage(void* hDev, void* ctx);
    virtual uint32_t getSensorImage(void* hDev, void* ctx, uint8_t type, unsigned char* image, uint64_t* length);
    virtual uint32_t writeFPName(void* hDev, void* ctx, const _COSAPI_FPRecord* record, const char* name);
    virtual uint32_t readFPName(void* hDev, void* ctx, const _COSAPI_FPRecord* record, char* name, uint64_t* length);
    virtual uint32_t isFPRecordsEqual(void* hDev, void* ctx, const _COSAPI_FPRecord* a, const _COSAPI_FPRecord* b);
    virtual uint32_t getFPVerifyState(void* hDev, void* ctx, const _COSAPI_FPRecord* record, uint8_t* state);
    virtual uint32_t setFPSensorParam(void* hDev, void* ctx, const _COSAPI_FPSensorParam* param);
    virtual uint32_t getFPSensorParam(void* hDev, void* ctx, _COSAPI_FPSensorParam* param);
    virtual uint32_t get_cert_sizes(void* hDev, void* ctx, uint64_t* size1, uint64_t* size2, uint64_t* size3);
    virtual uint32_t connect_secure(void* hDev, void* ctx, const _COSAPI_SDCP_Handshake_Host* host,
                                    _COSAPI_SDCP_Handshake_Device** device);
    virtual uint32_t reconnect_secure(void* hDev, void* ctx, const _COSAPI_SDCP_Reconnect_Host* host,
                                      _COSAPI_SDCP_Reconnect_Device** device);
    virtual uint32_t enroll_begin(void* hDev, void* ctx, _COSAPI_DATA_BLOB** blob);
    virtual uint32_t enroll_commit(void* hDev, void* ctx, const _COSAPI_DATA_BLOB* blob);
    virtual uint32_t enroll_discard(void* hDev, void* ctx);
    virtual uint32_t identify_confirm(void* hDev, void* ctx, const _COSAPI_DATA_BLOB* blob, _COSAPI_DATA_BLOB** out1,
                                      _COSAPI_DATA_BLOB** out2);
    virtual uint32_t get_secure_fp_list(void* hDev, void* ctx, _COSAPI_SDCP_SecureFingerType type,
                                        _COSAPI_FPRecord* records, uint64_t* count);
    virtual uint32_t set_cert_protect(void* hDev, void* ctx, bool on);

    // 0 when the two records are the same, DEV_FP_COMMON_ERROR when they
    // differ, ARGUMENTBAD for null records, differing kinds or kinds other
    // than index and data.
    static uint32_t isFPRecordsIdentical(const _COSAPI_FPRecord* a, const _COSAPI_FPRecord* b);

    // Verification results: a result array without room learns the one entry
    // it needs (BUFFER_TOO_SMALL, count 1); else OK.
    static uint32_t checkResultRoom(const _COSAPI_VerifyFPResult* results, uint64_t* count);

    // Hands reply bytes to a caller by the two-call rule: a null out asks
    // for the length; an out shorter than size is refused with
    // BUFFER_TOO_SMALL and the length left as it was.
    static uint32_t handOut(const unsigned char* data, uint64_t size, unsigned char* out, uint64_t* length);

    // The records of newList that have no identical record in oldList. outCount
    // is the capacity of out on entry and the number found on return; a null
    // out only counts. Answers BUFFER_TOO_SMALL when more were found than fit.
    static uint32_t findDiff(const _COSAPI_FPRecord* newList, uint64_t newCount, const _COSAPI_FPRecord* oldList,
                             uint64_t oldCount, _COSAPI_FPRecord* out, uint64_t* outCount);
};
