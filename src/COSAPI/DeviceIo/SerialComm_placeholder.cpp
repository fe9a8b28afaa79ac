// TEMPORARY: stands in for the serial transport's table until the transport
// itself is built; delete this file when SerialComm lands.
#include "COSAPI/DeviceIo/SerialComm.h"

__attribute__((weak)) _DEVIO_FUNC_LIST g_SerailComm_FuncList = {nullptr, nullptr, nullptr, nullptr, nullptr};
