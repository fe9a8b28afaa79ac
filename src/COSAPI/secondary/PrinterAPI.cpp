/*
 * Default printer operations: both answer NOT_SUPPORTED without touching the device, so subclasses
 * override only what they offer.
 */
#include "COSAPI/secondary/PrinterAPI.h"

#include "COSAPI/COSCommon.h"

PrinterAPI::~PrinterAPI() = default;

uint32_t PrinterAPI::setPrinterConfig(void*, void*, const char*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t PrinterAPI::getPrinterConfig(void*, void*, char*, uint64_t) {
    return COSRet::NOT_SUPPORTED;
}
