/*
 * Core of the serial module loader, handing out a BaseAPIEx_SerialFPModule sender and a
 * DevAPI_SerialFPLoader device object that newAPI builds for that sender type.
 */
#include "COSAPI/SerialFPLoaderCore.h"

#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/device/DevAPI_SerialFPLoader.h"

SerialFPLoaderCore::SerialFPLoaderCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

uint32_t SerialFPLoaderCore::getUserBaseAPI(BaseAPIEx** out) {
    return newSender<BaseAPIEx_SerialFPModule>(out);
}

uint32_t SerialFPLoaderCore::getDevAPI(DevAPI** out) {
    return newAPI<DevAPI, BaseAPIEx_SerialFPModule, DevAPI_SerialFPLoader>(out);
}
