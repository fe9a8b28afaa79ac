#include "COSAPI/fingerprint/FPEnrollSnapshot.h"

#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/fingerprint/FPAPI.h"

FPEnrollSnapshot::FPEnrollSnapshot() {
    if (COSAPI_NewFPRecord(kCapacity, &m_before) != COSRet::OK) m_before = nullptr;
    if (COSAPI_NewFPRecord(kCapacity, &m_after) != COSRet::OK) m_after = nullptr;
}

FPEnrollSnapshot::~FPEnrollSnapshot() {
    COSAPI_DeleteFPRecord(m_before, kCapacity);
    COSAPI_DeleteFPRecord(m_after, kCapacity);
}

uint32_t FPEnrollSnapshot::readList(FPAPI& fp, void* hDev, void* ctx, _COSAPI_FPRecord* list, uint64_t* count) {
    *count = kCapacity;
    const uint32_t ret = fp.getFPList(hDev, ctx, list, count);
    if (ret == COSRet::OK && (list == nullptr || *count <= kCapacity)) return COSRet::OK;
    // The count of a failed read may exceed the list.
    if (list != nullptr) {
        for (uint64_t i = 0; i < kCapacity; ++i) COSAPI_FreeFPRecord(&list[i]);
    }
    *count = 0;
    return ret != COSRet::OK ? ret : uint32_t(COSRet::BUFFER_TOO_SMALL);
}

uint32_t FPEnrollSnapshot::snapshot(FPAPI& fp, void* hDev, void* ctx) {
    return readList(fp, hDev, ctx, m_before, &m_beforeCount);
}

uint32_t FPEnrollSnapshot::newRecord(FPAPI& fp, void* hDev, void* ctx, _COSAPI_FPRecord* out) {
    const uint32_t ret = readList(fp, hDev, ctx, m_after, &m_afterCount);
    if (ret != COSRet::OK) return ret;
    uint64_t found = 1;
    return FPAPI::findDiff(m_after, m_afterCount, m_before, m_beforeCount, out, &found);
}
