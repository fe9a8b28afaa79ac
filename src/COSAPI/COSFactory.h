// Device-type registry: COS type to device type and back, and the Core of
// each COS type, which builds the objects of one connection.
#pragma once

#include <cstdint>

#include "COSAPI/COSAPI_Types.h"
#include "COSAPI/DeviceIo/DeviceIo.h"

class CommonCore;
class COSInstance;

class COSFactory {
public:
    // Highest COS type.
    static constexpr _COSAPI_COSTYPE kMaxCOSType = 252;
    // Length of the longest COS-type list of a device type.
    static constexpr uint32_t kMaxCOSTypesPerDevType = 22;

    // A new Core of the COS type (the caller owns it). NOT_SUPPORTED for a COS
    // type without a Core, HOST_MEMORY when it cannot be allocated.
    static uint32_t getCommonCore(_COSAPI_COSTYPE cosType, CommonCore** core);

    // Builds the sender and the API objects of one connection into a new
    // COSInstance (the caller owns it). The device handle is not used. When a
    // getter fails everything built is freed and null is written.
    static uint32_t getCOSInstance(void* hDev, _COSAPI_COSTYPE cosType, COSInstance** instance);

    // Destroys the objects of a connection; null is accepted.
    static uint32_t releaseCOSInstance(COSInstance* instance);

    // Device type of a COS type; DEV_TYPE_UNSUPPORT for a COS type without one.
    static uint32_t devTypeFromCOSType(_COSAPI_COSTYPE cosType, _DEV_DEVTYPE* devType);

    // The COS types of a device type in list order. *count is only written:
    // the length of the list. A given list must hold kMaxCOSTypesPerDevType
    // entries (or the length a first call with a null list answered).
    // DEV_TYPE_UNSUPPORT for a device type without a list, nothing written.
    static uint32_t cosTypesFromDevType(_DEV_DEVTYPE devType, _COSAPI_COSTYPE* list, uint32_t* count);

    // Class name of the Core the COS type names, or null when it names none.
    static const char* coreName(_COSAPI_COSTYPE cosType);
};
