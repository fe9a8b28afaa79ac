/*
 * Both device-information queries answer NOT_SUPPORTED without touching their arguments; commands
 * go only through the pass-through of the template base.
 */
#include "COSAPI/device/DevAPI_SerialSimple.h"

#include "COSAPI/COSCommon.h"

DevAPI_SerialSimple::DevAPI_SerialSimple(BaseAPIEx_SerialSimple* sender) : DevAPI_WithPassThrough(sender) {}

DevAPI_SerialSimple::~DevAPI_SerialSimple() = default;

uint32_t DevAPI_SerialSimple::getSupportedDevInfo(unsigned int*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DevAPI_SerialSimple::getDeviceInfo(void*, void*, unsigned int, _COSAPI_DevInfo*) {
    return COSRet::NOT_SUPPORTED;
}
