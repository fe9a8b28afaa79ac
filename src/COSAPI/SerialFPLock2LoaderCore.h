// Core of the serial lock module's loader.
#pragma once

#include "COSAPI/CommonCore.h"

class SerialFPLock2LoaderCore : public CommonCore {
public:
    explicit SerialFPLock2LoaderCore(_COSAPI_COSTYPE cosType);

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
};
