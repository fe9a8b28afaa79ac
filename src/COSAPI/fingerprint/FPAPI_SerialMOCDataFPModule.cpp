/*
 * Instantiates both match-on-chip templates over SerialDataLink, whose enrollment-poll check
 * answers true for any code except DEV_WAITING and DEV_FP_WAIT_FINGEROFF.
 */
#include "COSAPI/fingerprint/FPAPI_SerialMOCDataFPModule.h"

#include "COSAPI/fingerprint/FPAPI_MOCDataModule_impl.h"

bool SerialDataLink::ledStopAfterEnrollPoll(uint32_t code) {
    return code != COSRet::DEV_WAITING && code != COSRet::DEV_FP_WAIT_FINGEROFF;
}

template class FPAPI_MOCModule<SerialDataLink>;
template class FPAPI_MOCDataModule<SerialDataLink>;
