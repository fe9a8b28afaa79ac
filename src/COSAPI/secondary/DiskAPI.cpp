#include "COSAPI/secondary/DiskAPI.h"

DiskAPI::~DiskAPI() = default;
