/*
 * Base fingerprint interface whose operations all answer NOT_SUPPORTED except record comparison,
 * which subclasses override per family. The static helpers are shared by those overrides: the
 * two-call buffer rule for reply bytes and result arrays, record identity by index or by data
 * bytes, and the difference between two record lists built on that identity.
 */
#include "COSAPI/fingerprint/FPAPI.h"

#include <cstring>

#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"

FPAPI::~FPAPI() = default;

// Every default ignores its arguments, so none of them is checked for null here.
uint32_t FPAPI::enrollFP(void*, void*, const _COSAPI_EnrollFPMessage*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t FPAPI::getEnrollFPState(void*, void*, const _COSAPI_GetFPStatusParam*, _COSAPI_FPRecord*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t FPAPI::verifyFP(void*, void*, const _COSAPI_VerifyFPMessage*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t FPAPI::verifyFP(void*, void*, uint16_t) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t FPAPI::getVerifyFPState(void*, void*, const _COSAPI_GetFPStatusParam*, _COSAPI_VerifyFPResult*, uint64_t*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t FPAPI::abortFP(void*, void*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t FPAPI::calibrateFP(void*, void*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t FPAPI::getFPList(void*, void*, _COSAPI_FPRecord*, uint64_t*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t FPAPI::getFPListBios(void*, void*, _COSAPI_FPRecord*, uint64_t*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t FPAPI::deleteFP(void*, void*, const _COSAPI_FPRecord*, uint64_t) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t FPAPI::getEnrollFPData(void*, void*, unsigned char*, uint64_t*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t FPAPI::getEnrollFPModule(void*, void*, unsigned char*, uint64_t*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t FPAPI::importFPData(void*, void*, const unsigned char*, uint64_t) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t FPAPI::importFPModule(void*, void*, const unsigned char*, uint64_t) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t FPAPI::enrollImage(void*, void*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t FPAPI::getSensorImage(void*, void*, uint8_t, unsigned char*, uint64_t*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t FPAPI::writeFPName(void*, void*, const _COSAPI_FPRecord*, const char*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t FPAPI::readFPName(void*, void*, const _COSAPI_FPRecord*, char*, uint64_t*) {
    return COSRet::NOT_SUPPORTED;
}

// Goes straight to the static comparison, so every family gets the same equality rules unless it
// overrides this.
uint32_t FPAPI::isFPRecordsEqual(void*, void*, const _COSAPI_FPRecord* a, const _COSAPI_FPRecord* b) {
    return isFPRecordsIdentical(a, b);
}

uint32_t FPAPI::getFPVerifyState(void*, void*, const _COSAPI_FPRecord*, uint8_t*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t FPAPI::setFPSensorParam(void*, void*, const _COSAPI_FPSensorParam*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t FPAPI::getFPSensorParam(void*, void*, _COSAPI_FPSensorParam*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t FPAPI::get_cert_sizes(void*, void*, uint64_t*, uint64_t*, uint64_t*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t FPAPI::connect_secure(void*, void*, const _COSAPI_SDCP_Handshake_Host*, _COSAPI_SDCP_Handshake_Device**) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t FPAPI::reconnect_secure(void*, void*, const _COSAPI_SDCP_Reconnect_Host*, _COSAPI_SDCP_Reconnect_Device**) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t FPAPI::enroll_begin(void*, void*, _COSAPI_DATA_BLOB**) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t FPAPI::enroll_commit(void*, void*, const _COSAPI_DATA_BLOB*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t FPAPI::enroll_discard(void*, void*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t FPAPI::identify_confirm(void*, void*, const _COSAPI_DATA_BLOB*, _COSAPI_DATA_BLOB**, _COSAPI_DATA_BLOB**) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t FPAPI::get_secure_fp_list(void*, void*, _COSAPI_SDCP_SecureFingerType, _COSAPI_FPRecord*, uint64_t*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t FPAPI::set_cert_protect(void*, void*, bool) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t FPAPI::checkResultRoom(const _COSAPI_VerifyFPResult* results, uint64_t* count) {
    // A null results array passes as a length query; otherwise count must be non-null. A count of
    // zero is raised to one.
    if (results != nullptr && *count < 1) {
        *count = 1;
        return COSRet::BUFFER_TOO_SMALL;
    }
    return COSRet::OK;
}

uint32_t FPAPI::handOut(const unsigned char* data, uint64_t size, unsigned char* out, uint64_t* length) {
    // A null out turns the call into a length query: size is written and OK returned, and length
    // must then be non-null.
    if (out == nullptr) {
        *length = size;
        return COSRet::OK;
    }
    if (*length < size) return COSRet::BUFFER_TOO_SMALL;
    // Skipping the copy for size 0 allows a null data pointer with empty replies.
    if (size != 0) std::memcpy(out, data, size);
    *length = size;
    return COSRet::OK;
}

uint32_t FPAPI::isFPRecordsIdentical(const _COSAPI_FPRecord* a, const _COSAPI_FPRecord* b) {
    if (a == nullptr || b == nullptr) return COSRet::ARGUMENTBAD;
    if (a->type != b->type) return COSRet::ARGUMENTBAD;
    // Index records compare only their index; any data they carry is not looked at.
    if (a->type == COSAPI_FPDATA_INDEX) return a->index == b->index ? COSRet::OK : COSRet::DEV_FP_COMMON_ERROR;
    if (a->type == COSAPI_FPDATA_DATA) {
        if (a->length != b->length) return COSRet::DEV_FP_COMMON_ERROR;
        // Two data records of length zero are equal whatever their pointers. For a non-zero
        // length, one null pointer makes them differ and two null pointers count as equal.
        if (a->length == 0) return COSRet::OK;
        if (a->data == nullptr || b->data == nullptr) {
            return a->data == b->data ? COSRet::OK : COSRet::DEV_FP_COMMON_ERROR;
        }
        return std::memcmp(a->data, b->data, a->length) == 0 ? COSRet::OK : COSRet::DEV_FP_COMMON_ERROR;
    }
    // Any other record kind is refused even when both records share it.
    return COSRet::ARGUMENTBAD;
}

uint32_t FPAPI::findDiff(const _COSAPI_FPRecord* newList, uint64_t newCount, const _COSAPI_FPRecord* oldList,
                         uint64_t oldCount, _COSAPI_FPRecord* out, uint64_t* outCount) {
    // The null newList check comes before the newCount check, so an empty list still needs a
    // non-null pointer.
    if (outCount == nullptr || newList == nullptr) return COSRet::ARGUMENTBAD;
    if (oldCount != 0 && oldList == nullptr) return COSRet::ARGUMENTBAD;
    if (newCount == 0) {
        *outCount = 0;
        return COSRet::OK;
    }

    // The capacity is read once before outCount is reused as the result count.
    const uint64_t capacity = *outCount;
    uint64_t found = 0;
    bool overflow = false;
    for (uint64_t i = 0; i < newCount; ++i) {
        bool known = false;
        for (uint64_t j = 0; j < oldCount && !known; ++j) {
            // Each new record is compared against the old list until a match; one whose comparison
            // answers ARGUMENTBAD, such as a different kind, counts as unknown and lands in the
            // result.
            known = isFPRecordsIdentical(&newList[i], &oldList[j]) == COSRet::OK;
        }
        if (known) continue;
        if (out != nullptr) {
            if (found < capacity) {
                uint32_t ret = COSAPI_CopyFPRecord(&out[found], &newList[i]);
                // A copy failure returns at once: outCount still holds the capacity and the
                // entries copied so far stay written.
                if (ret != COSRet::OK) return ret;
            } else {
                // Counting goes on past the capacity, so outCount returns the room needed. With
                // capacity 2 and three new records, two are copied, outCount becomes 3 and
                // BUFFER_TOO_SMALL is returned.
                overflow = true;
            }
        }
        ++found;
    }
    *outCount = found;
    return overflow ? COSRet::BUFFER_TOO_SMALL : COSRet::OK;
}
