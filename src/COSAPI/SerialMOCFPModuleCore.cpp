/*
 * Two cores over the same BaseAPIEx_SerialFPModule sender. The full match-on-chip core gives
 * fingerprint, device and test objects, while the Pure core gives only the device object. newAPI
 * builds each object for that sender type.
 */
#include "COSAPI/SerialMOCFPModuleCore.h"

#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/device/DevAPI_SerialMOCFPModule.h"
#include "COSAPI/device/DevAPI_SerialMOCFPModulePure.h"
#include "COSAPI/fingerprint/FPAPI_SerialMOCFPModule.h"
#include "COSAPI/fingerprint/TestAPI_SerialFPModule.h"

SerialMOCFPModuleCore::SerialMOCFPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

uint32_t SerialMOCFPModuleCore::getUserBaseAPI(BaseAPIEx** out) {
    return newSender<BaseAPIEx_SerialFPModule>(out);
}

uint32_t SerialMOCFPModuleCore::getFPAPI(FPAPI** out) {
    return newAPI<FPAPI, BaseAPIEx_SerialFPModule, FPAPI_SerialMOCFPModule>(out);
}

uint32_t SerialMOCFPModuleCore::getDevAPI(DevAPI** out) {
    // Only the device object gets the COS type this core was constructed with; the fingerprint and
    // test objects take no argument.
    return newAPI<DevAPI, BaseAPIEx_SerialFPModule, DevAPI_SerialMOCFPModule>(out, m_cosType);
}

uint32_t SerialMOCFPModuleCore::getTestAPI(TestAPI** out) {
    return newAPI<TestAPI, BaseAPIEx_SerialFPModule, TestAPI_SerialFPModule>(out);
}

SerialFPModulePureCore::SerialFPModulePureCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

uint32_t SerialFPModulePureCore::getUserBaseAPI(BaseAPIEx** out) {
    return newSender<BaseAPIEx_SerialFPModule>(out);
}

uint32_t SerialFPModulePureCore::getDevAPI(DevAPI** out) {
    // The Pure device object is built without the COS type.
    return newAPI<DevAPI, BaseAPIEx_SerialFPModule, DevAPI_SerialMOCFPModulePure>(out);
}
