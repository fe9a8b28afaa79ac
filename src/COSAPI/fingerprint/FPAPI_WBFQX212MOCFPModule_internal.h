// Test seam of the host serial reader: the program run instead of the host
// serial program (null: the host serial program again).
#pragma once

#include "COSAPI/fingerprint/HostCommand.h"

void FPAPI_WBFQX212_SetSerialCommand(const HostCommand* command);
