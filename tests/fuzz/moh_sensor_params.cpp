// The sensor-parameter answer of the match-on-host modules: any reply data
// gives three parameters from its first bytes or RECEIVE_DATA_INVALID with
// the caller's values untouched.
#include <cstdint>
#include <cstdlib>

#include "COSAPI/COSCommon.h"
#include "COSAPI/fingerprint/FPAPI_SModuleSensor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    _COSAPI_FPSensorParam param = {0xA5A5A5A5u, 0x5A5A5A5Au, 0xFFFFFFFFu};
    const uint32_t ret = SModule_ReadSensorParams(size > 0 ? data : nullptr, size, &param);
    if (size < 3) {
        if (ret != COSRet::RECEIVE_DATA_INVALID || param.param1 != 0xA5A5A5A5u || param.param2 != 0x5A5A5A5Au ||
            param.param3 != 0xFFFFFFFFu)
            abort();
    } else if (ret != COSRet::OK || param.param1 != data[0] || param.param2 != data[1] || param.param3 != data[2]) {
        abort();
    }
    return 0;
}
