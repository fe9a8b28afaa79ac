// Callbacks that turn the states of a running enrollment or verification into
// the framework's status, result and notify ids, the framework's status
// setters used for that, and the framework's message texts.
#pragma once

#include <biometric_common.h>

#include <cstdint>

#include "COSAPI/COSAPI_Types.h"
#include "devices/tevor_device.h"

// Framework status setters. The device status, operation result and notify id
// are stored exactly as given: the framework's relative setters would keep
// the hundreds of the current device status instead.
void tevor_set_dev_status(bio_dev* record, int status);
void tevor_set_notify(bio_dev* record, int notify_mid);
void tevor_set_status_result(bio_dev* record, int status, int result);
// Device status, then operation result, then notify id.
void tevor_set_outcome(bio_dev* record, int status, int result, int notify_mid);

// Every operation context starts with this header. A callback that reports the
// operation's final outcome marks it finished and keeps the outcome's code.
struct tevor_op_context {
    bio_dev* record;
    bool finished;  // a final outcome has been reported
    uint32_t code;  // with it: 0 success, else the failure
};

struct tevor_enroll_context {
    tevor_op_context op;
    int uid;
    int index;
    const char* index_name;  // the framework's
};

struct tevor_verify_context {
    tevor_op_context op;
    int uid;
    int index;
};

struct tevor_identify_context {
    tevor_op_context op;
    int uid;  // replaced by the owner of the matched record when one is found
    int idx_start;
    int idx_end;
};

struct tevor_search_context {
    tevor_op_context op;
    int uid;
    int idx_start;
    int idx_end;
    feature_info* result_list;  // set with a successful outcome only; the caller takes it
};

// The engines call these on the operation's thread with the operation's
// context and do not use the answer (ARGUMENTBAD for a null context).
//
// The enroll callback ends the operation for every state but DEV_WAITING and
// the press states (DEV_FP_NO_FINGER, DEV_FP_NOT_FULL_FINGER,
// DEV_FP_NO_FINGER_FEATURE, DEV_FP_BAD_IMAGE, DEV_FP_REDUNDANT,
// DEV_FP_GOOD_FINGER, DEV_FP_WAIT_FINGEROFF, DEV_FP_NOT_FULL_FINGER_ACCEPT,
// DEV_FP_SIMILAR); state 0 with the new record stores it in the database. The
// verify callbacks end it on every call with final set. An engine path that
// ends the operation without such a call reports its code through the
// callback (final 1).
int tevor_enroll_callback(int state, unsigned long progress, const _COSAPI_FPRecord* new_record, void* context);
int tevor_verify_callback(int state, unsigned char final, const _COSAPI_VerifyFPResult* results, unsigned long count,
                          void* context);
int tevor_identify_callback(int state, unsigned char final, const _COSAPI_VerifyFPResult* results, unsigned long count,
                            void* context);
int tevor_search_callback(int state, unsigned char final, const _COSAPI_VerifyFPResult* results, unsigned long count,
                          void* context);

// Called by the framework operation once the engine has returned its code:
// when no final outcome was reported, reports that code as the failure (a 0
// without a reported success counts as UNKOWN). Answers the code of the
// outcome the framework sees: 0 when the operation succeeded.
uint32_t tevor_enroll_finish(uint32_t engine_code, void* context);
uint32_t tevor_verify_finish(tevor_verify_callback_t callback, uint32_t engine_code, void* context);

// The framework's message operations. Status and result texts: always null.
// Notify text: the text of the current notify id (1005 to 1094, else null);
// while an enrollment runs, the progress texts carry the percentage. A text
// returned stays valid until the calling thread asks again.
const char* ops_get_dev_status_mesg(bio_dev* record);
const char* ops_get_ops_result_mesg(bio_dev* record);
const char* ops_get_notify_mid_mesg(bio_dev* record);
