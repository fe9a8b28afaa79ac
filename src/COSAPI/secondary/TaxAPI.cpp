#include "COSAPI/secondary/TaxAPI.h"

TaxAPI::~TaxAPI() = default;
