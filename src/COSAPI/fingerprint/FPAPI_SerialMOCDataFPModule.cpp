#include "COSAPI/fingerprint/FPAPI_SerialMOCDataFPModule.h"

#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/fingerprint/FPAPI_MOCDataModule_impl.h"
#include "COSAPI/fingerprint/SModuleExchange.h"

uint32_t SerialDataLink::exchange(Sender* sender, void* hDev, void* ctx, uint64_t timeoutMs, uint8_t command,
                                  const unsigned char* data, uint64_t length, CmdSet_SModule* reply) {
    return SModule_ExchangeOnce(sender, hDev, ctx, timeoutMs, command, data, length, reply);
}

bool SerialDataLink::ledStopAfterEnrollPoll(uint32_t code) {
    return code != COSRet::DEV_WAITING && code != COSRet::DEV_FP_WAIT_FINGEROFF;
}

template class FPAPI_MOCDataModule<SerialDataLink>;
