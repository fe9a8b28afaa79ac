/*
 * Defines the SKFAPI virtual destructor out of line, defaulted.
 */
#include "COSAPI/skf/SKFAPI.h"

SKFAPI::~SKFAPI() = default;
