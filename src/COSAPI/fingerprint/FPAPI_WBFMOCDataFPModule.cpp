/*
 * Defines the USB link's LED rule and emits the match-on-chip and identity-record bodies for that
 * link.
 */
#include "COSAPI/fingerprint/FPAPI_WBFMOCDataFPModule.h"

#include "COSAPI/fingerprint/FPAPI_MOCDataModule_impl.h"
#include "COSAPI/fingerprint/SModuleWorkers.h"

bool WBFDataLink::ledStopAfterEnrollPoll(uint32_t code) {
    return !SModuleWorkers::inProgress(code);
}

template class FPAPI_MOCModule<WBFDataLink>;
template class FPAPI_MOCDataModule<WBFDataLink>;
