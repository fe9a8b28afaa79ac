#include "COSAPI/fingerprint/FPAPI_WBFMOCDataFPModule.h"

#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/fingerprint/FPAPI_MOCDataModule_impl.h"
#include "COSAPI/fingerprint/SModuleExchange.h"
#include "COSAPI/fingerprint/SModuleWorkers.h"
#include "COSAPI/fingerprint/WBFModuleExchange.h"

uint32_t WBFDataLink::exchange(Sender* sender, void* hDev, void* ctx, uint64_t timeoutMs, uint8_t command,
                               const unsigned char* data, uint64_t length, CmdSet_SModule* reply) {
    return SModule_ExchangeVia(ctx, timeoutMs, command, data, length, reply,
                               [&](const _cosDeviceContext* useCtx, const CmdSet_SModule& request, CmdSet_SModule* r) {
                                   return WBFModuleExchange::exchange(sender, hDev, useCtx, sender->m_pCurCryptParam,
                                                                      &request, r);
                               });
}

bool WBFDataLink::ledStopAfterEnrollPoll(uint32_t code) {
    return !SModuleWorkers::inProgress(code);
}

template class FPAPI_MOCDataModule<WBFDataLink>;
