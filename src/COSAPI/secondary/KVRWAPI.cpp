#include "COSAPI/secondary/KVRWAPI.h"

KVRWAPI::~KVRWAPI() = default;
