// Core of the serial module's second loader (encrypted block images).
#pragma once

#include "COSAPI/CommonCore.h"

class SerialFP2LoaderCore : public CommonCore {
public:
    explicit SerialFP2LoaderCore(_COSAPI_COSTYPE cosType);

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
};
