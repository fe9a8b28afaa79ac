/*
 * Core of the lock module's loader, handing out the BaseAPIEx_SerialLockFPModule sender rather
 * than the module sender, with a DevAPI_SerialLock2Loader device object that newAPI builds for
 * that sender type.
 */
#include "COSAPI/SerialFPLock2LoaderCore.h"

#include "COSAPI/commands/BaseAPIEx_SerialLockFPModule.h"
#include "COSAPI/device/DevAPI_SerialLock2Loader.h"

SerialFPLock2LoaderCore::SerialFPLock2LoaderCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

uint32_t SerialFPLock2LoaderCore::getUserBaseAPI(BaseAPIEx** out) {
    return newSender<BaseAPIEx_SerialLockFPModule>(out);
}

uint32_t SerialFPLock2LoaderCore::getDevAPI(DevAPI** out) {
    return newAPI<DevAPI, BaseAPIEx_SerialLockFPModule, DevAPI_SerialLock2Loader>(out);
}
