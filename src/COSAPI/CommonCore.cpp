/*
 * The sender is built on first request through the derived getUserBaseAPI and cached in
 * m_pBaseAPI; every family getter here answers OK with a null object, so a Core overrides only the
 * families its device offers. The destructor leaves the cached sender alone, since it passes to
 * the connection's COSInstance.
 */
#include "COSAPI/CommonCore.h"

#include "COSAPI/commands/BaseAPIEx.h"
#include "COSAPI/device/DevAPI.h"
#include "COSAPI/fingerprint/FPAPI.h"
#include "COSAPI/fingerprint/SPIAPI.h"
#include "COSAPI/fingerprint/TLNBAPI.h"
#include "COSAPI/fingerprint/TestAPI.h"
#include "COSAPI/secondary/AuthAPI.h"
#include "COSAPI/secondary/DiskAPI.h"
#include "COSAPI/secondary/EWalletAPI.h"
#include "COSAPI/secondary/KVRWAPI.h"
#include "COSAPI/secondary/PrinterAPI.h"
#include "COSAPI/secondary/ReaderAPI.h"
#include "COSAPI/secondary/TaxAPI.h"
#include "COSAPI/skf/SKFAPI.h"

CommonCore::CommonCore(_COSAPI_COSTYPE cosType) : m_pBaseAPI(nullptr), m_cosType(cosType) {}

CommonCore::~CommonCore() = default;

// A failed build leaves the cache null, so the next call tries again, and out is not written;
// after a success each call returns the same sender without building another.
uint32_t CommonCore::getBaseAPI(BaseAPIEx** out) {
    if (out == nullptr) return COSRet::ARGUMENTBAD;
    if (m_pBaseAPI == nullptr) {
        uint32_t ret = getUserBaseAPI(&m_pBaseAPI);
        if (ret != COSRet::OK) {
            m_pBaseAPI = nullptr;
            return ret;
        }
    }
    *out = m_pBaseAPI;
    return COSRet::OK;
}

uint32_t CommonCore::getEWalletAPI(EWalletAPI** out) {
    // Success with a null object marks the family as not offered; a null out still gives
    // ARGUMENTBAD.
    return getNullAPI(out);
}
uint32_t CommonCore::getFPAPI(FPAPI** out) {
    return getNullAPI(out);
}
uint32_t CommonCore::getAuthAPI(AuthAPI** out) {
    return getNullAPI(out);
}
uint32_t CommonCore::getDevAPI(DevAPI** out) {
    return getNullAPI(out);
}
uint32_t CommonCore::getSKFAPI(SKFAPI** out) {
    return getNullAPI(out);
}
uint32_t CommonCore::getDiskAPI(DiskAPI** out) {
    return getNullAPI(out);
}
uint32_t CommonCore::getTestAPI(TestAPI** out) {
    return getNullAPI(out);
}
uint32_t CommonCore::getReaderAPI(ReaderAPI** out) {
    return getNullAPI(out);
}
uint32_t CommonCore::getKVRWAPI(KVRWAPI** out) {
    return getNullAPI(out);
}
uint32_t CommonCore::getTaxAPI(TaxAPI** out) {
    return getNullAPI(out);
}
uint32_t CommonCore::getPrinterAPI(PrinterAPI** out) {
    return getNullAPI(out);
}
uint32_t CommonCore::getTLNBAPI(TLNBAPI** out) {
    return getNullAPI(out);
}
uint32_t CommonCore::getSPIAPI(SPIAPI** out) {
    return getNullAPI(out);
}
