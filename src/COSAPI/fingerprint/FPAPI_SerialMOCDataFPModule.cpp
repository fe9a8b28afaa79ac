#include "COSAPI/fingerprint/FPAPI_SerialMOCDataFPModule.h"

#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/fingerprint/FPAPI_MOCDataModule_impl.h"

uint32_t SerialDataLink::send(Sender* sender, void* hDev, const _cosDeviceContext* ctx, const CmdSet_SModule& request,
                              CmdSet_SModule* reply) {
    ProtocalParam_SerialFPModule param;
    return sender->sendCommand(hDev, ctx, sender->m_pCurCryptParam, nullptr, &param, &request, reply);
}

bool SerialDataLink::ledStopAfterEnrollPoll(uint32_t code) {
    return code != COSRet::DEV_WAITING && code != COSRet::DEV_FP_WAIT_FINGEROFF;
}

template class FPAPI_MOCDataModule<SerialDataLink>;
