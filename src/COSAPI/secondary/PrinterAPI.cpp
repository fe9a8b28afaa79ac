#include "COSAPI/secondary/PrinterAPI.h"

PrinterAPI::~PrinterAPI() = default;
