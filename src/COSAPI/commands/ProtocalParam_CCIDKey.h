// Parameter block of the CCID key sender: no fields. The framer insists on
// one for APDU commands.
#pragma once

#include "COSAPI/commands/ProtocalParam.h"

class ProtocalParam_CCIDKey : public ProtocalParam {};
