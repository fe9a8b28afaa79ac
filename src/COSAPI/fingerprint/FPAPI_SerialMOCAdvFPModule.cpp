#include "COSAPI/fingerprint/FPAPI_SerialMOCAdvFPModule.h"

#include "COSAPI/fingerprint/FPAPI_MOCAdvModule_impl.h"

template class FPAPI_MOCAdvModule<FPAPI_SerialMOCFPModule, SModuleSerialLink>;

namespace {
constexpr SModuleWorkerTiming kTiming = {FPAPI_SerialMOCAdvFPModule::kPauseBeforeEnrollMs, 0, 0};
}  // namespace

FPAPI_SerialMOCAdvFPModule::FPAPI_SerialMOCAdvFPModule(BaseAPIEx_SerialFPModule* sender)
    : FPAPI_MOCAdvModule(sender, kTiming) {}
