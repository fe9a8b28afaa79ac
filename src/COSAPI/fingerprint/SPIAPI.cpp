/*
 * Defines the SPI bridge interface's virtual destructor out of line, defaulted.
 */
#include "COSAPI/fingerprint/SPIAPI.h"

SPIAPI::~SPIAPI() = default;
