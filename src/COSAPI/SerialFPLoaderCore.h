// Core of the serial module loader (record-stream images).
#pragma once

#include "COSAPI/CommonCore.h"

class SerialFPLoaderCore : public CommonCore {
public:
    explicit SerialFPLoaderCore(_COSAPI_COSTYPE cosType);

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
};
