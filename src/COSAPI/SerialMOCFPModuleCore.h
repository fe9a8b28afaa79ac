// Cores of the serial match-on-chip fingerprint module: the full module and
// its Pure twin, which builds the management object alone.
#pragma once

#include "COSAPI/CommonCore.h"

class SerialMOCFPModuleCore : public CommonCore {
public:
    explicit SerialMOCFPModuleCore(_COSAPI_COSTYPE cosType);

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getFPAPI(FPAPI** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
    uint32_t getTestAPI(TestAPI** out) override;
};

class SerialFPModulePureCore : public CommonCore {
public:
    explicit SerialFPModulePureCore(_COSAPI_COSTYPE cosType);

    uint32_t getUserBaseAPI(BaseAPIEx** out) override;
    uint32_t getDevAPI(DevAPI** out) override;
};
