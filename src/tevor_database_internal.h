// Internal seam of the feature database bridge (not exported).
#pragma once

#include "tevor_database.h"

// Turns a record's device reference (never null) into the device the bridge
// uses. Null restores the built-in resolver.
typedef TevorDbDevice* (*TevorDbDeviceResolver)(void* device_reference);
void tevor_db_set_device_resolver(TevorDbDeviceResolver resolver);

// Opens and closes the feature database the bridge reads and writes. Null
// restores the framework's own (bio_sto_connect_db, bio_sto_disconnect_db).
typedef sqlite3* (*TevorDbConnect)();
typedef void (*TevorDbDisconnect)(sqlite3* db);
void tevor_db_set_connector(TevorDbConnect connect, TevorDbDisconnect disconnect);
