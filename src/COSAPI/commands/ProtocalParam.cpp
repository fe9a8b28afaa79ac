/*
 * Gives the polymorphic base its defaulted out-of-line virtual destructor.
 */
#include "COSAPI/commands/ProtocalParam.h"

ProtocalParam::~ProtocalParam() = default;
