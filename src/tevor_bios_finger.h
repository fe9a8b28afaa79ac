// BIOS-finger mode: fingers that the machine's BIOS registered on the sensor
// for its own users. A framework uid is verified against the slot that the
// BIOS registered for the user of the same login name; the framework's
// feature database is not used and fingers are neither enrolled nor deleted.
#pragma once

#include <biometric_common.h>

#include <cstdint>

#include "COSAPI/COSAPI_Types.h"

// Every function answers a COS return code (0 success).

// The configuration's BIOS-finger switch: 0 and *on, or the configuration's
// code when it cannot be read (*on then false). Null on: ARGUMENTBAD.
uint32_t tevor_bios_finger_mode(bool* on);

// Whether fingers may be enrolled on the device or deleted from it: 0 when
// the framework's database is in use, NOT_SUPPORTED in BIOS-finger mode, the
// configuration's code when it cannot be read.
uint32_t tevor_bios_check_write();

// The one device record to verify uid against: the slot that the BIOS
// registered for the uid's login name, when the device holds it. The caller
// frees the list with COSAPI_DeleteFPRecord (FingerDevice::freeFPList).
// NOT_SUPPORTED: no such user, BIOS-finger mode off, or no BIOS finger for
// the login name; DEV_DATA_NOT_FOUND: the device does not hold the slot.
uint32_t tevor_bios_finger_read(bio_dev* record, int uid, _COSAPI_FPRecord** records, unsigned long* count);

// A framework feature list with one entry per record, named "finger_<uid>_<i>"
// with index i, in reverse record order. The caller frees it with
// bio_sto_free_feature_info_list. On failure *list is null.
uint32_t tevor_bios_records_2_infolist(bio_dev* record, int uid, const _COSAPI_FPRecord* records, unsigned long count,
                                       feature_info** list);

// tevor_bios_finger_read, then tevor_bios_records_2_infolist.
uint32_t tevor_bios_read_infolist(bio_dev* record, int uid, feature_info** list);

// tevor_bios_records_2_infolist over the records of verification results.
uint32_t tevor_bios_verify_results_2_infolist(bio_dev* record, int uid, const _COSAPI_VerifyFPResult* results,
                                              unsigned long count, feature_info** list);
