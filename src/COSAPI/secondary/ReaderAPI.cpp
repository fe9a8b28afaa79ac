/*
 * Out-of-line virtual destructor of the abstract reader interface; subclasses supply every
 * operation.
 */
#include "COSAPI/secondary/ReaderAPI.h"

ReaderAPI::~ReaderAPI() = default;
