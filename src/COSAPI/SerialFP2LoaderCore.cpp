/*
 * Core of the second serial loader, handing out a BaseAPIEx_SerialFPModule sender and a
 * DevAPI_SerialFP2Loader device object that newAPI builds for that sender type.
 */
#include "COSAPI/SerialFP2LoaderCore.h"

#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/device/DevAPI_SerialFP2Loader.h"

SerialFP2LoaderCore::SerialFP2LoaderCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

uint32_t SerialFP2LoaderCore::getUserBaseAPI(BaseAPIEx** out) {
    return newSender<BaseAPIEx_SerialFPModule>(out);
}

uint32_t SerialFP2LoaderCore::getDevAPI(DevAPI** out) {
    return newAPI<DevAPI, BaseAPIEx_SerialFPModule, DevAPI_SerialFP2Loader>(out);
}
