/*
 * Defines the template store interface's virtual destructor out of line, defaulted.
 */
#include "COSAPI/fingerprint/TLNBAPI.h"

TLNBAPI::~TLNBAPI() = default;
