// Bridge between the fingers the machine's BIOS registered on the device and
// the framework's feature lists.
#pragma once

#include <biometric_common.h>

#include <cstdint>

#include "COSAPI/COSAPI_Types.h"

// A framework feature list with one entry per verify result (index i and
// index name "finger_<uid>_<i>"), in reverse result order; the caller frees
// it with bio_sto_free_feature_info_list. Null results or out list:
// ARGUMENTBAD.
uint32_t tevor_bios_verify_results_2_infolist(bio_dev* record, int uid, const _COSAPI_VerifyFPResult* results,
                                              unsigned long count, feature_info** list);
