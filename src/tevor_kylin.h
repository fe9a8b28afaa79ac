// The driver's entry for the biometric framework: ops_configure fills the
// framework's driver record with the driver's names, type codes, bus and
// operations; every later call of the framework arrives through one of the
// operations below. Only ops_configure is exported from the shipped library.
#pragma once

#include <biometric_common.h>

#include "tevor_callbacks.h"

extern "C" {
// 0 configured, -1 not (no configuration, no usable bus, or a serial port
// path that does not fit the record).
__attribute__((visibility("default"))) int ops_configure(bio_dev* record, GKeyFile* conf);
}

int ops_driver_init(bio_dev* record);
// Releases the names and the USB id table that ops_configure allocated.
void ops_free(bio_dev* record);
// 1 when a configured device is present (its port path goes into the
// record), else 0.
int ops_discover(bio_dev* record);
int ops_open(bio_dev* record);
void ops_close(bio_dev* record);
// 0 enrolled and stored, -1 otherwise.
int ops_enroll(bio_dev* record, OpsActions action, int uid, int index, char* index_name);
// 0 matched, -1 otherwise.
int ops_verify(bio_dev* record, OpsActions action, int uid, int index);
// The owner of the matched record; the uid argument when nothing matched or
// no database entry holds the matched record.
int ops_identify(bio_dev* record, OpsActions action, int uid, int idx_start, int idx_end);
// The matching entries, or null.
feature_info* ops_search(bio_dev* record, OpsActions action, int uid, int idx_start, int idx_end);
// 0 when the range is gone from the device and the database, else -1.
int ops_clean(bio_dev* record, OpsActions action, int uid, int idx_start, int idx_end);
feature_info* ops_get_feature_list(bio_dev* record, OpsActions action, int uid, int idx_start, int idx_end);
// Ends a running enrollment or verification within waiting_ms (a default
// bound when not positive): 0 ended or nothing ran, -1 not ended in time or
// no connection.
int ops_stop_by_user(bio_dev* record, int waiting_ms);
void ops_attach(bio_dev* record);
void ops_detach(bio_dev* record);
