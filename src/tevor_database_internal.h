// Internal seam of the feature database bridge (not exported).
#pragma once

#include "tevor_database.h"

// Turns a record's device reference (never null) into the device the bridge
// uses. Null restores the built-in resolver.
typedef TevorDbDevice* (*TevorDbDeviceResolver)(void* device_reference);
void tevor_db_set_device_resolver(TevorDbDeviceResolver resolver);
