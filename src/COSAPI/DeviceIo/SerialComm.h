// Serial transport: its entry-point table for the device I/O registry.
#pragma once

#include "COSAPI/DeviceIo/DeviceIo.h"

extern _DEVIO_FUNC_LIST g_SerailComm_FuncList;
